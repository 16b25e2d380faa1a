// Both programs on virtual-disk images: a VHD, VHDX or VDI given with
// --device scans, views and exports exactly as the raw disk it was made
// from, whatever the image's kind (fixed, dynamic, differencing over a
// parent, a log still to replay, 4096-byte logical sectors); damaged images
// and broken chains end with one message and exit 1.
//
// The images are built from the project's raw disks (tests/images): with
// qemu-img where it makes the kind, else with tools/disk_image/write_vhd.py.
// The Windows program gets each image as a path on Wine's drive Z:.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

const std::vector<std::string> kEverything = {"--min-bytes", "1", "--limit", "0"};

RunResult scan(Target target, const std::string& path, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--device", "E:=" + device_path(target, path)};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("E:");
  return target == Target::kNative ? run_native(args) : run_windows(args);
}

struct ImageCase {
  const char* name;
  const char* image;  // a built image
  const char* raw;    // the raw disk or volume it holds
  std::vector<std::string> options = {};
  Applies applies = Applies::kBoth;
};

// The three outputs compared: the report, the text view and the export.
const std::vector<std::vector<std::string>> kViews = {
    kEverything,
    {"--format", "text", "--min-bytes", "1", "--limit", "0"},
    {"--format", "ncdu"},
};

class DiskImage : public testing::TestWithParam<OnTarget<ImageCase>> {};

TEST_P(DiskImage, ScansViewsAndExportsAsItsRawDisk) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  const BuiltImage raw = built_image(c.raw);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(raw.error, "");
  for (const auto& view : kViews) {
    std::vector<std::string> options = c.options;
    options.insert(options.end(), view.begin(), view.end());
    const RunResult want = scan(target, raw.path, options);
    ASSERT_EQ(want.exit_code, 0) << want;
    ASSERT_NE(want.out, "") << want;
    const RunResult got = scan(target, image.path, options);
    EXPECT_EQ(got.exit_code, 0) << got;
    EXPECT_EQ(got.err, "") << got;
    EXPECT_EQ(without_timestamp(got.out), without_timestamp(want.out)) << view.back();
  }
}

const std::vector<std::string> kWindowsPartition = {"--partition", "E:=3"};

const std::vector<ImageCase> kImageCases = {
    {"VhdDynamic", "disk_gpt512.vpc.vhd", "disk_gpt512.img", kWindowsPartition},
    {"VhdFixed", "disk_gpt512.fixed.vhd", "disk_gpt512.img", kWindowsPartition},
    {"VhdDifferencing", "child_second.vhd", "e2e_second.img"},
    {"VhdParentAlone", "parent_windows.vhd", "disk_windows.img"},
    {"VhdxDynamic", "disk_gpt512.vhdx", "disk_gpt512.img", kWindowsPartition},
    {"VhdxFixed", "disk_gpt512.fixed.vhdx", "disk_gpt512.img", kWindowsPartition},
    {"VhdxBlocks1MiB", "disk_gpt512.1m.vhdx", "disk_gpt512.img", kWindowsPartition},
    {"VhdxBlocks32MiBMbr", "disk_mbr_logical.32m.vhdx", "disk_mbr_logical.img"},
    {"VhdxSectors4096", "disk_gpt4k.4k.vhdx", "disk_gpt4k.img", {"--partition", "E:=4"}},
    {"VhdxDifferencing", "child_second.vhdx", "e2e_second.img"},
    {"VhdxLogReplayedInMemory", "disk_gpt512.logged.vhdx", "disk_gpt512.img", kWindowsPartition},
    {"VhdxLogReplayedByQemu", "disk_gpt512.replayed.vhdx", "disk_gpt512.img", kWindowsPartition},
    {"VdiDynamic", "disk_gpt512.vdi", "disk_gpt512.img", kWindowsPartition},
    {"VdiFixed", "disk_mbr_logical.fixed.vdi", "disk_mbr_logical.img"},
};

INSTANTIATE_TEST_SUITE_P(Programs, DiskImage, testing::ValuesIn(on_targets(kImageCases)),
                         on_target_name<ImageCase>);

// A 4096-byte GPT inside a VHDX that says its sectors are 4096 bytes: the
// table is read in the container's sectors and lists the same partitions.
TEST(DiskImageSectors, FourKiBGptListsItsPartitions) {
  const BuiltImage image = built_image("disk_gpt4k.4k.vhdx");
  ASSERT_EQ(image.error, "");
  const RunResult run = scan(Target::kNative, image.path, kEverything);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, image.path +
                         " holds 2 NTFS partitions: 3 (16.0 MiB at byte 6291456), 4 (8.0 MiB at "
                         "byte 23068672); choose one with --partition E:=3\n");
}

struct DamageCase {
  const char* name;
  const char* image;
  std::vector<Patch> patches;
  std::optional<uint64_t> length;
  std::string err;  // PATH is the damaged copy as the program was given it
  Applies applies = Applies::kBoth;
};

class DamagedDiskImage : public testing::TestWithParam<OnTarget<DamageCase>> {};

TEST_P(DamagedDiskImage, EndsWithOneMessage) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  ASSERT_EQ(image.error, "");
  const std::string ext = std::filesystem::path(c.image).extension().string();
  const DamagedImage copy = damaged_copy(
      image.path, std::string("image-") + c.name + "-" + target_name(target) + ext, c.patches,
      c.length);
  ASSERT_EQ(copy.error, "");
  const RunResult run = scan(target, copy.path, kEverything);
  std::string err = c.err;
  err.replace(err.find("PATH"), 4, device_path(target, copy.path));
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.err, err + "\n") << run;
  if (!HasFailure()) std::filesystem::remove(copy.path);
}

constexpr uint64_t kVhdDynamicHeader = 512;
constexpr uint64_t kVhdTable = 1536;
constexpr uint64_t kVhdxBat = 2 << 20;  // where qemu-img puts it
constexpr uint64_t kWriterLog = 1 << 20;

const std::vector<DamageCase> kDamageCases = {
    {"VhdBatEntryPastTheEnd", "disk_gpt512.vpc.vhd", {{PatchBase::kVolume, kVhdTable, {0x7f, 0xff, 0xff, 0x00}}},
     std::nullopt, "PATH: VHD block 0 lies past the end of the file"},
    {"VhdHeaderChecksum", "disk_gpt512.vpc.vhd",
     {{PatchBase::kVolume, kVhdDynamicHeader + 28, {0x00, 0x00, 0x40, 0x00}}}, std::nullopt,
     "PATH: VHD dynamic header checksum does not match"},
    {"VhdTruncated", "disk_gpt512.vpc.vhd", {}, 3 << 20,
     "PATH: VHD block 3 lies past the end of the file"},
    {"VhdxBatEntryPastTheEnd", "disk_gpt512.vhdx",
     {{PatchBase::kVolume, kVhdxBat, {0x06, 0x00, 0xf0, 0xff, 0xff, 0x00, 0x00, 0x00}}},
     std::nullopt, "PATH: VHDX BAT entry 0 points past the end of the file"},
    {"VhdxBothHeadersChecksum", "disk_gpt512.vhdx",
     {{PatchBase::kVolume, (64 << 10) + 8, {0x55}}, {PatchBase::kVolume, (128 << 10) + 8, {0x55}}},
     std::nullopt, "PATH: no valid VHDX header"},
    {"VhdxTruncated", "disk_gpt512.vhdx", {}, 1 << 20, "PATH is truncated"},
    {"VhdxLogWithoutEntries", "disk_gpt512.logged.vhdx",
     {{PatchBase::kVolume, kWriterLog, std::vector<uint8_t>(1 << 20, 0)}}, std::nullopt,
     "VHDX log of PATH cannot be replayed: it holds no valid entry"},
    {"VdiTruncated", "disk_gpt512.vdi", {}, 4 << 20,
     "PATH: VDI block 22 lies past the end of the file"},
};

INSTANTIATE_TEST_SUITE_P(Programs, DamagedDiskImage, testing::ValuesIn(on_targets(kDamageCases)),
                         on_target_name<DamageCase>);

// Chains: a loop is found whatever the programs' paths; a parent that is
// not where the child says is named with every place looked in.
TEST(DiskImageChain, ALoopIsAnError) {
  for (Target target : {Target::kNative, Target::kWindows}) {
    ASSERT_NO_FATAL_FAILURE(require_target(target));
    const BuiltImage image = built_image("loop_a.vhd");
    ASSERT_EQ(image.error, "");
    const RunResult run = scan(target, image.path, kEverything);
    EXPECT_EQ(run.exit_code, 1) << run;
    EXPECT_EQ(run.err, device_path(target, image.path) + ": image chain loops\n") << run;
  }
}

TEST(DiskImageChain, AMissingParentNamesWhereItWasLookedFor) {
  const BuiltImage image = built_image("child_second.vhd");
  ASSERT_EQ(image.error, "");
  const std::string dir = scratch_dir() + "/orphan";
  std::filesystem::create_directories(dir);
  const std::string child = dir + "/child.vhd";
  std::filesystem::copy_file(image.path, child, std::filesystem::copy_options::overwrite_existing);
  const RunResult run = scan(Target::kNative, child, kEverything);
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.err, child + ": parent \"parent_windows.vhd\" not found (looked for " + dir +
                         "/parent_windows.vhd, C:/nowhere/parent_windows.vhd)\n");
}

}  // namespace
}  // namespace qm::e2e
