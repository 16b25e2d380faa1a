#include "ntfs/volume_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_builder.h"

namespace qm {
namespace {

using test::kDos;
using test::kPosix;
using test::kWin32;
using test::RecordBuilder;

const std::vector<uint8_t> kTwoClusters = {0x11, 0x02, 0x20, 0x00};

void store(VolumeIndex& index, uint64_t record, RecordBuilder builder) {
  std::vector<uint8_t> bytes = builder.build();
  ExportRecord decoded;
  ASSERT_TRUE(decode_export_record(bytes, record, 512, decoded));
  index.store(record, decoded, bytes, 4096);
}

struct Link {
  uint64_t record;
  uint64_t parent;
  std::string name;
  bool operator==(const Link&) const = default;
};

std::vector<Link> links_of(const VolumeIndex& index) {
  std::vector<Link> links;
  for (uint64_t i = 0; i < index.link_count(); ++i) {
    const VolumeLink& link = index.link(i);
    links.push_back({link.record, link.parent, std::string(index.name(link))});
  }
  return links;
}

TEST(VolumeIndex, ExtensionRecordsFoldIntoTheirBase) {
  VolumeIndex index;
  store(index, 5, RecordBuilder().directory(true).file_name(u".", 5));
  store(index, 40, RecordBuilder().standard_information(116444736000000000 + 70000000)
                       .resident_data(0, u"named"));
  // The first piece, with the length, and a hard link live in extension records.
  store(index, 41, RecordBuilder().base_record(40).file_name(u"big.bin", 5).non_resident(
                       0x80, 1000000, kTwoClusters));
  store(index, 42, RecordBuilder().base_record(40).file_name(u"other.bin", 5, kPosix)
                       .non_resident(0x80, 0, kTwoClusters, u"", 2).reparse_point());
  // Extension records of no base, of a record not in use, of an extension.
  store(index, 43, RecordBuilder().base_record(99).file_name(u"lost", 5));
  store(index, 44, RecordBuilder().base_record(42).file_name(u"chained", 5));
  store(index, 45, RecordBuilder().base_record(45).file_name(u"self", 5));
  index.finish();

  const VolumeEntry& base = index.entry(40);
  EXPECT_TRUE(base.present);
  EXPECT_EQ(base.asize, 1000000u);
  EXPECT_EQ(base.dsize, 4u * 4096);
  EXPECT_EQ(base.mtime, 11644473600u + 7);  // seconds since 1601
  EXPECT_TRUE(base.is_reparse);
  EXPECT_EQ(base.nlink, 2u);
  for (uint64_t extension : {41, 42, 43, 44, 45}) EXPECT_FALSE(index.entry(extension).present);
  EXPECT_EQ(links_of(index), (std::vector<Link>{{40, 5, "big.bin"}, {40, 5, "other.bin"}}));
  EXPECT_TRUE(index.entry(5).present);
  EXPECT_TRUE(index.entry(5).is_directory);
  EXPECT_EQ(index.entry(5).nlink, 0u);  // "." is no link
}

// The first piece of the stream is in the base and again in an extension (a
// damaged or half-moved record): the base's own stays.
TEST(VolumeIndex, DataStartInBaseAndExtensionKeepsTheBasesSize) {
  VolumeIndex index;
  store(index, 40, RecordBuilder().file_name(u"small.txt", 5).resident_data(300));
  store(index, 41, RecordBuilder().base_record(40).non_resident(0x80, 1000000, kTwoClusters));
  index.finish();
  EXPECT_EQ(index.entry(40).asize, 300u);
  EXPECT_EQ(index.entry(40).dsize, 2u * 4096);
}

// More names than the link count holds: the count stops at its top.
TEST(VolumeIndex, LinkCountStopsAtItsCap) {
  constexpr uint64_t kExtensions = 300;
  constexpr int kNamesEach = 7;  // 2100 names in all
  VolumeIndex index;
  store(index, 40, RecordBuilder().file_name(u"many", 5));
  for (uint64_t r = 41; r < 41 + kExtensions; ++r) {
    RecordBuilder extension;
    extension.base_record(40);
    for (int k = 0; k < kNamesEach; ++k) {
      std::u16string name = u"n";
      name.push_back(static_cast<char16_t>(u'a' + k));
      extension.file_name(name, r, kPosix);
    }
    store(index, r, extension);
  }
  index.finish();
  EXPECT_EQ(index.link_count(), 1 + kExtensions * kNamesEach);
  EXPECT_EQ(index.entry(40).nlink, 2047u);
}

// A $REPARSE_POINT whose value is not in the record: no tag to read and no
// mark on the name, but a reparse point all the same.
TEST(VolumeIndex, NonResidentReparsePointWithAnUnmarkedNameIsAReparsePoint) {
  VolumeIndex index;
  store(index, 40, RecordBuilder().directory(true).file_name(u"Cloud", 5).non_resident(
                       0xC0, 4096, kTwoClusters));
  index.finish();
  EXPECT_TRUE(index.entry(40).is_reparse);
}

TEST(VolumeIndex, DosAliasInAnotherRecordOfTheSameFileIsDropped) {
  VolumeIndex index;
  store(index, 40, RecordBuilder().file_name(u"Long Name.txt", 5, kWin32));
  store(index, 41, RecordBuilder().base_record(40).file_name(u"LONGNA~1.TXT", 5, kDos)
                       .file_name(u"ELSEWH~1.TXT", 9, kDos));
  store(index, 50, RecordBuilder().file_name(u"ONLY~1", 5, kDos));
  index.finish();
  EXPECT_EQ(links_of(index), (std::vector<Link>{{40, 5, "Long Name.txt"},
                                                {40, 9, "ELSEWH~1.TXT"},
                                                {50, 5, "ONLY~1"}}));
  EXPECT_EQ(index.entry(40).nlink, 2u);
}

TEST(VolumeIndex, OnlyLinksAndJunctionsAreLeftClosed) {
  VolumeIndex index;
  // A cloud folder marked in its name and by a tag that names no other entry.
  store(index, 40, RecordBuilder().directory(true).file_name(u"OneDrive", 5, kWin32, 0x400)
                       .reparse_point(0x9000001A));
  // A junction's tag in an extension record overrules nothing but the base's
  // guess from its name.
  store(index, 41, RecordBuilder().directory(true).file_name(u"Junction", 5, kWin32, 0x400));
  store(index, 42, RecordBuilder().base_record(41).reparse_point(0xA0000003));
  // A compressed file: its tag in the base, its name marked in an extension.
  store(index, 43, RecordBuilder().resident_data(5).reparse_point(0x80000017));
  store(index, 44, RecordBuilder().base_record(43).file_name(u"small.dll", 5, kWin32, 0x400));
  // A name marked as a reparse point without any attribute to read.
  store(index, 45, RecordBuilder().file_name(u"marked", 5, kWin32, 0x400));
  index.finish();
  EXPECT_FALSE(index.entry(40).is_reparse);
  EXPECT_TRUE(index.entry(41).is_reparse);
  EXPECT_FALSE(index.entry(43).is_reparse);
  EXPECT_TRUE(index.entry(45).is_reparse);
}

TEST(VolumeIndex, ASlotReadTwiceIsWhatItsLastReadGave) {
  VolumeIndex index;
  store(index, 40, RecordBuilder().file_name(u"first", 5).file_name(u"first link", 7, kPosix));
  store(index, 41, RecordBuilder().file_name(u"between", 5));
  store(index, 40, RecordBuilder().file_name(u"again", 5).resident_data(9));
  index.finish();
  EXPECT_EQ(links_of(index), (std::vector<Link>{{41, 5, "between"}, {40, 5, "again"}}));
  EXPECT_EQ(index.entry(40).nlink, 1u);
  EXPECT_EQ(index.entry(40).asize, 9u);
}

TEST(VolumeIndex, RecordsNotInUseAndMissingRootAreNotPresent) {
  VolumeIndex index;
  store(index, 12, RecordBuilder().file_name(u"a", 5));
  index.finish();
  EXPECT_EQ(index.size(), 13u);
  EXPECT_FALSE(index.entry(11).present);
  EXPECT_TRUE(index.entry(5).present);
  EXPECT_TRUE(index.entry(5).is_directory);
  EXPECT_EQ(links_of(index), (std::vector<Link>{{12, 5, "a"}}));
}

// The whole build over a volume in memory: the $MFT read in chunks, each
// slot decoded and stored at its number.
TEST(BuildVolumeIndex, ReadsEverySlotOfTheMft) {
  const NtfsGeometry geometry = test::small_volume_geometry();
  test::VolumeImage image(1 << 20);
  const uint64_t mft_offset = 16 * 4096;
  auto put_record = [&](uint64_t number, RecordBuilder builder) {
    image.put(mft_offset + number * 1024, builder.build());
  };
  put_record(5, RecordBuilder().directory(true).file_name(u".", 5));
  put_record(20, RecordBuilder().directory(true).file_name(u"Data", 5));
  put_record(21, RecordBuilder().file_name(u"Grüße.txt", 20).resident_data(12));
  MftMap map;
  map.extents = {{16, 8}};  // 32 records
  map.record_count = 32;
  VolumeReader reader = image.reader();
  Result<VolumeIndex> index = build_volume_index(reader, geometry, map);
  ASSERT_TRUE(index);
  EXPECT_EQ(links_of(*index), (std::vector<Link>{{20, 5, "Data"}, {21, 20, "Grüße.txt"}}));
  EXPECT_EQ(index->entry(21).asize, 12u);

  map.extents = {{16, 8}, {1000, 8}};  // past the end of the volume
  map.record_count = 64;
  VolumeReader short_reader = image.reader();
  Result<VolumeIndex> failed = build_volume_index(short_reader, geometry, map);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to fill whole buffer");
}

// A reparse point whose value is not resident: its tag is read from the
// value's first cluster, and decides whether the entry stays closed as a
// resident tag does. A cloud placeholder folder keeps its files.
TEST(BuildVolumeIndex, ReadsTheTagOfANonResidentReparseValue) {
  const NtfsGeometry geometry = test::small_volume_geometry();
  test::VolumeImage image(1 << 20);
  const uint64_t mft_offset = 16 * 4096;
  auto put_record = [&](uint64_t number, RecordBuilder builder) {
    image.put(mft_offset + number * 1024, builder.build());
  };
  auto put_tag = [&](uint64_t cluster, uint32_t tag) {
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                                        static_cast<uint8_t>(tag >> 16),
                                        static_cast<uint8_t>(tag >> 24)};
    image.put(cluster * 4096, bytes);
  };
  put_record(5, RecordBuilder().directory(true).file_name(u".", 5));
  // At cluster 0x40 a cloud placeholder's tag, at 0x30 a junction's.
  put_record(20, RecordBuilder().directory(true).file_name(u"OneDrive", 5).non_resident(
                     0xC0, 9000, {0x11, 0x03, 0x40}));
  put_record(21, RecordBuilder().file_name(u"in the cloud.txt", 20).resident_data(5));
  put_record(22, RecordBuilder().directory(true).file_name(u"Junction", 5).non_resident(
                     0xC0, 5000, {0x11, 0x02, 0x30}));
  // A value past the end of the volume: the record's own mark stands.
  put_record(23, RecordBuilder().directory(true).file_name(u"Lost", 5).non_resident(
                     0xC0, 5000, {0x21, 0x02, 0x00, 0x40}));
  put_tag(0x40, 0x9000601A);
  put_tag(0x30, 0xA0000003);
  MftMap map;
  map.extents = {{16, 8}};
  map.record_count = 32;
  VolumeReader reader = image.reader();
  Result<VolumeIndex> index = build_volume_index(reader, geometry, map);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->entry(20).is_reparse);
  EXPECT_TRUE(index->entry(22).is_reparse);
  EXPECT_TRUE(index->entry(23).is_reparse);
  EXPECT_EQ(links_of(*index), (std::vector<Link>{{20, 5, "OneDrive"},
                                                 {21, 20, "in the cloud.txt"},
                                                 {22, 5, "Junction"},
                                                 {23, 5, "Lost"}}));
}

}  // namespace
}  // namespace qm
