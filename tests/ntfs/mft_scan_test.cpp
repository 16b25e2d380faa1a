#include "ntfs/mft_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "ntfs/volume_index.h"
#include "ntfs/volume_reader.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::kDos;
using test::kWin32;
using test::RecordBuilder;
using test::VolumeImage;

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kRecord = 1024;

NtfsGeometry geometry() { return test::small_volume_geometry(); }

std::u16string u16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::vector<uint8_t> named(uint64_t number, uint64_t size = 0) {
  RecordBuilder b;
  b.file_name(u16(std::string("r").append(std::to_string(number))), 5);
  if (size) b.non_resident_data(size);
  return b.build();
}

// Writes `record` into slot `slot` of the extent that starts at cluster `lcn`.
void put_slot(VolumeImage& image, int64_t lcn, uint64_t slot, const std::vector<uint8_t>& record) {
  image.put(static_cast<uint64_t>(lcn) * kCluster + slot * kRecord, record);
}

Result<FileTable> build(const VolumeImage& image, const MftMap& map, MemoryDeviceLog* log = nullptr,
                        MemoryDeviceFaults faults = {}) {
  VolumeReader reader = image.reader(log, faults);
  return build_file_table(reader, geometry(), map);
}

// ---- reading and numbering -----------------------------------------------

TEST(BuildFileTableTest, NoExtentsGivesOnlyTheRoot) {
  VolumeImage image(kCluster);
  MftMap map{{}, 64 * kRecord, 64};
  auto table = build(image, map);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 64u);
  for (uint64_t r = 0; r < 64; ++r) EXPECT_EQ(table->at(r).present, r == kRootRecord) << r;
  EXPECT_TRUE(table->at(kRootRecord).is_directory);
  EXPECT_EQ(table->at(kRootRecord).parent, kRootRecord);
  EXPECT_EQ(table->name(kRootRecord), "");
}

TEST(BuildFileTableTest, RecordsAreNumberedByTheirPositionAcrossExtents) {
  VolumeImage image(0);
  const std::vector<std::pair<int64_t, uint64_t>> where = {  // (lcn, slot) of record r
      {10, 0}, {10, 7}, {10, 255}, {200, 0}, {200, 1}, {200, 1151}};
  const std::vector<uint64_t> numbers = {0, 7, 255, 256, 257, 1407};
  for (size_t i = 0; i < numbers.size(); ++i) {
    put_slot(image, where[i].first, where[i].second, named(numbers[i], 1000 + numbers[i]));
  }
  image.put(200 * kCluster + 288 * kCluster, std::vector<uint8_t>(1, 0));  // volume end
  MftMap map{{{10, 64}, {200, 288}}, 1408 * kRecord, 1408};
  auto table = build(image, map);
  ASSERT_TRUE(table) << table->size();
  for (uint64_t n : numbers) {
    EXPECT_TRUE(table->at(n).present) << n;
    EXPECT_EQ(table->name(n), std::string("r").append(std::to_string(n)));
    EXPECT_EQ(table->at(n).file_size, 1000 + n);
  }
  EXPECT_FALSE(table->at(1).present);
  EXPECT_FALSE(table->at(1406).present);
}

TEST(BuildFileTableTest, LongExtentIsReadInChunksWithoutLosingNumbers) {
  const uint64_t records = 20000;  // 16384 + 3616
  VolumeImage image(kCluster + records * kRecord);
  for (uint64_t n : {uint64_t{6}, uint64_t{16383}, uint64_t{16384}, uint64_t{19999}}) {
    put_slot(image, 1, n, named(n));
  }
  MftMap map{{{1, records * kRecord / kCluster}}, records * kRecord, records};
  VolumeReader reader = image.reader();
  auto table = build_file_table(reader, geometry(), map);
  ASSERT_TRUE(table);
  for (uint64_t n : {uint64_t{6}, uint64_t{16383}, uint64_t{16384}, uint64_t{19999}}) {
    EXPECT_EQ(table->name(n), std::string("r").append(std::to_string(n))) << n;
  }
  EXPECT_EQ(reader.position(), kCluster + records * kRecord);  // read to the last record
  EXPECT_EQ(table->stored_count(), records);
}

// Records every report of the walk.
struct ProgressLog final : MftProgressObserver {
  void mft_progress(const MftProgress& progress) override { reports.push_back(progress); }
  std::vector<MftProgress> reports;
};

TEST(BuildFileTableTest, ProgressIsReportedAfterEveryChunkOfTheExtentsThatAreRead) {
  // Clusters of one and a half records: a long extent of 20001 whole records
  // read in two chunks, an extent that is not read, and one of 7.5 records
  // whose half record is read but, with nothing after it, never completed and
  // not counted as a record. The last extent lies past the
  // record count: it is read, and reported, all the same. The table and the
  // export's index read through the same walk and report alike.
  NtfsGeometry odd = geometry();
  odd.cluster_size = 1536;
  VolumeImage image(14005 * odd.cluster_size);
  MftMap map{{{1, 13334}, {-8, 2}, {14000, 5}}, 0, 20000};
  ProgressLog table_log;
  ProgressLog index_log;
  VolumeReader table_reader = image.reader();
  ASSERT_TRUE(build_file_table(table_reader, odd, map, 0, &table_log));
  VolumeReader index_reader = image.reader();
  ASSERT_TRUE(build_volume_index(index_reader, odd, map, &index_log));

  const uint64_t total = 20001 * kRecord + 5 * odd.cluster_size;
  const std::vector<uint64_t> records_done = {16384, 20001, 20008};
  const std::vector<uint64_t> bytes_done = {16384 * kRecord, 20001 * kRecord, total};
  for (const ProgressLog* log : {&table_log, &index_log}) {
    ASSERT_EQ(log->reports.size(), records_done.size());
    for (size_t i = 0; i < records_done.size(); ++i) {
      EXPECT_EQ(log->reports[i].records_done, records_done[i]) << i;
      EXPECT_EQ(log->reports[i].bytes_done, bytes_done[i]) << i;
      EXPECT_EQ(log->reports[i].bytes_total, total) << i;
    }
  }
}

TEST(BuildFileTableTest, NegativeExtentIsSkippedButKeepsItsNumbers) {
  VolumeImage image(64 * kCluster);
  put_slot(image, 10, 1, named(1));
  put_slot(image, 20, 1, named(13));
  // Garbage where a naive reader would look for the negative extent.
  put_slot(image, 0, 1, named(999));
  MemoryDeviceLog log;
  MftMap map{{{10, 1}, {-8, 2}, {20, 1}}, 16 * kRecord, 16};
  auto table = build(image, map, &log);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->name(1), "r1");
  EXPECT_EQ(table->name(13), "r13");
  for (uint64_t r = 4; r < 12; ++r) EXPECT_EQ(table->at(r).present, r == kRootRecord) << r;
}

TEST(BuildFileTableTest, ExtentAtClusterZeroIsRead) {
  // A run whose offset field is absent starts at cluster 0.
  VolumeImage image(4 * kCluster);
  put_slot(image, 0, 7, named(7));
  MftMap map{{{0, 4}}, 16 * kRecord, 16};
  auto table = build(image, map);
  ASSERT_TRUE(table) << error_text(table.error());
  EXPECT_EQ(table->name(7), "r7");
}

TEST(BuildFileTableTest, HalfRecordAtTheEndOfTheLastExtentYieldsNothing) {
  // 512-byte clusters: an extent of three holds one record and half of the
  // next, and the volume ends with it.
  NtfsGeometry g = geometry();
  g.sectors_per_cluster = 1;
  g.cluster_size = 512;
  VolumeImage image(5 * 512);
  image.put(2 * 512, named(0));
  image.put(3 * 512, named(1));  // its second half is not there
  MftMap map{{{2, 3}}, 3 * 512, 2};
  VolumeReader reader = image.reader();
  auto table = build_file_table(reader, g, map);
  ASSERT_TRUE(table) << error_text(table.error());
  EXPECT_EQ(table->name(0), "r0");
  EXPECT_FALSE(table->at(1).present);
}

// ---- records that span extents ---------------------------------------------

// Clusters smaller than records: extents of `clusters` each, laid out on the
// volume in reverse order with a free cluster between them, hold records
// 0 to `records` - 1 back to back in the $MFT's data. Every record comes out
// under its own number, from the table and from the export's index alike,
// however many extents it spans.
struct SpanCase {
  const char* name;
  uint64_t cluster_size;
  uint64_t record_size;
  std::vector<uint64_t> clusters;  // of each extent, in $MFT order
  uint64_t records;
  uint64_t most_pieces;  // the most extents one record spans
};

class RecordsAcrossExtents : public testing::TestWithParam<SpanCase> {};

TEST_P(RecordsAcrossExtents, EveryRecordKeepsItsNumber) {
  const SpanCase& c = GetParam();
  NtfsGeometry g = geometry();
  g.cluster_size = c.cluster_size;
  g.sectors_per_cluster = static_cast<uint32_t>(c.cluster_size / 512);
  g.record_size = c.record_size;

  uint64_t total_clusters = 0;
  for (uint64_t n : c.clusters) total_clusters += n + 1;
  MftMap map;
  uint64_t next_lcn = total_clusters + 4;  // extents placed downwards
  for (uint64_t n : c.clusters) {
    next_lcn -= n + 1;
    map.extents.push_back(MftExtent{static_cast<int64_t>(next_lcn), n});
  }
  map.data_size = c.records * c.record_size;
  map.record_count = c.records;

  // The records' bytes, scattered over the extents as the $MFT's data.
  ASSERT_LE((total_clusters + 8) * c.cluster_size, VolumeReader::kWindowSize);
  VolumeImage image(VolumeReader::kWindowSize);
  uint64_t most_pieces = 0;
  for (uint64_t r = 0; r < c.records; ++r) {
    RecordBuilder b(c.record_size);
    const std::vector<uint8_t> bytes = b.file_name(u16(std::string("r").append(std::to_string(r))), 5)
                                           .non_resident_data(1000 + r)
                                           .build();
    uint64_t logical = 0;
    uint64_t pieces = 0;
    for (const MftExtent& x : map.extents) {
      const uint64_t length = x.clusters * c.cluster_size;
      const uint64_t from = std::max(logical, r * c.record_size);
      const uint64_t to = std::min(logical + length, (r + 1) * c.record_size);
      if (from < to) {
        image.put(static_cast<uint64_t>(x.lcn) * c.cluster_size + (from - logical),
                  std::span(bytes).subspan(from - r * c.record_size, to - from));
        ++pieces;
      }
      logical += length;
    }
    most_pieces = std::max(most_pieces, pieces);
  }
  ASSERT_EQ(most_pieces, c.most_pieces) << "the layout is not what the case says";

  MemoryDeviceLog log;
  VolumeReader table_reader = image.reader(&log);
  auto table = build_file_table(table_reader, g, map);
  ASSERT_TRUE(table) << error_text(table.error());
  VolumeReader index_reader = image.reader();
  auto index = build_volume_index(index_reader, g, map);
  ASSERT_TRUE(index) << error_text(index.error());
  for (uint64_t r = 0; r < c.records; ++r) {
    if (r == kRootRecord) continue;
    SCOPED_TRACE("record " + std::to_string(r));
    ASSERT_TRUE(table->at(r).present);
    EXPECT_EQ(table->name(r), std::string("r").append(std::to_string(r)));
    EXPECT_EQ(table->at(r).file_size, 1000 + r);
    ASSERT_LT(r, index->size());
    EXPECT_TRUE(index->entry(r).present);
    EXPECT_EQ(index->entry(r).asize, 1000 + r);
  }
  // The device is read once, in one 1 MiB window, whatever the pieces.
  EXPECT_EQ(log.read_offsets, std::vector<uint64_t>{0});
  EXPECT_EQ(log.read_sizes, std::vector<uint64_t>{VolumeReader::kWindowSize});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordsAcrossExtents,
    testing::Values(
        // Odd extents of 512-byte clusters: every other boundary cuts a
        // 1024-byte record in two.
        SpanCase{"TwoPieces", 512, 1024, {511, 33, 3, 1, 97, 15}, 330, 2},
        // 4096-byte records over 512-byte clusters: one record over the end
        // of one extent, a whole short one and the start of the next.
        SpanCase{"ThreePieces", 512, 4096, {9, 2, 13, 3, 5}, 4, 3},
        // Extents of one cluster each: every record is eight pieces.
        SpanCase{"EightPieces", 512, 4096, std::vector<uint64_t>(64, 1), 8, 8},
        // Clusters that hold whole records: nothing spans.
        SpanCase{"WholeRecords", 4096, 1024, {3, 1, 5}, 36, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildFileTableTest, RecordWhosePiecesAreNotAllReadYieldsNothing) {
  // 512-byte clusters, 1024-byte records: record 1 starts in the first
  // extent and ends in the second, which is not read (a negative cluster)
  // and holds the start of record 2; the third extent ends record 2 and
  // holds record 3 at its true number.
  NtfsGeometry g = geometry();
  g.sectors_per_cluster = 1;
  g.cluster_size = 512;
  VolumeImage image(64 * 512);
  image.put(10 * 512, named(0));
  const std::vector<uint8_t> one = named(1);
  image.put(12 * 512, std::span(one).first(512));
  // Where a reader that glued the third extent onto record 1 would look.
  image.put(20 * 512, std::span(one).subspan(512));
  image.put(21 * 512, named(3));
  MftMap map{{{10, 3}, {-8, 2}, {20, 3}}, 8 * 512, 4};
  VolumeReader reader = image.reader();
  auto table = build_file_table(reader, g, map);
  ASSERT_TRUE(table) << error_text(table.error());
  EXPECT_EQ(table->name(0), "r0");
  EXPECT_FALSE(table->at(1).present);
  EXPECT_FALSE(table->at(2).present);
  EXPECT_EQ(table->name(3), "r3");
}

TEST(BuildFileTableTest, SlotsPastTheRecordCountAreReadButNotDecoded) {
  VolumeImage image(0);
  for (uint64_t n = 0; n < 16; ++n) put_slot(image, 3, n, named(n));
  MftMap map{{{3, 4}}, 10 * kRecord, 10};
  MemoryDeviceLog log;
  VolumeReader reader = image.reader(&log);
  auto table = build_file_table(reader, geometry(), map);
  ASSERT_TRUE(table);
  EXPECT_EQ(reader.position(), 7 * kCluster);  // all 16 slots were read
  EXPECT_TRUE(table->at(9).present);
  for (uint64_t r = 10; r < 16; ++r) EXPECT_FALSE(table->at(r).present) << r;
  EXPECT_LE(table->stored_count(), 10u);
}

TEST(BuildFileTableTest, ReadErrorInTrailingSlotsStillEndsTheScan) {
  // Slots 0-3 lie in the first 1 MiB window, slots 4-11 in the second.
  VolumeImage image(2 << 20);
  MftMap map{{{255, 3}}, 6 * kRecord, 6};
  MemoryDeviceFaults faults;
  faults.fail_at = 255 * kCluster + 8 * kRecord;
  faults.fail_code = 23;
  auto table = build(image, map, nullptr, faults);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind, ErrorKind::Os);
  EXPECT_EQ(table.error().os_code, 23);
}

TEST(BuildFileTableTest, ReadErrorInTheThirdChunkEndsTheScan) {
  const uint64_t records = 2 * kRecordsPerChunk + 100;
  VolumeImage image(kCluster + records * kRecord);
  put_slot(image, 1, 6, named(6));
  MftMap map{{{1, records * kRecord / kCluster}}, records * kRecord, records};
  MemoryDeviceFaults faults;
  faults.fail_at = kCluster + (2 * kRecordsPerChunk + 10) * kRecord;
  faults.fail_code = 1117;
  auto table = build(image, map, nullptr, faults);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().os_code, 1117);
}

TEST(BuildFileTableTest, ExtentPastTheVolumeEndFailsToFill) {
  VolumeImage image(16 * kCluster);
  MftMap map{{{12, 8}}, 32 * kRecord, 32};
  auto table = build(image, map);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(table.error().message, "failed to fill whole buffer");
}

TEST(BuildFileTableTest, ExtentOffsetBeyondSixtyFourBitsFailsToFill) {
  VolumeImage image(16 * kCluster);
  MftMap map{{{int64_t{1} << 62, 1}}, 4 * kRecord, 4 + 2};
  auto table = build(image, map);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(table.error().message, "failed to fill whole buffer");
}

TEST(BuildFileTableTest, ExtentTooShortForARecordIsPassedOverWhateverItsCluster) {
  VolumeImage image(0);
  for (uint64_t n = 0; n < 8; ++n) put_slot(image, 2, n, named(n));
  // A run of no clusters at a cluster whose byte offset overflows comes first.
  MftMap map{{{int64_t{1} << 62, 0}, {2, 2}}, 8 * kRecord, 8};
  auto table = build(image, map);
  ASSERT_TRUE(table) << error_text(table.error());
  EXPECT_EQ(table->name(7), "r7");
}

// `record` protected for sectors of `stride` bytes instead of the builder's
// 512: slot k of its three-entry update sequence array now guards the bytes
// at k * stride - 2.
std::vector<uint8_t> protected_for_stride(std::vector<uint8_t> record, size_t stride) {
  constexpr size_t kArray = 0x30;
  for (size_t k = 1; k <= 2; ++k) {  // the builder's protection undone
    record[k * 512 - 2] = record[kArray + 2 * k];
    record[k * 512 - 1] = record[kArray + 2 * k + 1];
  }
  for (size_t k = 1; k <= 2; ++k) {
    const size_t slot = k * stride - 2;
    record[kArray + 2 * k] = record[slot];
    record[kArray + 2 * k + 1] = record[slot + 1];
    record[slot] = record[kArray];
    record[slot + 1] = record[kArray + 1];
  }
  return record;
}

TEST(BuildFileTableTest, FlagsUnderTheUpdateSequenceAreJudgedAfterTheFixup) {
  // Sectors of 12 or 24 bytes put the flags byte (22) under a slot: what is
  // stored there is the update sequence number, whose low bit is clear here.
  for (uint16_t sector : {uint16_t{12}, uint16_t{24}}) {
    const std::vector<uint8_t> record = protected_for_stride(
        RecordBuilder().update_sequence_number(0x0202).file_name(u"r7", 5).build(), sector);
    ASSERT_EQ(record[22], 0x02) << sector;
    VolumeImage image(64 * kCluster);
    put_slot(image, 2, 7, record);
    NtfsGeometry g = geometry();
    g.bytes_per_sector = sector;
    MftMap map{{{2, 4}}, 16 * kRecord, 16};
    VolumeReader reader = image.reader();
    auto table = build_file_table(reader, g, map);
    ASSERT_TRUE(table) << sector;
    EXPECT_TRUE(table->at(7).present) << sector;
    EXPECT_EQ(table->name(7), "r7") << sector;
  }
}

TEST(BuildFileTableTest, HugeClaimedRecordCountTakesMemoryOnlyForRecordsRead) {
  VolumeImage image(0);
  for (uint64_t n = 0; n < 16; ++n) put_slot(image, 2, n, named(n));
  const uint64_t claimed = uint64_t{1} << 40;
  MftMap map{{{2, 4}}, claimed * kRecord, claimed};
  auto table = build(image, map);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), claimed);
  EXPECT_LE(table->stored_count(), 16u);
  EXPECT_EQ(table->name(15), "r15");
  EXPECT_FALSE(table->at(claimed - 1).present);
}

TEST(BuildFileTableTest, RootIsMarkedWhateverItsRecordHeld) {
  for (bool in_use : {true, false}) {
    VolumeImage image(64 * kCluster);
    put_slot(image, 2, 5, RecordBuilder().in_use(in_use).file_name(u".", 5).build());
    MftMap map{{{2, 4}}, 16 * kRecord, 16};
    auto table = build(image, map);
    ASSERT_TRUE(table);
    const FileTableEntry& root = table->at(kRootRecord);
    EXPECT_TRUE(root.present);
    EXPECT_TRUE(root.is_directory);
    EXPECT_EQ(root.parent, kRootRecord);
    EXPECT_EQ(table->name(kRootRecord), in_use ? "." : "");
  }
}

TEST(BuildFileTableTest, FoldsRecordsReadFromTheVolume) {
  VolumeImage image(64 * kCluster);
  // 20: a file whose names and data all moved to extension records 21 and 22.
  put_slot(image, 2, 20, RecordBuilder().standard_information().raw_attribute(0x20, std::vector<uint8_t>(32, 0)).build());
  put_slot(image, 2, 21, RecordBuilder().base_record(20).file_name(u"MOVIE~1.MKV", 30, kDos).non_resident_data(7000000000).build());
  put_slot(image, 2, 22, RecordBuilder().base_record(20).file_name(u"movie.mkv", 31, kWin32).build());
  // 23: an extension whose base 24 was deleted.
  put_slot(image, 2, 23, RecordBuilder().base_record(24).non_resident_data(5000).build());
  put_slot(image, 2, 24, RecordBuilder().in_use(false).file_name(u"gone").build());
  MftMap map{{{2, 8}}, 32 * kRecord, 32};
  auto table = build(image, map);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->at(20).present);
  EXPECT_EQ(table->name(20), "movie.mkv");
  EXPECT_EQ(table->at(20).parent, 31u);
  EXPECT_EQ(table->at(20).file_size, 7000000000u);
  EXPECT_FALSE(table->at(21).present);
  EXPECT_TRUE(table->at(22).present);  // a name and no size: stays
  EXPECT_FALSE(table->at(23).present);
  EXPECT_FALSE(table->at(24).present);
}

}  // namespace
}  // namespace qm
