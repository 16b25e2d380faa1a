/*
 * Checks how the $MFT's extents, data size and record count are taken from record 0, and how bytes
 * are read back through extents. A record is built, placed in a memory image at the offset the
 * boot sector's fields give, and handed to map_mft through a reader. The boot sector itself is not
 * written to the image; its parsed geometry is passed in directly. Rounding of the record count
 * and reads across extents are tested without a record 0.
 */
#include "ntfs/mft_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ntfs/volume_reader.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::BootSector;
using test::RecordBuilder;
using test::VolumeImage;

struct CountCase {
  uint64_t data_size;
  uint64_t record_size;
  uint64_t record_count;
};

class RecordCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(RecordCountTest, RoundsUpWithoutWrapping) {
  EXPECT_EQ(record_count_for(GetParam().data_size, GetParam().record_size),
            GetParam().record_count);
}

// One byte past five records counts as a sixth. At the top of the 64-bit range a plain size + 1023
// would wrap to 1022 and give 0 records; the expected count there is the quotient rounded down,
// 2^54 - 1 for 1024-byte records.
INSTANTIATE_TEST_SUITE_P(
    MftMap, RecordCountTest,
    testing::Values(CountCase{5 * 1024, 1024, 5}, CountCase{5 * 1024 + 1, 1024, 6},
                    CountCase{0, 1024, 0}, CountCase{1, 4096, 1},
                    CountCase{~uint64_t{0}, 1024, ~uint64_t{0} / 1024},
                    CountCase{~uint64_t{0} - 1, 1, ~uint64_t{0} - 1},
                    CountCase{~uint64_t{0}, 65536, ~uint64_t{0} / 65536}));

// A volume whose $MFT record 0 lies at cluster `mft_lcn` of the geometry the
// boot sector describes.
struct Volume {
  BootSector boot;
  VolumeImage image{1 << 16};

  // Parsed afresh on each call, so boot fields must be set before put_record0, or the record lands
  // at the old offset. The result is dereferenced unchecked: the fields must describe a valid boot
  // sector.
  NtfsGeometry geometry() const { return *parse_boot_sector(boot.bytes()); }
  void put_record0(const std::vector<uint8_t>& record) {
    image.put(geometry().mft_offset, record);
  }
};

// Record 0 whose data size crosses the first protected slot (bytes 510-511),
// so a wrong fixup gives a wrong size.
std::vector<uint8_t> record0(size_t record_size, uint64_t data_size, std::vector<uint8_t> runs) {
  RecordBuilder b(record_size, 512);
  b.standard_information().file_name(u"$MFT", 5);
  const size_t data_at = 512 - 8 - 48;
  // Zero filler, less its 16-byte header, makes the data attribute start at byte 456. Its data
  // size field, 48 bytes in, then covers bytes 504-511. The attributes before it must end by byte
  // 440, or the unsigned subtraction wraps.
  b.raw_attribute(0x40, std::vector<uint8_t>(data_at - b.next_attribute_offset() - 16, 0));
  b.non_resident_data(data_size, std::move(runs));
  return b.build();
}

TEST(MapMftTest, MapsRecordZero) {
  Volume v;
  v.boot.mft_lcn = 4;
  // The size is one byte more than the 352 clusters hold (1408 records), so a count of 1409 must
  // come from the data size. The second extent lies beyond the image, which shows that mapping
  // does not read the extents.
  v.put_record0(record0(1024, 1441792 + 1, test::encode_runs({{4, 64}, {100, 288}})));
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->extents, (std::vector<MftExtent>{{4, 64}, {100, 288}}));
  EXPECT_EQ(map->data_size, 1441793u);
  EXPECT_EQ(map->record_count, 1409u);
}

TEST(MapMftTest, FourKibibyteSectorsUseTheArrayPer512Bytes) {
  Volume v;
  v.boot.bytes_per_sector = 4096;
  v.boot.sectors_per_cluster = 1;
  v.boot.clusters_per_record = 0xF4;  // 4096-byte records
  v.boot.mft_lcn = 2;
  // The size's two high bytes, 0x0B and 0x0A, lie at 510-511. A fixup that stepped by the
  // 4096-byte sector would leave the update sequence number there.
  v.put_record0(record0(4096, 0x0A0B0C0D0E0F1011, test::encode_runs({{2, 16}})));
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->data_size, 0x0A0B0C0D0E0F1011u);
}

TEST(MapMftTest, FewRecordsAreCountedNotRefused) {
  Volume v;
  v.put_record0(record0(1024, 5 * 1024, test::encode_runs({{4, 2}})));
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->record_count, 5u);
  EXPECT_LT(map->record_count, kMinRecordCount);
}

TEST(MapMftTest, FixupErrorIsPassedOn) {
  Volume v;
  auto r = record0(1024, 4096, test::encode_runs({{4, 2}}));
  // Changed after build(), so that only the count in the header is wrong.
  r[6] = 0;  // array count 0
  r[7] = 0;
  v.put_record0(r);
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(map.error().message, "invalid update sequence array");
}

TEST(MapMftTest, MissingDataAttributeIsReported) {
  Volume v;
  // The data attribute is there but resident, so it has no runs to map.
  v.put_record0(RecordBuilder().file_name(u"$MFT").resident_data(10).build());
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message, "$MFT unnamed non-resident data attribute not found");
}

TEST(MapMftTest, RecordZeroPastTheVolumeEndFailsToFill) {
  Volume v;
  v.boot.mft_lcn = 16;  // offset 65536: the image ends there
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(map.error().message, "failed to fill whole buffer");
}

TEST(MapMftTest, RecordZeroIsNotCheckedForSignatureOrUse) {
  Volume v;
  auto r = RecordBuilder().in_use(false).non_resident_data(8192, test::encode_runs({{4, 2}})).build();
  r[0] = 'B', r[1] = 'A', r[2] = 'A', r[3] = 'D';
  v.put_record0(r);
  VolumeReader reader = v.image.reader();
  auto map = map_mft(reader, v.geometry());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->record_count, 8u);
}

// On 512-byte clusters a 1024-byte record can begin in the last cluster of
// one extent and end in the first of the next: its second half comes from
// there, not from the cluster that follows the first extent on the volume.
TEST(ReadThroughExtents, ARecordAcrossTwoExtentsTakesEachHalfFromItsOwn) {
  constexpr uint64_t kCluster = 512;
  const std::vector<MftExtent> extents = {{4, 3}, {20, 5}};  // record 1: clusters 6 and 20
  VolumeImage image(64 * kCluster);
  image.put(6 * kCluster, std::vector<uint8_t>(kCluster, 0xAA));
  image.put(7 * kCluster, std::vector<uint8_t>(kCluster, 0xBB));  // after the first extent
  image.put(20 * kCluster, std::vector<uint8_t>(kCluster, 0xCC));
  VolumeReader reader = image.reader();
  std::vector<uint8_t> record(1024);
  // The range starts at byte 1024 of the extents' joined data. The first extent holds 1536 bytes,
  // so 512 come from cluster 6 and the other 512 from cluster 20; any 0xBB would mean the read ran
  // on past the first extent.
  auto read = read_through_extents(reader, extents, kCluster, 1024, record);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(*read);
  std::vector<uint8_t> want(1024, 0xCC);
  std::fill_n(want.begin(), kCluster, uint8_t{0xAA});
  EXPECT_EQ(record, want);
}

}  // namespace
}  // namespace qm
