/*
 * Builds file records in memory, decodes them and checks the links, lengths, cluster counts, times
 * and reparse details that come out. The records go through decode, which keeps the bytes beside
 * the result because a link holds only the place of its name in them; name_of reads the name back
 * from there. The later tests feed in slots that must be refused and damaged attributes that must
 * cost only what they held.
 */
#include "ntfs/export_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_builder.h"

namespace qm {
namespace {

using test::kDos;
using test::kPosix;
using test::kWin32;
using test::kWin32AndDos;
using test::RecordBuilder;

// Runs: 3 clusters at 0x20, 5 sparse clusters, 2 clusters at 0x30.
const std::vector<uint8_t> kMixedRuns = {0x11, 0x03, 0x20, 0x01, 0x05, 0x11, 0x02, 0x10, 0x00};
// 0x11 announces one length byte and one offset byte: 1 cluster at 0x40, then the 0 that ends the
// runs.
const std::vector<uint8_t> kOneCluster = {0x11, 0x01, 0x40, 0x00};

struct Decoded {
  bool found = false;
  ExportRecord record;
  std::vector<uint8_t> bytes;  // fixed up
};

// The decoder applies the fixups to this function's own copy, so a caller that passes a named
// vector can change it and decode it again. The copy is moved out only after decoding, since the
// links' offsets refer to it.
Decoded decode(std::vector<uint8_t> bytes) {
  Decoded d;
  d.found = decode_export_record(bytes, 40, 512, d.record);
  d.bytes = std::move(bytes);
  return d;
}

// The offset is in bytes from the record's start but the length is in 16-bit units, hence the step
// of 2. Each unit is put together low byte first.
std::u16string name_of(const Decoded& d, const ExportLink& link) {
  std::u16string name;
  for (uint64_t i = 0; i < link.name_units; ++i) {
    const uint64_t at = link.name_offset + 2 * i;
    name.push_back(static_cast<char16_t>(d.bytes[at] | (d.bytes[at + 1] << 8)));
  }
  return name;
}

struct LinkCase {
  const char* what;
  RecordBuilder record;
  std::vector<std::pair<std::u16string, uint64_t>> links;  // name, parent
};

// A DOS name is dropped only if a Win32 name has the same parent. The first case stores the DOS
// name ahead of the Win32 one, so it cannot be judged at the moment it is met. With no such
// partner, it is the only way to reach the file in that folder and must stay.
TEST(DecodeExportRecord, EveryNameButADosAliasIsALink) {
  const LinkCase cases[] = {
      {"win32 and its dos alias",
       RecordBuilder().file_name(u"LONGNA~1.TXT", 5, kDos).file_name(u"Long name.txt", 5, kWin32),
       {{u"Long name.txt", 5}}},
      {"one attribute for both namespaces",
       RecordBuilder().file_name(u"a.txt", 7, kWin32AndDos), {{u"a.txt", 7}}},
      {"hard links in two folders",
       RecordBuilder().file_name(u"a", 7, kPosix).file_name(u"b", 9, kPosix),
       {{u"a", 7}, {u"b", 9}}},
      {"a dos name alone names the file", RecordBuilder().file_name(u"A~1", 7, kDos),
       {{u"A~1", 7}}},
      {"a dos name in another folder is no alias",
       RecordBuilder().file_name(u"Long", 7, kWin32).file_name(u"LONG~1", 9, kDos),
       {{u"Long", 7}, {u"LONG~1", 9}}},
      {"no name", RecordBuilder().resident_data(3), {}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder builder = c.record;
    const Decoded d = decode(builder.build());
    ASSERT_TRUE(d.found);
    // Stops on a mismatch, as the loop below indexes the decoded links by the expected count.
    ASSERT_EQ(d.record.links.size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(name_of(d, d.record.links[i]), c.links[i].first);
      EXPECT_EQ(d.record.links[i].parent, c.links[i].second);
    }
  }
}

struct SizeCase {
  const char* what;
  RecordBuilder record;
  // Tells a stream of length 0 from a record that gives no length; data_size is 0 for both.
  bool has_data;
  uint64_t data_size;
  uint64_t clusters;
};

// The length comes only from the unnamed $DATA of a file, in the piece that starts at cluster 0 of
// the stream; the piece starting at 12 has its 777 ignored. Clusters add up from named streams and
// index allocations too. The mixed runs give 3 + 2 = 5, as the 5 sparse clusters occupy no space,
// and resident data gives 0.
TEST(DecodeExportRecord, LengthFromTheFirstPieceAndClustersFromEveryRun) {
  const SizeCase cases[] = {
      {"resident data lives in the record", RecordBuilder().file_name(u"a").resident_data(300),
       true, 300, 0},
      {"non-resident: sparse runs take nothing",
       RecordBuilder().file_name(u"a").non_resident_data(40000, kMixedRuns), true, 40000, 5},
      {"a named stream adds its clusters, not its length",
       RecordBuilder().file_name(u"a").resident_data(10).non_resident_data(9000, kMixedRuns,
                                                                           u"hidden"),
       true, 10, 5},
      {"a later piece has no length but its clusters",
       RecordBuilder().base_record(30).non_resident(0x80, 777, kOneCluster, u"", 12), false, 0,
       1},
      {"a folder's index allocation",
       RecordBuilder().directory(true).file_name(u"d").non_resident(0xA0, 4096, kOneCluster,
                                                                     u"$I30"),
       false, 0, 1},
      {"a folder's unnamed stream has no length",
       RecordBuilder().directory(true).file_name(u"d").resident_data(50), false, 0, 0},
      {"nothing", RecordBuilder().file_name(u"a"), false, 0, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder builder = c.record;
    const Decoded d = decode(builder.build());
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.record.has_data, c.has_data);
    EXPECT_EQ(d.record.data_size, c.data_size);
    EXPECT_EQ(d.record.clusters, c.clusters);
  }
}

// The reparse mark in a file name and the reparse attribute are reported separately: the first
// record has only the mark, the second only the attribute. Without standard information there is
// no modification time to report.
TEST(DecodeExportRecord, ModificationTimeReparseMarksAndBase) {
  const uint64_t filetime = 133000000000000000;  // 2022-06-15
  Decoded d = decode(RecordBuilder()
                         .base_record(0)
                         .standard_information(filetime)
                         .file_name(u"j", 5, kWin32, 0x400)
                         .build());
  ASSERT_TRUE(d.found);
  EXPECT_TRUE(d.record.has_modified);
  EXPECT_EQ(d.record.modified, filetime);
  EXPECT_FALSE(d.record.has_reparse_point);
  EXPECT_TRUE(d.record.links.at(0).reparse_flag);

  d = decode(RecordBuilder().base_record(77).file_name(u"x").reparse_point().build());
  ASSERT_TRUE(d.found);
  EXPECT_FALSE(d.record.has_modified);
  EXPECT_TRUE(d.record.has_reparse_point);
  EXPECT_EQ(d.record.base_record, 77u);
}

// What decides is bit 29 of the tag, 0x20000000. 0xA000000C has it; 0x9000001A has bits 31 and 28
// but not 29, so that folder's own contents count.
TEST(DecodeExportRecord, ReparseTagAndWhetherItStandsForAnotherEntry) {
  const std::pair<uint32_t, bool> cases[] = {
      {0xA000000C, true},   // symbolic link
      {0xA0000003, true},   // junction
      {0x80000017, false},  // compressed by the overlay filter
      {0x80000013, false},  // deduplicated
      {0x9000001A, false},  // cloud placeholder (a folder with real contents)
  };
  for (const auto& [tag, surrogate] : cases) {
    Decoded d = decode(RecordBuilder().file_name(u"r").reparse_point(tag).build());
    ASSERT_TRUE(d.found);
    EXPECT_TRUE(d.record.has_reparse_tag);
    EXPECT_EQ(d.record.reparse_tag, tag);
    EXPECT_EQ(is_name_surrogate(tag), surrogate) << std::hex << tag;
  }
  // A value too short for a tag.
  // Value length 2 at offset 24.
  const std::vector<uint8_t> short_value = {2, 0, 0, 0, 24, 0, 0, 0, 0xAA, 0xBB};
  Decoded d = decode(RecordBuilder().file_name(u"r").raw_attribute(0xC0, short_value).build());
  ASSERT_TRUE(d.found);
  // The attribute is still reported when its 2 bytes cannot hold the 4-byte tag.
  EXPECT_TRUE(d.record.has_reparse_point);
  EXPECT_FALSE(d.record.has_reparse_tag);
}

// A reparse value that outgrew the record: the tag is not here, the cluster
// its value starts at is, for the caller to read.
TEST(DecodeExportRecord, NonResidentReparseValueGivesItsFirstCluster) {
  struct Case {
    const char* what;
    uint64_t data_size;
    std::vector<uint8_t> runs;
    uint64_t lowest_vcn;
    bool found;
    uint64_t cluster;
  };
  // 0x21 means one length byte and two offset bytes, low byte first, so 34 12 is cluster 0x1234.
  // Offsets are signed: 0xF0 is -16, which lies before the volume. A piece starting at cluster 3
  // of the value does not hold its beginning, where the tag is, and a value of 3 bytes is shorter
  // than a tag. In each refused case the cluster stays 0.
  const Case cases[] = {
      {"three clusters at 0x1234", 9000, {0x21, 0x03, 0x34, 0x12}, 0, true, 0x1234},
      {"a sparse first run", 9000, {0x01, 0x03}, 0, false, 0},
      {"a later piece", 9000, {0x11, 0x03, 0x40}, 3, false, 0},
      {"a value too short for a tag", 3, {0x11, 0x01, 0x40}, 0, false, 0},
      {"no runs", 9000, {}, 0, false, 0},
      {"a first run before the volume", 9000, {0x11, 0x01, 0xF0}, 0, false, 0},
  };
  for (const Case& c : cases) {
    Decoded d = decode(RecordBuilder()
                           .directory(true)
                           .file_name(u"OneDrive")
                           .non_resident(0xC0, c.data_size, c.runs, u"", c.lowest_vcn)
                           .build());
    ASSERT_TRUE(d.found) << c.what;
    EXPECT_TRUE(d.record.has_reparse_point) << c.what;
    EXPECT_FALSE(d.record.has_reparse_tag) << c.what;
    EXPECT_EQ(d.record.has_reparse_cluster, c.found) << c.what;
    EXPECT_EQ(d.record.reparse_cluster, c.cluster) << c.what;
  }
}

TEST(DecodeExportRecord, SlotsWithoutARecordInUse) {
  EXPECT_FALSE(decode(std::vector<uint8_t>(1024, 0)).found);
  EXPECT_FALSE(decode(RecordBuilder().in_use(false).file_name(u"a").build()).found);
  EXPECT_FALSE(decode(std::vector<uint8_t>(63, 0)).found);
  // A good record apart from the count changed below, so the refusal can only come from the update
  // sequence.
  auto bad = RecordBuilder().file_name(u"a").build();
  bad[6] = 0;  // update sequence array count 0
  bad[7] = 0;
  EXPECT_FALSE(decode(bad).found);
}

TEST(DecodeExportRecord, DamagedAttributesEndTheWalkQuietly) {
  RecordBuilder builder;
  // The name comes first so that it can show what survives damage in the attribute after it.
  builder.file_name(u"kept").non_resident_data(5000, kMixedRuns);
  auto bytes = builder.build();
  // The $DATA's run offset past its end: its length stands, its clusters do not.
  const size_t data = builder.attribute_offset(1);
  // Low byte first this is 0x0FF0, or 4080, well beyond the attribute. The length is a header
  // field of its own and does not depend on the runs.
  bytes[data + 32] = 0xF0;
  bytes[data + 33] = 0x0F;
  Decoded d = decode(bytes);
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.record.data_size, 5000u);
  EXPECT_EQ(d.record.clusters, 0u);
  // A length of 0 ends the walk after the name.
  bytes[data + 4] = 0;
  // The length field has 4 bytes, but the upper two are already 0 in an attribute this small. A
  // walk that stepped on by 0 would stay at the same attribute for ever.
  bytes[data + 5] = 0;
  d = decode(bytes);
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.record.links.size(), 1u);
  EXPECT_FALSE(d.record.has_data);
}

}  // namespace
}  // namespace qm
