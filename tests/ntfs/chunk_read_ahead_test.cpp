// The $MFT's requests read ahead on a thread of their own: the records the
// walk hands out, the table and the index built from them, and the first
// failure are those of the walk read in turn, whatever the extents and
// wherever a read fails (but for the parts of a failing request before the
// failure, handed out too); a visitor that throws stops the reading thread and
// the exception comes out of the walk.
#include "ntfs/chunk_read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ntfs/mft_scan.h"
#include "ntfs/volume_index.h"
#include "ntfs/volume_reader.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::RecordBuilder;
using test::VolumeImage;

struct WalkCase {
  const char* name;
  uint64_t cluster_size;
  uint64_t record_size;
  std::vector<MftExtent> extents;
  std::optional<uint64_t> fail_at;  // a device offset whose read fails
};

NtfsGeometry geometry_of(const WalkCase& c) {
  NtfsGeometry g = test::small_volume_geometry();
  g.cluster_size = c.cluster_size;
  g.sectors_per_cluster = static_cast<uint32_t>(c.cluster_size / 512);
  g.record_size = c.record_size;
  return g;
}

MftMap map_of(const WalkCase& c) {
  MftMap map;
  map.extents = c.extents;
  for (const MftExtent& x : c.extents) map.data_size += x.clusters * c.cluster_size;
  map.record_count = map.data_size / c.record_size;
  return map;
}

// A volume whose every byte tells its offset apart from its neighbours'.
VolumeImage patterned(const WalkCase& c) {
  uint64_t end = 0;
  for (const MftExtent& x : c.extents) {
    if (x.lcn >= 0) end = std::max(end, (static_cast<uint64_t>(x.lcn) + x.clusters) * c.cluster_size);
  }
  VolumeImage image(end + VolumeReader::kWindowSize);
  // A word of its own at every 8 bytes, written a word at a time.
  std::vector<uint8_t>& bytes = image.bytes();
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = (i + 1) * 0x9E3779B97F4A7C15u;
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return image;
}

// What a walk handed out: every record's bytes under its number, in the
// order they came, and how the walk ended.
struct Walk {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> records;
  std::string ended;
};

Walk walk(const VolumeImage& image, const WalkCase& c, bool ahead) {
  MemoryDeviceFaults faults;
  faults.fail_at = c.fail_at;
  faults.fail_code = 23;
  VolumeReader reader = image.reader(nullptr, faults);
  reader.set_read_ahead(ahead);
  const NtfsGeometry g = geometry_of(c);
  const MftMap map = map_of(c);
  Walk result;
  Status status = read_each_chunk(
      reader, map, g, chunk_bytes_for(map, g), nullptr,
      [&](std::span<uint8_t> chunk, uint64_t first) {
        for (uint64_t at = 0; at + c.record_size <= chunk.size(); at += c.record_size) {
          const auto record = chunk.subspan(at, c.record_size);
          result.records.emplace_back(first + at / c.record_size,
                                      std::vector<uint8_t>(record.begin(), record.end()));
        }
      });
  result.ended = status ? "ok" : error_text(status.error());
  return result;
}

class ReadAheadWalks : public testing::TestWithParam<WalkCase> {};

// Read ahead, a request is read in parts, and the parts of the request whose
// read fails that come before the failure are handed out too; the walk ends
// with the same failure all the same.
TEST_P(ReadAheadWalks, HandOutWhatTheWalkInTurnDoes) {
  const WalkCase& c = GetParam();
  const VolumeImage image = patterned(c);
  const Walk in_turn = walk(image, c, false);
  const Walk ahead = walk(image, c, true);
  EXPECT_EQ(ahead.ended, in_turn.ended);
  if (c.fail_at) {
    ASSERT_GE(ahead.records.size(), in_turn.records.size());
    EXPECT_LT(ahead.records.size(), in_turn.records.size() + kRecordsPerChunk);
  } else {
    ASSERT_EQ(ahead.records.size(), in_turn.records.size());
  }
  for (size_t i = 0; i < in_turn.records.size(); ++i) {
    ASSERT_EQ(ahead.records[i].first, in_turn.records[i].first) << i;
    ASSERT_TRUE(ahead.records[i].second == in_turn.records[i].second)
        << "record " << in_turn.records[i].first;
  }
  if (c.fail_at) {
    EXPECT_NE(in_turn.ended, "ok");
    EXPECT_FALSE(ahead.records.empty()) << "the failure should come after some records";
  }
}

constexpr uint64_t kMiB = uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadAheadWalks,
    testing::Values(
        // 20000 records from 16 KiB into the volume, as mkntfs lays out a
        // small volume's $MFT: every request starts off a window.
        WalkCase{"OneLongExtentOffTheWindows", 4096, 1024, {{4, 5000}}, std::nullopt},
        // 512-byte clusters, odd extents that cut records in two, one not
        // read, one of a few clusters.
        WalkCase{"ExtentsThatCutRecords", 512, 1024,
                 {{3, 12001}, {-1, 4}, {20000, 9999}, {40000, 7}, {40100, 2049}}, std::nullopt},
        // 4096-byte records over 512-byte clusters, starting at an odd cluster.
        WalkCase{"LargeRecordsOverSmallClusters", 512, 4096, {{1, 20003}, {30001, 9}},
                 std::nullopt},
        // Records of 64 KiB, ten of them to a part.
        WalkCase{"RecordsOf64KiB", 4096, 65536, {{16, 2000}}, std::nullopt},
        // A failed read in the middle of the first extent, another in the
        // third, and one in the last.
        WalkCase{"AFailureInTheFirstExtent", 4096, 1024, {{4, 5000}}, 4 * 4096 + 11 * kMiB},
        WalkCase{"AFailureInALaterExtent", 512, 1024,
                 {{3, 12001}, {-1, 4}, {20000, 9999}, {40000, 7}, {40100, 2049}},
                 20000 * 512 + 3 * kMiB},
        WalkCase{"AFailureInTheLastExtent", 4096, 1024, {{4, 5000}, {5100, 4}}, 5100 * 4096}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadAhead, TheFailureOfTheFirstReadEndsTheWalkWithNothingHandedOut) {
  const WalkCase c{"", 4096, 1024, {{300, 5000}}, 300 * 4096};
  const VolumeImage image = patterned(c);
  const Walk ahead = walk(image, c, true);
  EXPECT_TRUE(ahead.records.empty());
  EXPECT_EQ(ahead.ended, walk(image, c, false).ended);
}

TEST(ReadAhead, AVisitorThatThrowsStopsTheWalk) {
  const WalkCase c{"", 4096, 1024, {{4, 8000}}, std::nullopt};
  const VolumeImage image = patterned(c);
  VolumeReader reader = image.reader();
  reader.set_read_ahead(true);
  const NtfsGeometry g = geometry_of(c);
  const MftMap map = map_of(c);
  int calls = 0;
  EXPECT_THROW((void)read_each_chunk(reader, map, g, chunk_bytes_for(map, g), nullptr,
                                     [&](std::span<uint8_t>, uint64_t) {
                                       if (++calls == 2) throw std::runtime_error("stop");
                                     }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
}

// The table and the export's index, from named records scattered over an
// extent read in many parts, are the same read ahead or in turn.
TEST(ReadAhead, TheTableAndTheIndexAreThoseOfTheWalkInTurn) {
  const uint64_t records = 30000;
  VolumeImage image(16384 + records * 1024 + kMiB);
  for (uint64_t r = 0; r < records; r += 97) {
    const std::string digits = std::to_string(r);
    std::u16string name = u"f";
    name += char16_t(u'a' + r % 26);
    name.append(digits.begin(), digits.end());
    RecordBuilder b;
    b.file_name(name, 5);
    b.non_resident_data(1000 + r);
    image.put(16384 + r * 1024, b.build());
  }
  const MftMap map{{{4, records * 1024 / 4096}}, records * 1024, records};
  const NtfsGeometry g = test::small_volume_geometry();
  auto read_table = [&](bool ahead) {
    VolumeReader reader = image.reader();
    reader.set_read_ahead(ahead);
    return build_file_table(reader, g, map);
  };
  auto read_index = [&](bool ahead) {
    VolumeReader reader = image.reader();
    reader.set_read_ahead(ahead);
    return build_volume_index(reader, g, map);
  };
  auto in_turn = read_table(false);
  auto ahead = read_table(true);
  ASSERT_TRUE(in_turn && ahead);
  EXPECT_EQ(ahead->stored_count(), in_turn->stored_count());
  for (uint64_t r = 0; r < records; ++r) {
    ASSERT_EQ(ahead->at(r).present, in_turn->at(r).present) << r;
    if (!in_turn->at(r).present) continue;
    ASSERT_EQ(ahead->name(r), in_turn->name(r)) << r;
    ASSERT_EQ(ahead->at(r).file_size, in_turn->at(r).file_size) << r;
  }
  EXPECT_EQ(in_turn->name(97 * 300), "fg29100");
  auto index_in_turn = read_index(false);
  auto index_ahead = read_index(true);
  ASSERT_TRUE(index_in_turn && index_ahead);
  ASSERT_EQ(index_ahead->size(), index_in_turn->size());
  for (uint64_t r = 0; r < index_in_turn->size(); ++r) {
    ASSERT_EQ(index_ahead->entry(r).present, index_in_turn->entry(r).present) << r;
    ASSERT_EQ(index_ahead->entry(r).asize, index_in_turn->entry(r).asize) << r;
  }
}

}  // namespace
}  // namespace qm
