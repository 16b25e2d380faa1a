// The VHDX log: which entries make the active sequence (consecutive,
// checksummed, of this log, from the head's tail to the head, the highest
// head winning), what they write, and the overlay that lays the writes over
// the file's bytes in order.
#include "disk/vhdx_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "disk/device_io.h"
#include "support/memory_device.h"
#include "support/put_bytes.h"

namespace qm {
namespace {

using test::put32;
using test::put64;

constexpr uint64_t kSector = kVhdxLogSector;
const std::array<uint8_t, 16> kGuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};


struct Write {
  uint64_t offset;
  int fill;  // the page's bytes, or -1 for a zero descriptor of one page
};

// One entry: header and descriptors in the first sector, a data sector per
// data descriptor.
std::vector<uint8_t> entry(uint64_t sequence, uint32_t tail, const std::vector<Write>& writes,
                           const std::array<uint8_t, 16>& guid = kGuid) {
  size_t data = 0;
  for (const Write& w : writes) data += w.fill >= 0;
  std::vector<uint8_t> e((1 + data) * kSector);
  std::memcpy(e.data(), "loge", 4);
  put32(e, 8, uint32_t(e.size()));
  put32(e, 12, tail);
  put64(e, 16, sequence);
  put32(e, 24, uint32_t(writes.size()));
  std::memcpy(e.data() + 32, guid.data(), 16);
  size_t sector = 1;
  for (size_t i = 0; i < writes.size(); ++i) {
    const size_t at = 64 + 32 * i;
    put64(e, at + 16, writes[i].offset);
    put64(e, at + 24, sequence);
    if (writes[i].fill < 0) {
      std::memcpy(e.data() + at, "zero", 4);
      put64(e, at + 8, kSector);
      continue;
    }
    const uint8_t f = uint8_t(writes[i].fill);
    std::memcpy(e.data() + at, "desc", 4);
    std::memset(e.data() + at + 4, f, 4);   // trailing bytes
    std::memset(e.data() + at + 8, f, 8);   // leading bytes
    const size_t s = sector++ * kSector;
    std::memcpy(e.data() + s, "data", 4);
    put32(e, s + 4, uint32_t(sequence >> 32));
    std::memset(e.data() + s + 8, f, 4084);
    put32(e, s + 4092, uint32_t(sequence));
  }
  put32(e, 4, crc32c(e));
  return e;
}

std::vector<uint8_t> log_of(size_t sectors, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& at) {
  std::vector<uint8_t> log(sectors * kSector);
  for (const auto& [sector, bytes] : at) {
    for (size_t i = 0; i < bytes.size(); ++i) log[(sector * kSector + i) % log.size()] = bytes[i];
  }
  return log;
}

// The fill of each write the replay returns, -1 for zeros.
std::vector<std::pair<uint64_t, int>> writes_of(const VhdxLogReplay& replay) {
  std::vector<std::pair<uint64_t, int>> out;
  for (const auto& w : replay.writes) {
    if (w.data.empty()) {
      out.emplace_back(w.offset, -1);
      continue;
    }
    EXPECT_EQ(w.data.size(), kSector);
    for (uint8_t b : w.data) EXPECT_EQ(b, w.data[0]);
    out.emplace_back(w.offset, w.data[0]);
  }
  return out;
}

using Expected = std::vector<std::pair<uint64_t, int>>;

TEST(VhdxLog, ReplaysFromTheHeadsTailToTheHead) {
  const auto log = log_of(8, {{0, entry(5, 0, {{0x10000, 0xa1}})},
                              {2, entry(6, 0, {{0x20000, 0xa2}, {0x30000, -1}})}});
  auto replay = replay_vhdx_log(log, kGuid);
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(writes_of(*replay), (Expected{{0x10000, 0xa1}, {0x20000, 0xa2}, {0x30000, -1}}));
}

TEST(VhdxLog, TheTailLeavesOlderEntriesOut) {
  const auto log = log_of(8, {{0, entry(5, 0, {{0x10000, 0xa1}})},
                              {2, entry(6, 2 * kSector, {{0x20000, 0xa2}})}});
  auto replay = replay_vhdx_log(log, kGuid);
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(writes_of(*replay), (Expected{{0x20000, 0xa2}}));
}

TEST(VhdxLog, AnEntryMayWrapAroundTheEnd) {
  const auto log = log_of(4, {{3, entry(9, 3 * kSector, {{0x40000, 0xb1}})}});
  auto replay = replay_vhdx_log(log, kGuid);
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(writes_of(*replay), (Expected{{0x40000, 0xb1}}));
}

TEST(VhdxLog, BrokenOrForeignEntriesAreNotPartOfTheSequence) {
  // The highest head's sequence is broken (its tail names an entry of
  // another log): the older complete sequence is the active one.
  const std::array<uint8_t, 16> other = {9};
  auto log = log_of(8, {{0, entry(3, 0, {{0x10000, 0xc1}})},
                        {2, entry(7, 4 * kSector, {{0x20000, 0xc2}})},
                        {4, entry(6, 4 * kSector, {{0x30000, 0xc3}}, other)}});
  auto replay = replay_vhdx_log(log, kGuid);
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(writes_of(*replay), (Expected{{0x10000, 0xc1}}));

  // A gap in the sequence numbers breaks it the same way.
  log = log_of(8, {{0, entry(3, 0, {{0x10000, 0xc1}})}, {2, entry(5, 0, {{0x20000, 0xc2}})}});
  replay = replay_vhdx_log(log, kGuid);
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(writes_of(*replay), (Expected{{0x10000, 0xc1}}));
}

TEST(VhdxLog, WithoutAValidEntryItCannotBeReplayed) {
  auto bad = entry(4, 0, {{0x10000, 0xd1}});
  bad[100] ^= 1;  // checksum
  auto replay = replay_vhdx_log(log_of(4, {{0, bad}}), kGuid);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().message, "it holds no valid entry");

  auto tailless = entry(4, 2 * kSector, {{0x10000, 0xd1}});  // its tail names nothing
  replay = replay_vhdx_log(log_of(4, {{0, tailless}}), kGuid);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().message, "no sequence of its entries is complete");
}

TEST(VhdxLogOverlay, LaterWritesWinWhereTheyOverlap) {
  std::vector<uint8_t> file(8 * kSector, 0x11);
  std::vector<VhdxLogWrite> writes;
  writes.push_back({kSector, 4 * kSector, {}});                                  // zeros 1-4
  writes.push_back({2 * kSector, kSector, std::vector<uint8_t>(kSector, 0x22)});  // page 2
  writes.push_back({2 * kSector + 0, kSector, std::vector<uint8_t>(kSector, 0x33)});
  writes.push_back({4 * kSector, 3 * kSector, {}});                               // zeros 4-6
  writes.push_back({5 * kSector, kSector, std::vector<uint8_t>(kSector, 0x44)});  // page 5
  writes.push_back({9 * kSector, kSector, std::vector<uint8_t>(kSector, 0x55)});  // past the file
  auto overlay = make_log_overlay(std::make_unique<MemoryDevice>(file), "x.vhdx", 10 * kSector,
                                  std::move(writes));
  std::vector<uint8_t> out(8 * kSector - 100);
  ASSERT_TRUE(read_exact_at(*overlay, 100, out));
  const uint8_t want_page[] = {0x11, 0, 0x33, 0, 0, 0x44, 0, 0x11};
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], want_page[(i + 100) / kSector]) << "byte " << i + 100;
  }
  // Past the file's end only what the log wrote is there.
  std::vector<uint8_t> last(kSector);
  ASSERT_TRUE(read_exact_at(*overlay, 9 * kSector, last));
  EXPECT_EQ(last, std::vector<uint8_t>(kSector, 0x55));
  auto gap = read_exact_at(*overlay, 8 * kSector, last);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message, "x.vhdx is truncated");
}

}  // namespace
}  // namespace qm
