// --output onto a file the run reads: both programs refuse it with one
// message and exit status 1, whatever the spelling of the output (the same
// path, a ./ path, a symlink), whether the file is the --device path itself
// or one found through it (an E01 segment, a VMDK extent or parent, a qcow2
// backing file, a VHD or VHDX differencing disk's parent), and leave every
// input byte for byte as it was, with no file created beside them; under
// Wine also when the image is a drive's raw volume. A file beside the
// inputs that the run does not read is written as usual.
//
// Each case works on copies of built images in a folder of its own, so a
// program that did write over its input spoils only the copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How the output names its file.
enum class Spelling {
  kSame,     // the path as the folder's file
  kDotPath,  // FOLDER/./NAME
  kSymlink,  // a symlink beside it
};

struct GuardCase {
  const char* name;
  std::vector<std::string> images;  // built images copied into the case's folder
  const char* device;               // the copy given with --device
  const char* output;               // the copy the output names
  Spelling spelling = Spelling::kSame;
  std::vector<std::string> options = {};
  Applies applies = Applies::kBoth;
};

std::vector<std::string> segments(const std::string& name, int count) {
  std::vector<std::string> files;
  for (int n = 1; n <= count; ++n) {
    files.push_back("ewf/" + name + ".E" + (n < 10 ? "0" : "") + std::to_string(n));
  }
  return files;
}

const std::vector<GuardCase> kCases = {
    {"RawImage", {"vm/chain1.img"}, "chain1.img", "chain1.img"},
    {"RawImageThroughASymlink", {"vm/chain1.img"}, "chain1.img", "chain1.img", Spelling::kSymlink},
    {"RawImageByADotPath", {"vm/chain1.img"}, "chain1.img", "chain1.img", Spelling::kDotPath},
    {"E01SecondSegment", segments("windows_segments", 17), "windows_segments.E01",
     "windows_segments.E02"},
    {"E01LastSegmentWhileVerifying", segments("windows_segments", 17), "windows_segments.E01",
     "windows_segments.E17", Spelling::kDotPath, {"--verify-image"}},
    {"VmdkExtent", {"vm/chain1-flat.vmdk", "vm/chain1-flat-flat.vmdk"}, "chain1-flat.vmdk",
     "chain1-flat-flat.vmdk"},
    {"VmdkParent", {"vm/chain1.vmdk", "vm/chain2.vmdk"}, "chain2.vmdk", "chain1.vmdk",
     Spelling::kSymlink},
    {"Qcow2BackingFile", {"vm/chain1.img", "vm/chain2.qcow2"}, "chain2.qcow2", "chain1.img",
     Spelling::kDotPath},
    // Found by the names the child stores, the first of which is beside it.
    {"VhdDifferencingParent", {"child_second.vhd", "parent_windows.vhd"}, "child_second.vhd",
     "parent_windows.vhd"},
    {"VhdxDifferencingParent", {"child_second.vhdx", "parent_windows.vhdx"}, "child_second.vhdx",
     "parent_windows.vhdx", Spelling::kSymlink},
    {"Qcow2BackingFileAsExportTarget", {"vm/chain1.img", "vm/chain2.qcow2"}, "chain2.qcow2",
     "chain1.img", Spelling::kSame, {"--format", "ncdu"}},
};

// The case's folder, made afresh with copies of its images; their sources
// by the copies' names.
std::map<std::string, std::string> copy_images(const fs::path& folder,
                                               const std::vector<std::string>& images) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::map<std::string, std::string> sources;
  for (const std::string& file : images) {
    const BuiltImage image = built_image(file);
    EXPECT_EQ(image.error, "");
    if (!image.error.empty()) continue;
    const std::string name = fs::path(file).filename().string();
    fs::copy_file(image.path, folder / name);
    sources[name] = image.path;
  }
  return sources;
}

class OutputOntoInput : public testing::TestWithParam<OnTarget<GuardCase>> {};

TEST_P(OutputOntoInput, IsOneErrorAndLeavesEveryInputAsItWas) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const fs::path folder = fs::path(scratch_dir()) / "output-guard" /
                          (std::string(target_name(target)) + "-" + c.name);
  const std::map<std::string, std::string> sources = copy_images(folder, c.images);
  ASSERT_EQ(sources.size(), c.images.size());

  fs::path output = folder / c.output;
  if (c.spelling == Spelling::kDotPath) output = folder / "." / c.output;
  if (c.spelling == Spelling::kSymlink) {
    output = folder / "link-to-input";
    fs::create_symlink(c.output, output);
  }
  std::vector<std::string> args = {"--device",
                                   "E:=" + device_path(target, (folder / c.device).string()),
                                   "--output", device_path(target, output.string())};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("E:");
  const RunResult run = target == Target::kWindows ? run_windows(args)
                        : target == Target::kArm64 ? run_arm64(args)
                                                   : run_native(args);
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.err, "--output " + device_path(target, output.string()) +
                         " is an input of this run (drive E:)\n")
      << run;
  // Every input unchanged, and nothing beside them.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    ++entries;
    if (entry.is_symlink()) continue;
    auto source = sources.find(name);
    ASSERT_NE(source, sources.end()) << name << " was created";
    EXPECT_TRUE(file_text(entry.path()) == file_text(source->second)) << name << " was changed";
  }
  EXPECT_EQ(entries, sources.size() + (c.spelling == Spelling::kSymlink ? 1 : 0));
  if (!HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Programs, OutputOntoInput, testing::ValuesIn(on_targets(kCases)),
                         on_target_name<GuardCase>);

// Under Wine a drive letter's raw volume (\\.\E:) can be the image file
// itself: that volume is an input as a --device path is.
TEST(OutputOntoInput, WindowsDriveOfTheImageItself) {
  ASSERT_EQ(windows_unavailable_reason(), "");
  const fs::path folder = fs::path(scratch_dir()) / "output-guard" / "windows-drive";
  const auto sources = copy_images(folder, {"vm/chain1.img"});
  ASSERT_EQ(sources.size(), 1u);
  const fs::path image = folder / "chain1.img";
  const std::string output = wine_path(folder / "." / "chain1.img");
  const RunResult run = run_windows({"--output", output, "E:"}, {{'E', image.string()}});
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.err, "--output " + output + " is an input of this run (drive E:)\n") << run;
  EXPECT_TRUE(file_text(image) == file_text(sources.at("chain1.img")));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  if (!HasFailure()) fs::remove_all(folder);
}

// A file beside the segments that the run never opens (the image ends with
// .E17) is no input: the report is written there.
TEST(OutputBesideInputs, IsWritten) {
  const fs::path folder = fs::path(scratch_dir()) / "output-guard" / "beside";
  const auto sources = copy_images(folder, segments("windows_segments", 17));
  ASSERT_EQ(sources.size(), 17u);
  const std::string first = (folder / "windows_segments.E01").string();
  const std::string output = (folder / "windows_segments.E18").string();
  std::ofstream(output) << "old\n";
  const RunResult expected = run_native({"--device", "E:=" + first, "--min-bytes", "1", "E:"});
  ASSERT_EQ(expected.exit_code, 0) << expected;
  const RunResult run =
      run_native({"--device", "E:=" + first, "--min-bytes", "1", "--output", output, "E:"});
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.err, "") << run;
  EXPECT_EQ(file_text(output), expected.out);
  if (!HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace qm::e2e
