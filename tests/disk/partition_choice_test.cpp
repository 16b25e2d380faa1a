/*
 * Checks how a partition is picked from a disk and how the choice, or the reason there is none, is
 * worded. The first half passes hand-built partition tables and per-partition NTFS flags straight
 * to choose_partition, so no disk bytes are involved. The second half builds a small MBR image in
 * memory and runs locate_volume over it, which has to find the table and the NTFS partitions
 * itself. Error messages are mostly compared in full, so a change of wording, of size_text or of
 * the partition constants shows up here.
 */
#include "disk/partition_choice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ntfs/volume_reader.h"
#include "support/memory_device.h"

namespace qm {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = kMiB << 10;

struct SizeCase {
  uint64_t bytes;
  const char* text;
};

TEST(SizeText, OneDecimalInTheLargestUnit) {
  const SizeCase cases[] = {
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {65536, "64.0 KiB"},
      {600 * kMiB, "600.0 MiB"},
      {kGiB - 1, "1.0 GiB"},
      {106729962086, "99.4 GiB"},
      {2 * (kGiB << 10), "2.0 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

const Partition kEfi{1, kMiB, 100 * kMiB, 0, {}};
// Starts at 117 * 1048576 = 122683392 and ends at 122683392 + 106729962086 = 106852645478, which
// is where kRecovery starts. Both numbers are spelled out in the expected messages below, so they
// must change together.
const Partition kWindows{3, 117 * kMiB, 106729962086, 0, {}};
const Partition kRecovery{4, 106729962086 + 117 * kMiB, 600 * kMiB, 0, {}};

struct ChoiceCase {
  const char* name;
  PartitionScheme scheme;
  std::vector<Partition> partitions;
  // Runs parallel to `partitions`: entry i tells whether partitions[i] is NTFS. It goes by
  // position, not by partition number.
  std::vector<bool> ntfs;
  std::optional<uint32_t> number;
  std::optional<uint32_t> chosen;  // the number of the partition chosen
  bool whole_device = false;       // no partition: the device is the volume
  // Empty means the choice must succeed; then either `whole_device` is true or `chosen` must be
  // set, since the test dereferences it.
  std::string error;
  std::vector<Partition> past_end = {};  // of a disk of kCutDisk bytes
};

// A copy of the disk cut short in its Windows partition.
constexpr uint64_t kCutDisk = 50 * kGiB;

// GoogleTest prints a failing parameter through this operator, so a failure shows the case's name
// instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.name; }

class ChoosePartition : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoosePartition, ChoosesOrSaysWhyNot) {
  const ChoiceCase& c = GetParam();
  PartitionTable table;
  table.scheme = c.scheme;
  table.sector_size = 512;
  table.partitions = c.partitions;
  table.past_end = c.past_end;
  // The same size is set for each case, even where kWindows, which ends beyond it, stands in
  // `partitions`. The expected choices follow the two lists; the size appears only in the messages
  // about past_end.
  table.device_size = kCutDisk;
  auto chosen = choose_partition(table, c.ntfs, {"/dev/sdb", 'E', c.number});
  if (!c.error.empty()) {
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message, c.error);
    return;
  }
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
  // The result has two layers: the outer one is success or error, the inner one a partition or,
  // for a device without a table, nothing.
  if (c.whole_device) {
    EXPECT_FALSE(chosen->has_value());
  } else {
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ((*chosen)->number, *c.chosen);
  }
}

// The example at the end of the message names the first NTFS partition listed, here 3.
const std::string kTwo =
    "/dev/sdb holds 2 NTFS partitions: 3 (99.4 GiB at byte 122683392), 4 (600.0 MiB at byte "
    "106852645478); choose one with --partition E:=3";

// Must stay below kTwo and the partition constants: objects in one source file are initialized in
// order of definition, and these rows copy them.
const ChoiceCase kChoiceCases[] = {
    {"NoTableIsTheWholeDevice", PartitionScheme::kNone, {}, {}, {}, {}, true, ""},
    {"TheOnlyNtfsPartition", PartitionScheme::kGpt, {kEfi, kWindows}, {false, true}, {}, 3, false, ""},
    {"NoNtfsPartition", PartitionScheme::kGpt, {kEfi}, {false}, {}, {}, false,
     "no NTFS partition on /dev/sdb"},
    {"ATableWithNothingLeft", PartitionScheme::kMbr, {}, {}, {}, {}, false,
     "no NTFS partition on /dev/sdb"},
    {"SeveralNtfsPartitions", PartitionScheme::kGpt, {kEfi, kWindows, kRecovery},
     {false, true, true}, {}, {}, false, kTwo},
    {"ChosenFirst", PartitionScheme::kGpt, {kEfi, kWindows, kRecovery}, {false, true, true}, 3, 3, false, ""},
    {"ChosenSecond", PartitionScheme::kGpt, {kEfi, kWindows, kRecovery}, {false, true, true}, 4,
     4, false, ""},
    {"ChosenAlthoughTheOnlyOne", PartitionScheme::kMbr, {kWindows}, {true}, 3, 3, false, ""},
    {"ChosenNotNtfs", PartitionScheme::kGpt, {kEfi, kWindows}, {false, true}, 1, {}, false,
     "--partition E:=1: partition 1 of /dev/sdb is not NTFS"},
    {"ChosenMissing", PartitionScheme::kGpt, {kEfi, kWindows}, {false, true}, 2, {}, false,
     "--partition E:=2: /dev/sdb has no partition 2"},
    {"ChosenOnAVolume", PartitionScheme::kNone, {}, {}, 1, {}, false,
     "--partition E:=1: /dev/sdb is not a partitioned disk"},
    // A disk cut short: what lies past its end is named, when asked for or
    // when nothing else would be scanned.
    {"ChosenPastTheEnd", PartitionScheme::kGpt, {kEfi}, {false}, 3, {}, false,
     "partition 3 of /dev/sdb runs past the end of the disk (it ends at byte 106852645478, the "
     "disk has 53687091200)",
     {kWindows, kRecovery}},
    {"OnlyPartitionsPastTheEndCouldBeNtfs", PartitionScheme::kGpt, {kEfi}, {false}, {}, {}, false,
     "partition 3 of /dev/sdb runs past the end of the disk (it ends at byte 106852645478, the "
     "disk has 53687091200)",
     {kWindows, kRecovery}},
    {"AnNtfsPartitionBeforeTheEndIsChosen", PartitionScheme::kGpt, {kEfi, kWindows},
     {false, true}, {}, 3, false, "", {kRecovery}},
    {"ChosenMissingThoughOthersArePastTheEnd", PartitionScheme::kGpt, {kEfi}, {false}, 2, {},
     false, "--partition E:=2: /dev/sdb has no partition 2", {kWindows}},
};

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ChoosePartition, testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 4 MiB disk with an MBR: partition 1 at 64 KiB and partition 2 at 2 MiB,
// each `count` sectors (1 MiB) long; those named in `ntfs` begin with an NTFS
// OEM identifier.
std::vector<uint8_t> mbr_disk(std::vector<int> ntfs, uint32_t count = 2048) {
  std::vector<uint8_t> disk(4 * kMiB, 0);
  // In sectors of 512 bytes: 128 * 512 = 65536 and 4096 * 512 = 2 MiB. With the default count,
  // partition 1 ends well before partition 2 starts.
  const uint32_t starts[] = {128, 4096};
  for (int slot = 0; slot < 2; ++slot) {
    // The MBR's table starts at 0x1BE with 16 bytes per entry: the type at byte 4, the first
    // sector at byte 8 and the sector count at byte 12.
    uint8_t* entry = disk.data() + 0x1BE + 16 * slot;
    // Both entries get the same type, whatever `ntfs` says, so only the boot sector written below
    // tells an NTFS partition from the other.
    entry[4] = 0x07;
    std::memcpy(entry + 8, &starts[slot], 4);  // the test host is little-endian
    std::memcpy(entry + 12, &count, 4);
  }
  disk[0x1FE] = 0x55;
  disk[0x1FF] = 0xAA;
  for (int number : ntfs) {
    // The OEM identifier is 8 bytes long, padded with spaces, and follows the 3-byte jump
    // instruction. Numbers count from 1 and may only be 1 or 2 here.
    std::memcpy(disk.data() + starts[number - 1] * 512 + 3, "NTFS    ", 8);
  }
  return disk;
}

Result<VolumeExtent> locate(std::vector<uint8_t> disk, std::optional<uint32_t> number) {
  VolumeReader reader(std::make_unique<MemoryDevice>(std::move(disk)));
  return locate_volume(reader, {"disk.img", 'F', number});
}

TEST(LocateVolume, FindsTheNtfsPartitionByItsFirstSector) {
  auto extent = locate(mbr_disk({2}), std::nullopt);
  ASSERT_TRUE(extent.has_value()) << extent.error().message;
  EXPECT_EQ(extent->offset, 2 * kMiB);
  EXPECT_EQ(extent->length, kMiB);
}

// The boot sector is all of the partition: it is read, and it is NTFS.
TEST(LocateVolume, APartitionOfOneSectorIsRead) {
  auto extent = locate(mbr_disk({2}, 1), std::nullopt);
  ASSERT_TRUE(extent.has_value()) << extent.error().message;
  EXPECT_EQ(extent->offset, 2 * kMiB);
  EXPECT_EQ(extent->length, 512u);
}

TEST(LocateVolume, ChoosesAmongSeveral) {
  auto several = locate(mbr_disk({1, 2}), std::nullopt);
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().message,
            "disk.img holds 2 NTFS partitions: 1 (1.0 MiB at byte 65536), 2 (1.0 MiB at byte "
            "2097152); choose one with --partition F:=1");
  auto chosen = locate(mbr_disk({1, 2}), 1);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
  EXPECT_EQ(chosen->offset, 65536u);
}

TEST(LocateVolume, NoNtfsPartition) {
  auto extent = locate(mbr_disk({}), std::nullopt);
  ASSERT_FALSE(extent.has_value());
  EXPECT_EQ(extent.error().message, "no NTFS partition on disk.img");
}

TEST(LocateVolume, AVolumeIsTheWholeDevice) {
  // The image still has its partition table and an NTFS partition 1; the identifier in sector 0
  // has to win over both. The extent then has no length at all, rather than the 4 MiB of the
  // image.
  std::vector<uint8_t> volume = mbr_disk({1});
  std::memcpy(volume.data() + 3, "NTFS    ", 8);
  auto extent = locate(volume, std::nullopt);
  ASSERT_TRUE(extent.has_value()) << extent.error().message;
  EXPECT_EQ(extent->offset, 0u);
  EXPECT_FALSE(extent->length.has_value());
}

TEST(LocateVolume, AFailedReadOfAPartitionIsReturned) {
  MemoryDeviceFaults faults;
  // This is the first byte of partition 2. Partition 1 is NTFS and could be chosen, yet the error
  // must come back: skipping the unreadable partition would hide that there might be a second
  // candidate.
  faults.fail_at = 2 * kMiB;
  VolumeReader reader(std::make_unique<MemoryDevice>(mbr_disk({1}), nullptr, faults));
  auto extent = locate_volume(reader, {"disk.img", 'F', std::nullopt});
  ASSERT_FALSE(extent.has_value());
  EXPECT_EQ(extent.error().kind, ErrorKind::Os);
}

}  // namespace
}  // namespace qm
