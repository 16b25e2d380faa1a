#include "ntfs/file_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(BuildFileTableTest, HalfRecordAtTheEndOfAnExtentIsNotRead) {
  // 512-byte clusters: an extent of three holds one record and half of the
  // next, and the volume ends with it.
  NtfsGeometry g = geometry();
  g.sectors_per_cluster = 1;
  g.cluster_size = 512;
  VolumeImage image(5 * 512);
  image.put(2 * 512, named(0));
  MftMap map{{{2, 3}}, 3 * 512, 1};
  VolumeReader reader = image.reader();
  auto table = build_file_table(reader, g, map);
  ASSERT_TRUE(table) << error_text(table.error());
  EXPECT_EQ(table->name(0), "r0");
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

TEST(FileTableTest, NamelessBaseTakesTheReparseMarkOfItsChosenName) {
  FileTable table(64);
  DecodedRecord base;
  base.parent = kNoParent;
  table.store(12, base);
  DecodedRecord extension;
  extension.name = "link";
  extension.parent = 5;
  extension.base_record = 12;
  extension.name_namespace = kWin32;
  extension.is_reparse = true;
  table.store(13, extension);
  finish_file_table(table);
  EXPECT_TRUE(table.at(12).present);
  EXPECT_EQ(table.name(12), "link");
  EXPECT_TRUE(table.at(12).is_reparse);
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

// ---- the fold ------------------------------------------------------------

struct Stored {
  uint64_t record;
  std::string name;
  uint64_t parent;
  uint64_t base;
  uint64_t size;
  uint8_t name_namespace = kWin32;
};

struct Expected {
  uint64_t record;
  bool present;
  uint64_t size;
  std::string name;
  uint64_t parent;
};

struct FoldCase {
  const char* what;
  uint64_t record_count;
  std::vector<Stored> stored;
  std::vector<Expected> expected;
};

class FoldTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, FoldsExtensionRecordsIntoTheirBase) {
  const FoldCase& c = GetParam();
  FileTable table(c.record_count);
  for (const Stored& s : c.stored) {
    DecodedRecord d;
    d.name = s.name;
    d.parent = s.parent;
    d.base_record = s.base;
    d.file_size = s.size;
    d.name_namespace = s.name_namespace;
    table.store(s.record, d);
  }
  finish_file_table(table);
  for (const Expected& e : c.expected) {
    const FileTableEntry& entry = table.at(e.record);
    EXPECT_EQ(entry.present, e.present) << e.record;
    EXPECT_EQ(entry.file_size, e.size) << e.record;
    EXPECT_EQ(table.name(e.record), e.name) << e.record;
    EXPECT_EQ(entry.parent, e.parent) << e.record;
  }
  for (uint64_t r = 0; r < table.stored_count(); ++r) {
    const FileTableEntry& entry = table.at(r);
    if (!entry.present) continue;
    EXPECT_FALSE(entry.base_record != 0 && entry.file_size != 0) << r;
    EXPECT_NE(entry.parent, kNoParent) << r;
  }
}

constexpr uint64_t kNone = kNoParent;

INSTANTIATE_TEST_SUITE_P(
    FileTable, FoldTest,
    testing::Values(
        FoldCase{"extension_size_grows_base", 64,
                 {{12, "big.iso", 5, 0, 4096}, {13, "", kNone, 12, 1000000}},
                 {{12, true, 1000000, "big.iso", 5}, {13, false, 0, "", kNone}}},
        FoldCase{"larger_base_size_kept", 64,
                 {{12, "big.iso", 5, 0, 9000}, {13, "", kNone, 12, 100}},
                 {{12, true, 9000, "big.iso", 5}}},
        FoldCase{"largest_of_several", 64,
                 {{12, "big.iso", 5, 0, 1}, {13, "", kNone, 12, 300}, {14, "", kNone, 12, 200}},
                 {{12, true, 300, "big.iso", 5}, {14, false, 0, "", kNone}}},
        FoldCase{"deleted_base_loses_the_size", 64,
                 {{13, "", kNone, 12, 1000000}},
                 {{12, false, 0, "", 0}, {13, false, 0, "", kNone}}},
        FoldCase{"self_base", 64,
                 {{13, "self", 7, 13, 1000000}},
                 {{13, false, 0, "self", 7}}},
        FoldCase{"base_past_the_count", 64,
                 {{13, "", kNone, 64, 1000000}, {63, "x", 5, 0, 1}},
                 {{13, false, 0, "", kNone}, {63, true, 1, "x", 5}}},
        FoldCase{"sizes_are_collected_before_applied", 64,
                 {{20, "", kNone, 30, 700}, {30, "mid", 5, 40, 100}, {40, "end", 5, 0, 10}},
                 {{30, false, 0, "mid", 5}, {40, true, 100, "end", 5}}},
        FoldCase{"extension_never_grows_another_extension", 64,
                 {{12, "a", 5, 0, 10}, {13, "b", 8, 12, 0}, {14, "", kNone, 13, 5000}},
                 {{12, true, 10, "a", 5}, {13, true, 0, "b", 8}, {14, false, 0, "", kNone}}},
        FoldCase{"named_extension_without_size_stays", 64,
                 {{12, "a", 5, 0, 10}, {13, "b", 8, 12, 0}},
                 {{12, true, 10, "a", 5}, {13, true, 0, "b", 8}}},
        FoldCase{"nameless_base_takes_extension_name_and_size", 64,
                 {{12, "", kNone, 0, 0}, {13, "movie.mkv", 40, 12, 5000000000}},
                 {{12, true, 5000000000, "movie.mkv", 40}, {13, false, 0, "movie.mkv", 40}}},
        FoldCase{"best_extension_name_by_priority", 64,
                 {{12, "", kNone, 0, 0},
                  {13, "MOVIE~1.MKV", 40, 12, 0, kDos},
                  {14, "movie.mkv", 41, 12, 0, kWin32}},
                 {{12, true, 0, "movie.mkv", 41}}},
        FoldCase{"extension_name_tie_goes_to_lowest_record", 64,
                 {{12, "", kNone, 0, 0}, {13, "first", 40, 12, 0}, {14, "second", 41, 12, 0}},
                 {{12, true, 0, "first", 40}}},
        FoldCase{"own_name_is_kept", 64,
                 {{12, "own", 5, 0, 0}, {13, "other", 40, 12, 0}},
                 {{12, true, 0, "own", 5}}},
        FoldCase{"own_empty_name_is_kept", 64,
                 {{12, "", 9, 0, 0}, {13, "other", 40, 12, 0}},
                 {{12, true, 0, "", 9}}},
        FoldCase{"nameless_base_without_names_is_dropped", 64,
                 {{12, "", kNone, 0, 0}, {13, "", kNone, 12, 800}},
                 {{12, false, 800, "", kNone}, {13, false, 0, "", kNone}}},
        FoldCase{"root_kept_and_marked", 64,
                 {{5, "", 5, 0, 0}},
                 {{5, true, 0, "", 5}}},
        FoldCase{"fresh_root_marked", 6, {}, {{5, true, 0, "", 5}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FileTableTest, EntriesBeyondTheStoredPartAreFresh) {
  FileTable table(1000);
  DecodedRecord d;
  d.name = "x";
  d.parent = 5;
  table.store(3, d);
  EXPECT_EQ(table.stored_count(), 4u);
  EXPECT_FALSE(table.at(999).present);
  EXPECT_FALSE(table.at(5000).present);
  EXPECT_EQ(table.name(999), "");
  table.store(1000, d);  // outside the table: ignored
  EXPECT_EQ(table.stored_count(), 4u);
}

TEST(FileTableTest, StoringAgainReplacesTheEntry) {
  FileTable table(10);
  DecodedRecord d;
  d.name = "first";
  d.parent = 5;
  d.file_size = 7;
  table.store(3, d);
  d.name = "second";
  d.file_size = 0;
  d.is_directory = true;
  table.store(3, d);
  EXPECT_EQ(table.name(3), "second");
  EXPECT_EQ(table.at(3).file_size, 0u);
  EXPECT_TRUE(table.at(3).is_directory);
}

// ---- paged storage -------------------------------------------------------

TEST(FileTableTest, PagesHoldTheirEntriesWhateverTheOrderOfStoring) {
  constexpr uint64_t kPage = FileTable::kPageEntries;
  const uint64_t records[] = {kPage * 7 + 3, kPage - 1, kPage, 2, kPage * 3};
  FileTable table(kPage * 8);
  for (uint64_t r : records) {
    DecodedRecord d;
    d.name = std::string("n").append(std::to_string(r));
    d.parent = r + 1;
    d.file_size = r * 10;
    table.store(r, d);
  }
  EXPECT_EQ(table.stored_count(), kPage * 7 + 4);
  for (uint64_t r : records) {
    EXPECT_TRUE(table.at(r).present) << r;
    EXPECT_EQ(table.name(r), std::string("n").append(std::to_string(r))) << r;
    EXPECT_EQ(table.at(r).parent, r + 1) << r;
    EXPECT_EQ(table.at(r).file_size, r * 10) << r;
  }
  // Neighbours in allocated pages and records of pages never allocated.
  for (uint64_t r : {uint64_t{0}, uint64_t{3}, kPage + 1, kPage * 2 + 5, kPage * 7 + 2}) {
    EXPECT_FALSE(table.at(r).present) << r;
    EXPECT_EQ(table.name(r), "") << r;
  }

  // The walk visits the allocated pages in record order, skipping the others.
  std::vector<uint64_t> present;
  uint64_t visited = 0;
  uint64_t last = 0;
  bool ascending = true;
  table.for_each_stored([&](uint64_t r, const FileTableEntry& entry) {
    ascending = ascending && (visited == 0 || r > last);
    last = r;
    ++visited;
    if (entry.present) present.push_back(r);
  });
  EXPECT_TRUE(ascending);
  EXPECT_EQ(present, (std::vector<uint64_t>{2, kPage - 1, kPage, kPage * 3, kPage * 7 + 3}));
  EXPECT_EQ(visited, 3 * kPage + 4);  // pages 0, 1 and 3 whole, page 7 up to its last record
}

TEST(FileTableTest, NamesFillBlocksWithoutSpanningThem) {
  // Enough names of odd lengths to fill several blocks of the arena.
  FileTable table(40000);
  auto name_of = [](uint64_t r) { return std::string(100 + r % 157, static_cast<char>('a' + r % 26)); };
  uint64_t bytes = 0;
  for (uint64_t r = 0; bytes < 3 * FileTable::kNameBlockBytes; ++r) {
    table.set_name(r, name_of(r));
    bytes += name_of(r).size();
  }
  for (uint64_t r = 0; r < table.stored_count(); ++r) ASSERT_EQ(table.name(r), name_of(r)) << r;
  // The longest name an entry can hold, and a longer one cut to it.
  table.set_name(1, std::string(0xFFFF, 'x'));
  table.set_name(2, std::string(0x10005, 'y'));
  EXPECT_EQ(table.name(1), std::string(0xFFFF, 'x'));
  EXPECT_EQ(table.name(2), std::string(0xFFFF, 'y'));
  EXPECT_EQ(table.name(3), name_of(3));
}

}  // namespace
}  // namespace qm
