#include "e2e/programs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace qm::e2e {

namespace fs = std::filesystem;

namespace {

const std::string kNativeExe = QM_NATIVE_EXE;
const std::string kArm64Exe = QM_ARM64_EXE;
const std::string kQemuAarch64 = QM_QEMU_AARCH64;
const std::string kWindowsExe = QM_WINDOWS_EXE;
const std::string kWine = QM_WINE;
const std::string kWineboot = QM_WINEBOOT;
const std::string kWineserver = QM_WINESERVER;
const fs::path kPrefix = QM_WINE_PREFIX;

// An exclusive lock on a file, held for the object's lifetime.
class FileLock {
 public:
  explicit FileLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

std::vector<std::pair<std::string, std::string>> wine_environment() {
  return {{"WINEPREFIX", kPrefix.string()},
          {"WINEDEBUG", "-all"},
          // Wine turns the command line's bytes into UTF-16 by the locale.
          {"LC_ALL", "C.UTF-8"},
          // No Mono or Gecko installer prompts while the prefix is made.
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

// Makes the prefix once; later calls, also from other test processes, find
// the stamp. Returns why it failed, or an empty text.
std::string init_prefix() {
  const fs::path stamp = kPrefix / ".quillmoss-ready";
  std::error_code ignored;
  fs::create_directories(kPrefix.parent_path(), ignored);
  FileLock lock(kPrefix.string() + ".lock");
  if (fs::exists(stamp)) return {};
  RunOptions options;
  options.environment = wine_environment();
  options.timeout_seconds = 280;
  RunResult boot = run_program(kWineboot, {"-i"}, options);
  if (boot.exit_code != 0) {
    std::ostringstream why;
    why << "wineboot -i failed: " << boot;
    return why.str();
  }
  // Wait for the server to write the registry out and leave.
  run_program(kWineserver, {"-w"}, options);
  std::ofstream(stamp) << "initialised by quillmoss_e2e\n";
  return {};
}

// The dosdevices link of one drive for one run, under that letter's lock.
class DriveLink {
 public:
  DriveLink(char letter, const std::string& image)
      : lock_(kPrefix / (std::string(".drive-") + static_cast<char>(std::tolower(letter)) +
                         ".lock")),
        link_(kPrefix / "dosdevices" / (std::string(1, static_cast<char>(std::tolower(letter))) +
                                        "::")) {
    std::error_code ignored;
    fs::remove(link_, ignored);
    fs::create_symlink(fs::absolute(image), link_, error_);
  }
  ~DriveLink() {
    std::error_code ignored;
    fs::remove(link_, ignored);
  }
  DriveLink(const DriveLink&) = delete;
  DriveLink& operator=(const DriveLink&) = delete;

  std::string error() const {
    return error_ ? "cannot link " + link_.string() + ": " + error_.message() : "";
  }

 private:
  FileLock lock_;
  fs::path link_;
  std::error_code error_;
};

RunResult not_started(std::string why) {
  RunResult result;
  result.launch_error = std::move(why);
  return result;
}

}  // namespace

const char* target_name(Target target) {
  switch (target) {
    case Target::kNative:
      return "native";
    case Target::kWindows:
      return "windows";
    case Target::kArm64:
      return "arm64";
  }
  return "?";
}

bool is_linux(Target target) { return target != Target::kWindows; }

std::vector<Target> all_targets() {
  std::vector<Target> targets = {Target::kNative, Target::kWindows};
  if (!kArm64Exe.empty()) targets.push_back(Target::kArm64);
  return targets;
}

RunResult run_native(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(kNativeExe, args, options);
}

std::string arm64_unavailable_reason() {
  if (kArm64Exe.empty() || !fs::exists(kArm64Exe)) {
    return "the arm64 program is missing (QM_ARM64_EXE: \"" + kArm64Exe + "\")";
  }
  if (kQemuAarch64.empty()) return "qemu-aarch64-static is not installed";
  return {};
}

RunResult run_arm64(const std::vector<std::string>& args, const RunOptions& options) {
  if (std::string why = arm64_unavailable_reason(); !why.empty()) return not_started(why);
  std::vector<std::string> qemu_args{kArm64Exe};
  qemu_args.insert(qemu_args.end(), args.begin(), args.end());
  return run_program(kQemuAarch64, qemu_args, options);
}

std::string wine_prefix_error() {
  if (kWine.empty() || kWineboot.empty() || kWineserver.empty()) {
    return "Wine is not installed (wine, wineboot and wineserver are needed)";
  }
  static const std::string prefix_error = init_prefix();
  return prefix_error;
}

std::string windows_unavailable_reason() {
  if (kWindowsExe.empty() || !fs::exists(kWindowsExe)) {
    return "the Windows program is missing (QM_WINDOWS_EXE: \"" + kWindowsExe + "\")";
  }
  return wine_prefix_error();
}

RunResult run_windows(const std::vector<std::string>& args, const DriveMap& drives,
                      const RunOptions& options) {
  if (std::string why = windows_unavailable_reason(); !why.empty()) return not_started(why);
  std::vector<std::unique_ptr<DriveLink>> links;
  for (const auto& [letter, image] : drives) {
    links.push_back(std::make_unique<DriveLink>(letter, image));
    if (std::string why = links.back()->error(); !why.empty()) return not_started(why);
  }
  return run_windows_program(kWindowsExe, args, options);
}

RunResult run_windows_program(const std::string& exe, const std::vector<std::string>& args,
                              const RunOptions& options) {
  if (std::string why = windows_unavailable_reason(); !why.empty()) return not_started(why);
  RunOptions wine_options = options;
  for (auto& var : wine_environment()) wine_options.environment.push_back(var);
  // A server that leaves 3 s after its last client (Wine's default) can be on
  // its way out just as the next test's program connects, which then fails
  // with "wine client error". A persistent server stays 30 s; when one is
  // already running, this returns at once.
  RunOptions server_options;
  server_options.environment = wine_options.environment;
  run_program(kWineserver, {"-p30"}, server_options);
  std::vector<std::string> wine_args{exe};
  wine_args.insert(wine_args.end(), args.begin(), args.end());
  // Wine hands the program's bytes to the pipe unchanged: a line ends in "\n"
  // alone, so the output is compared as it comes.
  RunResult result = run_program(kWine, wine_args, wine_options);
  // Now and then, with a hundred Wine processes starting at once, a run ends
  // with status 1 and not one byte on either stream: Wine gave up before the
  // program ran (seen about once in ten full runs of the suite). The program
  // itself never ends with status 1 without its one-line message, so such a
  // run is tried again, up to twice more after a short pause, as what made
  // Wine give up may not have passed at once; a program that really did so
  // fails every time.
  for (int retry = 0;
       retry < 2 && result.exit_code == 1 && result.out.empty() && result.err.empty(); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    run_program(kWineserver, {"-p30"}, server_options);
    result = run_program(kWine, wine_args, wine_options);
  }
  return result;
}

std::string windows_exe() { return kWindowsExe; }

RunResult run_target(Target target, const std::vector<std::string>& args, const DriveMap& drives,
                     const RunOptions& options) {
  if (target == Target::kWindows) return run_windows(args, drives, options);
  std::vector<std::string> native_args;
  for (const auto& [letter, image] : drives) {
    native_args.push_back("--device");
    native_args.push_back(std::string{letter} + ":=" + image);
  }
  native_args.insert(native_args.end(), args.begin(), args.end());
  return target == Target::kArm64 ? run_arm64(native_args, options)
                                  : run_native(native_args, options);
}

std::string test_image_dir() { return QM_TEST_IMAGE_DIR; }

std::string scratch_dir() {
  const fs::path dir = fs::path(QM_E2E_SCRATCH_DIR);
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir.string();
}

std::string wine_path(const std::filesystem::path& path) {
  std::string windows = "Z:" + std::filesystem::absolute(path).string();
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

std::string device_path(Target target, const std::string& path) {
  return is_linux(target) ? path : wine_path(path);
}

std::string without_timestamp(std::string export_text) {
  const std::string key = "\"timestamp\":";
  const size_t at = export_text.find(key);
  if (at == std::string::npos) return export_text;
  const size_t end = export_text.find('}', at);
  if (end == std::string::npos) return export_text;
  return export_text.erase(at + key.size(), end - at - key.size());
}

}  // namespace qm::e2e
