// Both programs on whole disks: a partition table (GPT in 512- and 4096-byte
// sectors, an MBR with a logical partition, the MBR of a disk Windows made)
// in front of the NTFS volumes. The disk is given with --device; scanning it
// reports exactly what its NTFS partition reports when given alone, several
// NTFS partitions ask for --partition, and damaged tables lose only the
// damaged entries.
//
// The Windows program gets the disk image as a path on Wine's drive Z: (or,
// in one case, as the raw device \\.\W: of a drive mapped to the image, as
// \\.\PhysicalDrive1 would be on Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

const std::vector<std::string> kEverything = {"--min-bytes", "1", "--limit", "0"};

// The report of the volume image `volume` scanned by itself as drive E:.
RunResult report_alone(Target target, const std::string& volume) {
  std::vector<std::string> args = kEverything;
  args.push_back("E:");
  return run_target(target, args, {{'E', volume}});
}

// Scans `disk` as drive E: given with --device, with `extra` options.
RunResult scan_disk(Target target, const std::string& disk, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--device", "E:=" + device_path(target, disk)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), kEverything.begin(), kEverything.end());
  args.push_back("E:");
  return run_target(target, args);
}

std::vector<uint8_t> u32_bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

struct DiskCase {
  const char* name;
  const char* disk;  // a built image
  std::vector<std::string> options;
  // The volume whose report the scan gives; none when it fails.
  const char* alone = nullptr;
  // The message, with PATH for the disk as the program was given it.
  std::string err = "";
  std::vector<Patch> patches = {};
  std::optional<uint64_t> length = std::nullopt;
  Applies applies = Applies::kBoth;
};

class WholeDisk : public testing::TestWithParam<OnTarget<DiskCase>> {};
class WholeDiskExport : public testing::TestWithParam<OnTarget<DiskCase>> {};

TEST_P(WholeDisk, ReportsItsPartitionOrSaysWhich) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage disk = built_image(c.disk);
  ASSERT_EQ(disk.error, "");
  std::string path = disk.path;
  if (!c.patches.empty() || c.length) {
    const DamagedImage copy =
        damaged_copy(disk.path, std::string("disk-") + c.name + "-" + target_name(target) + ".img",
                     c.patches, c.length);
    ASSERT_EQ(copy.error, "");
    path = copy.path;
  }

  const RunResult run = scan_disk(target, path, c.options);
  if (c.alone) {
    const BuiltImage volume = built_image(c.alone);
    ASSERT_EQ(volume.error, "");
    const RunResult alone = report_alone(target, volume.path);
    ASSERT_EQ(alone.exit_code, 0) << alone;
    ASSERT_NE(alone.out, "") << alone;
    EXPECT_EQ(run.exit_code, 0) << run;
    EXPECT_EQ(run.out, alone.out) << run;
    EXPECT_EQ(run.err, "") << run;
  } else {
    std::string err = c.err;
    err.replace(err.find("PATH"), 4, device_path(target, path));
    EXPECT_EQ(run.exit_code, 1) << run;
    EXPECT_EQ(run.out, "") << run;
    EXPECT_EQ(run.err, err + "\n") << run;
  }
  if (path != disk.path && !HasFailure()) std::filesystem::remove(path);
}

const std::string kTwoOnGpt =
    "PATH holds 2 NTFS partitions: 3 (16.0 MiB at byte 6291456), 4 (8.0 MiB at byte 23068672); "
    "choose one with --partition E:=3";

const std::string kTwoOnEbrDisk =
    "PATH holds 2 NTFS partitions: 6 (16.0 MiB at byte 9437184), 8 (8.0 MiB at byte 30408704); "
    "choose one with --partition E:=6";
const std::string kTwoOnHybridDisk =
    "PATH holds 2 NTFS partitions: 4 (16.0 MiB at byte 9437184), 5 (8.0 MiB at byte 27262976); "
    "choose one with --partition E:=4";

// Sector 0 of the MBR disk's second EBR (the one of logical partition 6),
// whose link entry is empty: the chain ends there.
constexpr uint64_t kSecondEbr = 45056 * 512;
constexpr uint64_t kLinkEntry = 0x1BE + 16;

const std::vector<DiskCase> kDiskCases = {
    // One NTFS partition is found by itself.
    {"WindowsMadeMbrDisk", "windows/ntfs-lastaccess.raw", {}, "windows/ntfs-lastaccess.vol"},
    {"LogicalPartitionOfAnMbrDisk", "disk_mbr_logical.img", {}, "disk_windows.img"},
    {"LogicalPartitionChosen", "disk_mbr_logical.img", {"--partition", "E:=5"},
     "disk_windows.img"},
    // Several: the message, then each one chosen.
    {"SeveralOnGpt512", "disk_gpt512.img", {}, nullptr, kTwoOnGpt},
    {"SeveralOnGpt4096", "disk_gpt4k.img", {}, nullptr, kTwoOnGpt},
    {"Gpt512Windows", "disk_gpt512.img", {"--partition", "E:=3"}, "disk_windows.img"},
    {"Gpt512Recovery", "disk_gpt512.img", {"--partition", "E:=4"}, "disk_recovery.img"},
    {"Gpt4096Windows", "disk_gpt4k.img", {"--partition", "E:=3"}, "disk_windows4k.img"},
    {"Gpt4096Recovery", "disk_gpt4k.img", {"--partition", "e:=9", "--partition", "E:=4"},
     "disk_recovery4k.img"},
    // Choices that cannot be made.
    {"ChosenEfiIsNotNtfs", "disk_gpt512.img", {"--partition", "E:=1"}, nullptr,
     "--partition E:=1: partition 1 of PATH is not NTFS"},
    {"ChosenExtendedIsNotNtfs", "disk_mbr_logical.img", {"--partition", "E:=2"}, nullptr,
     "--partition E:=2: partition 2 of PATH is not NTFS"},
    {"ChosenMissing", "disk_gpt4k.img", {"--partition", "E:=5"}, nullptr,
     "--partition E:=5: PATH has no partition 5"},
    {"ChosenOnAVolume", "disk_windows.img", {"--partition", "E:=1"}, nullptr,
     "--partition E:=1: PATH is not a partitioned disk"},
    {"NoNtfsPartition", "disk_gpt512.img", {}, nullptr, "no NTFS partition on PATH",
     {{PatchBase::kVolume, 6291456 + 3, {'n'}}, {PatchBase::kVolume, 23068672 + 3, {'n'}}}},
    // Damaged tables lose what is damaged and no more.
    // A damaged primary GPT is read from its backup, silently.
    {"GptHeaderCrcWrong", "disk_gpt512.img", {}, nullptr, kTwoOnGpt,
     {{PatchBase::kVolume, 512 + 16, {0x00, 0x00, 0x00, 0x00}}}},
    {"GptHeaderCrcWrongPartitionChosen", "disk_gpt512.img", {"--partition", "E:=4"},
     "disk_recovery.img", "", {{PatchBase::kVolume, 512 + 16, {0x00, 0x00, 0x00, 0x00}}}},
    {"BothGptHeadersCrcWrong", "disk_gpt512.img", {}, nullptr, "no NTFS partition on PATH",
     {{PatchBase::kVolume, 512 + 16, {0x00, 0x00, 0x00, 0x00}},
      {PatchBase::kVolume, 31 * (1 << 20) - 512 + 16, {0x00, 0x00, 0x00, 0x00}}}},
    {"GptEntryPastTheEnd", "disk_gpt4k.img", {}, "disk_windows4k.img", "", {}, 23 * (1 << 20)},
    // A disk cut short: the partition asked for, or the one that would have
    // been found, is named with where it ends.
    {"ChosenPastTheEnd", "disk_gpt4k.img", {"--partition", "E:=4"}, nullptr,
     "partition 4 of PATH runs past the end of the disk (it ends at byte 31457280, the disk has "
     "24117248)",
     {}, 23 * (1 << 20)},
    {"OnlyNtfsPartitionsPastTheEnd", "disk_gpt512.img", {}, nullptr,
     "partition 3 of PATH runs past the end of the disk (it ends at byte 23068672, the disk has "
     "20971520)",
     {}, 20 * (1 << 20)},
    {"ChainLoopingBackToItsLastEbr", "disk_mbr_logical.img", {}, "disk_windows.img", "",
     {{PatchBase::kVolume, kSecondEbr + kLinkEntry + 4, {0x05}},
      {PatchBase::kVolume, kSecondEbr + kLinkEntry + 8, u32_bytes((45056 - 10240))},
      {PatchBase::kVolume, kSecondEbr + kLinkEntry + 12, u32_bytes(2048)}}},
    // EBRs holding their partition and link in other slots than 0 and 1:
    // partitions 5 to 8, NTFS in 6 and 8, as fdisk and mmls list them.
    {"EbrLinkInSlot2", "disk_ebr_link2.img", {}, nullptr, kTwoOnEbrDisk},
    {"EbrLinkInSlot2Chosen", "disk_ebr_link2.img", {"--partition", "E:=8"},
     "disk_recovery.img"},
    {"EbrDataInSlot2LinkInSlot3", "disk_ebr_slots23.img", {}, nullptr, kTwoOnEbrDisk},
    {"EbrDataInSlot2LinkInSlot3Chosen", "disk_ebr_slots23.img", {"--partition", "E:=6"},
     "disk_windows.img"},
    // A hybrid MBR lists GPT partitions 4 and 5 in its slots 2 and 3: the
    // numbers are the GPT's, also when the primary GPT is damaged.
    {"HybridMbrChosenByGptNumber", "disk_gpt_hybrid.img", {"--partition", "E:=5"},
     "disk_recovery.img"},
    {"HybridMbrSlotNumberIsNotUsed", "disk_gpt_hybrid.img", {"--partition", "E:=2"}, nullptr,
     "--partition E:=2: partition 2 of PATH is not NTFS"},
    {"HybridBackupGpt", "disk_gpt_hybrid_backup.img", {}, nullptr, kTwoOnHybridDisk},
    {"HybridBackupGptChosen", "disk_gpt_hybrid_backup.img", {"--partition", "E:=4"},
     "disk_windows.img"},
    {"HybridBackupGptSlotNumberIsNotUsed", "disk_gpt_hybrid_backup.img",
     {"--partition", "E:=2"}, nullptr, "--partition E:=2: partition 2 of PATH is not NTFS"},
    {"HybridBothGptsDamaged", "disk_gpt_hybrid_backup.img", {}, nullptr,
     "no NTFS partition on PATH",
     {{PatchBase::kVolume, 40 * (1 << 20) - 512 + 16, {0x00, 0x00, 0x00, 0x00}}}},
    {"HybridBothGptsDamagedChosen", "disk_gpt_hybrid_backup.img", {"--partition", "E:=2"},
     nullptr, "--partition E:=2: PATH has no partition 2",
     {{PatchBase::kVolume, 40 * (1 << 20) - 512 + 16, {0x00, 0x00, 0x00, 0x00}}}},
};

INSTANTIATE_TEST_SUITE_P(Programs, WholeDisk, testing::ValuesIn(on_targets(kDiskCases)),
                         on_target_name<DiskCase>);

// The whole-volume export of a disk is that of its NTFS partition given
// alone: the export opens its volume through the same partition choice.
TEST_P(WholeDiskExport, IsThatOfThePartitionAlone) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage disk = built_image(c.disk);
  const BuiltImage volume = built_image(c.alone);
  ASSERT_EQ(disk.error, "");
  ASSERT_EQ(volume.error, "");
  const RunResult alone = run_target(target, {"--format", "ncdu", "E:"}, {{'E', volume.path}});
  ASSERT_EQ(alone.exit_code, 0) << alone;
  std::vector<std::string> args = {"--device", "E:=" + device_path(target, disk.path)};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"--format", "ncdu", "E:"});
  const RunResult run = run_target(target, args);
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.err, "") << run;
  EXPECT_EQ(without_timestamp(run.out), without_timestamp(alone.out));
}

const std::vector<DiskCase> kExportCases = {
    {"FoundByItself", "disk_mbr_logical.img", {}, "disk_windows.img"},
    {"Chosen", "disk_gpt4k.img", {"--partition", "E:=4"}, "disk_recovery4k.img"},
    {"EbrSlots2And3", "disk_ebr_slots23.img", {"--partition", "E:=8"}, "disk_recovery.img"},
    {"HybridBackupGpt", "disk_gpt_hybrid_backup.img", {"--partition", "E:=4"},
     "disk_windows.img"},
};

INSTANTIATE_TEST_SUITE_P(Programs, WholeDiskExport, testing::ValuesIn(on_targets(kExportCases)),
                         on_target_name<DiskCase>);

// On Windows a disk without a drive letter is opened by its device path
// (\\.\PhysicalDrive1); here drive W: stands for it, mapped to the image.
TEST(WholeDiskOnWindows, RawDevicePathOfTheDisk) {
  ASSERT_NO_FATAL_FAILURE(require_target(Target::kWindows));
  const BuiltImage disk = built_image("disk_mbr_logical.img");
  const BuiltImage volume = built_image("disk_windows.img");
  ASSERT_EQ(disk.error, "");
  ASSERT_EQ(volume.error, "");
  const RunResult alone = report_alone(Target::kWindows, volume.path);
  ASSERT_EQ(alone.exit_code, 0) << alone;
  std::vector<std::string> args = {"--device", "E:=\\\\.\\W:"};
  args.insert(args.end(), kEverything.begin(), kEverything.end());
  args.push_back("E:");
  const RunResult run = run_windows(args, {{'W', disk.path}});
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.out, alone.out) << run;
}

// A drive letter whose raw volume is in fact a whole disk: --partition alone
// makes the scan look at its table.
TEST(WholeDiskOnWindows, PartitionOfADriveWithoutDevice) {
  ASSERT_NO_FATAL_FAILURE(require_target(Target::kWindows));
  const BuiltImage disk = built_image("disk_gpt512.img");
  const BuiltImage volume = built_image("disk_recovery.img");
  ASSERT_EQ(disk.error, "");
  ASSERT_EQ(volume.error, "");
  const RunResult alone = report_alone(Target::kWindows, volume.path);
  ASSERT_EQ(alone.exit_code, 0) << alone;
  std::vector<std::string> args = {"--partition", "E:=4"};
  args.insert(args.end(), kEverything.begin(), kEverything.end());
  args.push_back("E:");
  const RunResult run = run_windows(args, {{'E', disk.path}});
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.out, alone.out) << run;
}

}  // namespace
}  // namespace qm::e2e
