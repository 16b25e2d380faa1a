// The $MFT continued through record 0's attribute list: the list's entries,
// and the map that joins the $DATA pieces of the extension records it names,
// whole and when the list or a piece is damaged.
#include "ntfs/mft_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"
#include "support/put_bytes.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::put16;
using test::put32;
using test::put64;

using test::BootSector;
using test::RecordBuilder;
using test::VolumeImage;

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kRecord = 1024;


// One attribute-list entry as NTFS writes it: 32 bytes, the reference with
// sequence number 1.
struct Entry {
  uint32_t type = 0x80;
  uint64_t first_vcn = 0;
  uint64_t record = 0;
  std::u16string name = u"";
};

std::vector<uint8_t> list_of(const std::vector<Entry>& entries) {
  std::vector<uint8_t> list;
  for (const Entry& e : entries) {
    const size_t length = (0x1A + 2 * e.name.size() + 7) / 8 * 8;
    std::vector<uint8_t> b(length, 0);
    put32(b, 0, e.type);
    put16(b, 4, static_cast<uint16_t>(length));
    b[6] = static_cast<uint8_t>(e.name.size());
    b[7] = 0x1A;
    put64(b, 8, e.first_vcn);
    put64(b, 0x10, e.record | (uint64_t{1} << 48));
    for (size_t i = 0; i < e.name.size(); ++i) put16(b, 0x1A + 2 * i, e.name[i]);
    list.insert(list.end(), b.begin(), b.end());
  }
  return list;
}

// ---- the list's entries ----------------------------------------------------

TEST(AttributeListEntries, UnnamedDataPiecesInStoredOrder) {
  const std::vector<uint8_t> list = list_of({{0x10, 0, 0},
                                             {0x30, 0, 16},
                                             {0x80, 0, 0},
                                             {0x80, 0, 0, u"$Bad"},
                                             {0x80, 900, 14},
                                             {0x80, 300, 12},
                                             {0xB0, 0, 13}});
  EXPECT_EQ(data_pieces_of_attribute_list(list),
            (std::vector<DataPieceRef>{{0, 0}, {900, 14}, {300, 12}}));
  EXPECT_EQ(records_of_attribute_list(list), (std::vector<uint64_t>{12, 13, 14, 16}));
}

TEST(AttributeListEntries, AMalformedEntryEndsTheList) {
  struct Case {
    const char* why;
    size_t length_field;  // of the second entry
    size_t cut;           // bytes dropped from the end
    size_t pieces;
  };
  for (const Case& c : {Case{"length below a header", 0x18, 0, 1},
                        Case{"length of zero", 0, 0, 1},
                        Case{"length past the value", 0x48, 0, 1},
                        Case{"value cut inside the header", 32, 40, 1},
                        Case{"whole", 32, 0, 3}}) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> list = list_of({{0x80, 0, 0}, {0x80, 4, 12}, {0x80, 8, 13}});
    put16(list, 32 + 4, static_cast<uint16_t>(c.length_field));
    list.resize(list.size() - c.cut);
    EXPECT_EQ(data_pieces_of_attribute_list(list).size(), c.pieces);
  }
}

// ---- the map over a volume ------------------------------------------------

// Record 0 at cluster 4 with the first piece { cluster 4, 2 clusters }:
// records 0 to 7. Piece 2 (VCN 2, clusters 20-21: records 8-15) lies in
// record 3; piece 3 (VCN 4, clusters 40-43: records 16-31) in record 9,
// which only piece 2 reaches.
struct Layout {
  std::vector<Entry> list = {{0x10, 0, 0}, {0x80, 0, 0}, {0x80, 2, 3}, {0x80, 4, 9}};
  bool resident_list = true;
  // Where each extension record lies, and the piece it holds.
  struct Extension {
    uint64_t record;
    uint64_t volume_offset;
    uint64_t first_vcn;
    std::vector<MftExtent> runs;
    bool in_use = true;
  };
  std::vector<Extension> extensions = {
      {3, 4 * kCluster + 3 * kRecord, 2, {{20, 2}}},
      {9, 20 * kCluster + 1 * kRecord, 4, {{40, 4}}},
  };
  uint64_t list_lcn = 60;  // a non-resident list's cluster
  uint64_t volume_bytes = 256 * kCluster;  // one 1 MiB window
};

VolumeImage volume_of(const Layout& layout) {
  VolumeImage image(layout.volume_bytes);
  BootSector boot;
  image.put(0, boot.bytes());
  const std::vector<uint8_t> list = list_of(layout.list);
  RecordBuilder r0;
  r0.standard_information();
  if (layout.resident_list) {
    // The resident form: value length at 16, value offset at 20, value at 24.
    std::vector<uint8_t> body(8 + list.size(), 0);
    put32(body, 0, static_cast<uint32_t>(list.size()));
    put16(body, 4, 24);
    std::copy(list.begin(), list.end(), body.begin() + 8);
    r0.raw_attribute(0x20, body);
  } else {
    const int64_t lcn = static_cast<int64_t>(layout.list_lcn);
    r0.non_resident(0x20, list.size(), test::encode_runs({{lcn, 1}}));
    // A list said to lie past the volume's end is nowhere.
    if (layout.list_lcn * kCluster < layout.volume_bytes) {
      image.put(layout.list_lcn * kCluster, list);
    }
  }
  r0.file_name(u"$MFT", 5).non_resident_data(32 * kRecord, test::encode_runs({{4, 2}}));
  image.put(4 * kCluster, r0.build());
  for (const Layout::Extension& x : layout.extensions) {
    RecordBuilder b;
    b.base_record(0).in_use(x.in_use).non_resident(0x80, 0, test::encode_runs(x.runs), u"",
                                                    x.first_vcn);
    image.put(x.volume_offset, b.build());
  }
  return image;
}

struct MapCase {
  const char* name;
  Layout layout;
  std::vector<MftExtent> extents;
};

class MftThroughAttributeList : public testing::TestWithParam<MapCase> {};

TEST_P(MftThroughAttributeList, JoinsThePiecesItCan) {
  const MapCase& c = GetParam();
  const VolumeImage image = volume_of(c.layout);
  VolumeReader reader = image.reader();
  auto geometry = read_boot_geometry(reader);
  ASSERT_TRUE(geometry);
  auto map = map_mft(reader, *geometry);
  ASSERT_TRUE(map) << error_text(map.error());
  EXPECT_EQ(map->extents, c.extents);
  EXPECT_EQ(map->data_size, 32 * kRecord);
  EXPECT_EQ(map->record_count, 32u);
}

const std::vector<MftExtent> kFirst = {{4, 2}};
const std::vector<MftExtent> kTwo = {{4, 2}, {20, 2}};
const std::vector<MftExtent> kAll = {{4, 2}, {20, 2}, {40, 4}};

Layout with_list(std::vector<Entry> list) {
  Layout layout;
  layout.list = std::move(list);
  return layout;
}

Layout non_resident_list(uint64_t list_lcn = 60) {
  Layout layout;
  layout.resident_list = false;
  layout.list_lcn = list_lcn;
  return layout;
}

Layout with_extension_in_use(size_t which, bool in_use) {
  Layout layout;
  layout.extensions[which].in_use = in_use;
  return layout;
}

Layout with_piece_vcn(size_t which, uint64_t first_vcn) {
  Layout layout;
  layout.extensions[which].first_vcn = first_vcn;
  return layout;
}

// The list says piece 3 starts at VCN 5, and record 9 holds a piece that
// does start there: only the gap after piece 2 stops the join.
Layout gap_the_piece_agrees_with() {
  Layout layout = with_list({{0x80, 2, 3}, {0x80, 5, 9}});
  layout.extensions[1].first_vcn = 5;
  return layout;
}

// Two pieces at VCN 2: record 3's holds no runs, record 6's (inside the
// first piece, so readable) holds clusters 20-21. The empty piece ends the
// join; the second is never joined after it.
Layout same_vcn_first_empty() {
  Layout layout = with_list({{0x80, 2, 3}, {0x80, 2, 6}});
  layout.extensions = {{3, 4 * kCluster + 3 * kRecord, 2, {}},
                       {6, 4 * kCluster + 6 * kRecord, 2, {{20, 2}}}};
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MftThroughAttributeList,
    testing::Values(
        MapCase{"ResidentList", Layout{}, kAll},
        MapCase{"NonResidentList", non_resident_list(), kAll},
        // Stored out of order: sorted by VCN, so that record 9 is read through
        // the piece that reaches it.
        MapCase{"PiecesInAnyOrder", with_list({{0x80, 4, 9}, {0x80, 2, 3}, {0x80, 0, 0}}), kAll},
        MapCase{"NoEntryForRecordZero", with_list({{0x80, 2, 3}, {0x80, 4, 9}}), kAll},
        // Damage: the pieces before it stand.
        MapCase{"GapBetweenPieces", with_list({{0x80, 2, 3}, {0x80, 5, 9}}), kTwo},
        MapCase{"OverlapOfPieces", with_list({{0x80, 2, 3}, {0x80, 3, 9}}), kTwo},
        MapCase{"GapBeforeTheFirstListedPiece", with_list({{0x80, 3, 3}, {0x80, 4, 9}}), kFirst},
        MapCase{"SameVcnTwice", with_list({{0x80, 2, 3}, {0x80, 2, 9}, {0x80, 4, 9}}), kTwo},
        MapCase{"GapBeforeAPieceThatStartsWhereTheListSays", gap_the_piece_agrees_with(), kTwo},
        MapCase{"SameVcnTwiceTheFirstEmpty", same_vcn_first_empty(), kFirst},
        MapCase{"RecordNamedTwiceIsALoop", with_list({{0x80, 2, 3}, {0x80, 4, 3}}), kTwo},
        MapCase{"RecordPastTheKnownExtents", with_list({{0x80, 2, 3}, {0x80, 4, 40}}), kTwo},
        MapCase{"ReachableOnlyThroughALaterPiece", with_list({{0x80, 2, 9}, {0x80, 4, 3}}),
                kFirst},
        MapCase{"ExtensionNotInUse", with_extension_in_use(0, false), kFirst},
        MapCase{"PieceWithAnotherVcn", with_piece_vcn(1, 5), kTwo},
        MapCase{"ListPastTheVolumeEnd", non_resident_list(1000), kFirst},
        MapCase{"ListWithoutDataEntries", with_list({{0x10, 0, 0}, {0x30, 0, 3}}), kFirst}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MftThroughAttributeList, NamesTheMftsOwnExtensionRecords) {
  const VolumeImage image = volume_of(with_list({{0x80, 2, 3}, {0x30, 0, 7}, {0x80, 4, 9}}));
  VolumeReader reader = image.reader();
  auto map = map_mft(reader, *read_boot_geometry(reader));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->extension_records, (std::vector<uint64_t>{3, 7, 9}));
}

TEST(MftThroughAttributeList, ReadsOneRecordPerPieceAndNothingElse) {
  // The boot sector, record 0 and the two extension records lie in the first
  // 1 MiB window: the device is read once.
  MemoryDeviceLog log;
  const VolumeImage image = volume_of(Layout{});
  VolumeReader reader = image.reader(&log);
  auto map = map_mft(reader, *read_boot_geometry(reader));
  ASSERT_TRUE(map);
  EXPECT_EQ(log.read_offsets, std::vector<uint64_t>{0});
}

TEST(MftThroughAttributeList, FailedReadOfAnExtensionRecordEndsTheScan) {
  Layout layout;
  layout.volume_bytes = 2 << 20;
  layout.extensions[1].volume_offset = (1 << 20) + kRecord;  // in the second window
  layout.list = {{0x80, 2, 3}, {0x80, 4, 9}};
  // Piece 2 of the volume: cluster 256 holds records 8 to 11.
  layout.extensions[0].runs = {{256, 2}};
  MemoryDeviceFaults faults;
  faults.fail_at = 1 << 20;
  faults.fail_code = 23;
  const VolumeImage image = volume_of(layout);
  VolumeReader reader = image.reader(nullptr, faults);
  auto geometry = read_boot_geometry(reader);
  ASSERT_TRUE(geometry);
  auto map = map_mft(reader, *geometry);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().os_code, 23);
}

}  // namespace
}  // namespace qm
