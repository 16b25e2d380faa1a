// The programs under test and how to run them.
//
// The native program runs directly; a drive is given to it as
// --device X:=IMAGE. The arm64 Linux program, when the build is given one
// (QM_ARM64_EXE), runs the same way under qemu-aarch64-static. The Windows program runs under Wine in a private prefix
// inside the build tree, initialised once and kept between runs; a drive is
// given to it by the prefix's dosdevices/x:: link to the image, which makes
// \\.\X: open that image. Links are made for one run under a per-letter lock,
// so tests that map the same letter take turns, and removed afterwards.
// The letter Q is never mapped: it stands for a drive that does not exist.
//
// To add a case: build or pick an image (test_image_dir() holds the shared
// ones), then call run_native(args with --device) or run_windows(args,
// {{'E', image}}), or run_target(target, args, {{'E', image}}) in a test that
// is parameterised over both programs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/program_runner.h"

namespace qm::e2e {

enum class Target { kNative, kWindows, kArm64 };
const char* target_name(Target target);
// The native program and the arm64 one: Linux programs, given drives with
// --device.
bool is_linux(Target target);
// Every program under test: the native and the Windows one, and the arm64
// one when the build has it.
std::vector<Target> all_targets();

// Drive letter to image or device path.
using DriveMap = std::map<char, std::string>;

RunResult run_native(const std::vector<std::string>& args, const RunOptions& options = {});
// The arm64 program under qemu.
RunResult run_arm64(const std::vector<std::string>& args, const RunOptions& options = {});
// Empty when the arm64 program can be run; otherwise why not.
std::string arm64_unavailable_reason();
RunResult run_windows(const std::vector<std::string>& args, const DriveMap& drives = {},
                      const RunOptions& options = {});
// Runs any Windows program in the same prefix, without drive links.
RunResult run_windows_program(const std::string& exe, const std::vector<std::string>& args,
                              const RunOptions& options = {});
// The Windows program under test.
std::string windows_exe();
// Runs any program with the drives mapped its way (for the Linux programs
// each drive becomes a --device option placed before `args`).
RunResult run_target(Target target, const std::vector<std::string>& args,
                     const DriveMap& drives = {}, const RunOptions& options = {});

// Empty once the Wine prefix is ready (made the first time it is asked
// for); otherwise why it is not.
std::string wine_prefix_error();

// Empty when the Windows program can be run; otherwise why not (no program,
// no Wine, a prefix that failed to initialise). Initialises the prefix the
// first time it is needed.
std::string windows_unavailable_reason();

// The path by which the Windows program under Wine opens the file `path`
// (through the prefix's Z: drive, the root of the file system).
std::string wine_path(const std::filesystem::path& path);
// The path by which `target` opens the file `path` given with --device:
// `path` itself for the Linux programs, its wine_path for the Windows one.
std::string device_path(Target target, const std::string& path);

// Directory of the shared test images, and one for images a test makes.
std::string test_image_dir();
std::string scratch_dir();

// A whole-volume export with the value of its "timestamp" field left out, so
// that two runs can be compared byte for byte.
std::string without_timestamp(std::string export_text);

}  // namespace qm::e2e
