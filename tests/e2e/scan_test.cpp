// Both programs scanning real NTFS images: the report, the limit and the
// threshold, several roots, and what happens when the report cannot be
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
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

// Roots on images of their own are read at the same time and ranked
// together as one root after another would be; the first root in the order
// given that fails decides the message and the exit status, and a run that
// fails prints nothing else.
struct TogetherCase {
  const char* name;
  std::vector<std::string> args;
  std::set<char> missing;  // drives mapped to a file that is not there
  int exit_code;
  std::string out;
  std::string err;
};

const std::string kOther = "{\"size\":700000,\"path\":\"F:\\\\other.bin\"}\n";

const std::vector<TogetherCase> kTogetherCases = {
    {"RankedTogether", {"--min-bytes", "500000", "F:", "E:"}, {}, 0, kBig + kSmall + kOther, ""},
    {"LimitOverBoth", {"--min-bytes", "500000", "--limit", "2", "E:", "F:"}, {}, 0,
     kBig + kSmall, ""},
    {"LaterRootFails", {"--min-bytes", "500000", "E:", "F:"}, {'F'}, 1, "",
     "cannot open "},
    {"FirstRootFailsWhileTheOtherIsRead", {"--min-bytes", "500000", "E:", "F:"}, {'E'},
     1, "", "cannot open "},
};

TEST(RootsTogether, RankAndFailAsOneAfterAnother) {
  const NtfsImage second = ntfs_image("one_file_v1.img", 8 << 20, {{"other.bin", 700000}});
  ASSERT_EQ(two_files_image().error, "");
  ASSERT_EQ(second.error, "");
  for (const TogetherCase& c : kTogetherCases) {
    std::map<char, std::string> drives = {{'E', two_files_image().path}, {'F', second.path}};
    std::vector<std::string> args;
    for (auto& [drive, path] : drives) {
      if (c.missing.contains(drive)) path += ".missing";
      args.insert(args.end(), {"--device", std::string{drive} + ":=" + path});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_native(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << run;
    EXPECT_EQ(run.out, c.out) << c.name << run;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << c.name << run;
    } else {
      EXPECT_THAT(run.err, testing::StartsWith(c.err)) << c.name << run;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << run;
    }
  }
}

// Both roots fail: the message is the first one's.
TEST(RootsTogether, BothFailTheFirstNamesItsFile) {
  ASSERT_EQ(two_files_image().error, "");
  const std::string first = two_files_image().path + ".first-missing";
  const std::string second = two_files_image().path + ".second-missing";
  const RunResult run = run_native({"--device", "E:=" + first, "--device", "F:=" + second, "E:", "F:"});
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_THAT(run.err, testing::HasSubstr(first)) << run;
  EXPECT_THAT(run.err, testing::Not(testing::HasSubstr(second))) << run;
}

}  // namespace
}  // namespace qm::e2e
