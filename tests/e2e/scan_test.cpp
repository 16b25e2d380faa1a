// Both programs scanning real NTFS images: the report, the limit and the
// threshold, several roots, and what happens when the report cannot be
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_params.h"
#include "e2e/ntfs_image.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

const std::string kBig = "{\"size\":2000000,\"path\":\"E:\\\\big.bin\"}\n";
const std::string kSmall = "{\"size\":1000000,\"path\":\"E:\\\\small.bin\"}\n";

// Two files above 500000 bytes in the root directory of a 16 MiB volume.
const NtfsImage& two_files_image() {
  static const NtfsImage image = ntfs_image(
      "two_files_v1.img", 16 << 20, {{"big.bin", 2000000}, {"small.bin", 1000000}});
  return image;
}

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
  Applies applies = Applies::kBoth;
  StdoutMode stdout_mode = StdoutMode::kCapture;
};

class Scan : public testing::TestWithParam<OnTarget<ScanCase>> {};

TEST_P(Scan, ReportsTheImage) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  ASSERT_EQ(two_files_image().error, "");
  RunOptions options;
  options.stdout_mode = c.stdout_mode;
  const RunResult run = run_target(target, c.args, {{'E', two_files_image().path}}, options);
  EXPECT_EQ(run.exit_code, c.exit_code) << run;
  EXPECT_EQ(run.out, c.out) << run;
  EXPECT_EQ(run.err, c.err) << run;
}

const std::vector<ScanCase> kCases = {
    {"LargestFirst", {"--min-bytes", "500000", "E:"}, 0, kBig + kSmall, ""},
    {"RootTypedAnyWay", {"--min-bytes", "500000", "--root", "e:/"}, 0, kBig + kSmall, ""},
    {"LimitCutsTheList", {"--min-bytes", "500000", "--limit", "1", "E:\\"}, 0, kBig, ""},
    {"ThresholdIsInclusive", {"--min-bytes", "1000000", "E:"}, 0, kBig + kSmall, ""},
    {"ThresholdAboveEveryFile", {"--min-bytes", "2000001", "E:"}, 0, "", ""},
    {"SystemFilesAreNeverReported", {"--min-bytes", "1", "--limit", "0", "E:"}, 0,
     kBig + kSmall, ""},
    {"ExcludedFileIsLeftOut", {"--min-bytes", "500000", "--exclude", "e:\\BIG.bin", "E:"}, 0,
     kSmall, ""},
    // Both scans run and each file is listed twice, next to its copy.
    {"SameVolumeTwice", {"--min-bytes", "500000", "E:", "e:\\"}, 0,
     kBig + kBig + kSmall + kSmall, ""},
    {"LaterRootFailsAfterAScan", {"--min-bytes", "500000", "E:", "C:/x"}, 1, "",
     "fast MFT backend only supports drive roots, got C:/x\n"},
    // The report cannot be written.
    {"StdoutPipeClosedByItsReader", {"--min-bytes", "500000", "E:"}, 101, "",
     "failed printing to stdout: Broken pipe (os error 32)\n", Applies::kNativeOnly,
     StdoutMode::kCloseAfter},
    {"StdoutPipeClosedByItsReader", {"--min-bytes", "500000", "E:"}, 101, "",
     "failed printing to stdout: Pipe not connected. (os error 233)\n", Applies::kWindowsOnly,
     StdoutMode::kCloseAfter},
    {"StdoutDeviceFull", {"--min-bytes", "500000", "E:"}, 101, "",
     "failed printing to stdout: No space left on device (os error 28)\n", Applies::kNativeOnly,
     StdoutMode::kDevFull},
    {"StdoutDeviceFull", {"--min-bytes", "500000", "E:"}, 101, "",
     "failed printing to stdout: Disk full. (os error 112)\n", Applies::kWindowsOnly,
     StdoutMode::kDevFull},
    // Without a standard-output handle (Windows) or with descriptor 1 closed
    // (Linux) the report is dropped silently.
    {"NoStdoutHandle", {"--min-bytes", "500000", "E:"}, 0, "", "", Applies::kBoth,
     StdoutMode::kClosed},
};

INSTANTIATE_TEST_SUITE_P(Programs, Scan, testing::ValuesIn(on_targets(kCases)),
                         on_target_name<ScanCase>);

// A drive mapped to one image and then to another reads the second: nothing
// of the first mapping survives between runs.
class DriveMapping : public testing::TestWithParam<Target> {};

TEST_P(DriveMapping, FollowsTheImageOfEachRun) {
  const Target target = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const NtfsImage& first = two_files_image();
  const NtfsImage second = ntfs_image("one_file_v1.img", 8 << 20, {{"other.bin", 700000}});
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  const std::vector<std::string> args = {"--min-bytes", "500000", "E:"};
  const RunResult one = run_target(target, args, {{'E', first.path}});
  const RunResult two = run_target(target, args, {{'E', second.path}});
  EXPECT_EQ(one.out, kBig + kSmall) << one;
  EXPECT_EQ(two.out, "{\"size\":700000,\"path\":\"E:\\\\other.bin\"}\n") << two;
}

INSTANTIATE_TEST_SUITE_P(Programs, DriveMapping, testing::ValuesIn(all_targets()),
                         target_test_name);

}  // namespace
}  // namespace qm::e2e
