/*
 * Runs stream_copy over a table of sizes and offsets. Each case fills the source with a pattern
 * and the destination with 0xA5, copies, then checks the copied range and every destination byte
 * outside it.
 */
#include "base/stream_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qm {
namespace {

// Copies `size` bytes between buffers shifted by the given offsets from a
// 64-byte boundary and checks the copy and the guard bytes around it.
TEST(StreamCopy, CopiesExactlyTheRangeWhateverItsAlignment) {
  struct Case {
    size_t size;
    size_t destination_offset;
    size_t source_offset;
  };
  // The sizes lie just below, at and above kStreamCopyMinimum, and the offsets shift either side
  // alone or both by different amounts.
  const Case cases[] = {
      {0, 0, 0},
      {1, 3, 5},
      {kStreamCopyMinimum - 1, 0, 0},
      {kStreamCopyMinimum, 0, 0},
      {kStreamCopyMinimum, 1, 0},
      {kStreamCopyMinimum, 0, 7},
      {kStreamCopyMinimum + 63, 15, 9},
      {0x100000, 0, 0},
      {0x100000 - 512, 8, 512},
      {0x100000 + 17, 33, 1},
  };
  constexpr size_t kGuard = 128;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, offsets " << c.destination_offset
                                    << " and " << c.source_offset);
    std::vector<uint8_t> source(c.size + c.source_offset + 64);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 1, so a block copied from the wrong place shows.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> destination(c.size + c.destination_offset + 2 * kGuard, 0xA5);
    uint8_t* to = destination.data() + kGuard + c.destination_offset;
    const uint8_t* from = source.data() + c.source_offset;
    stream_copy(to, from, c.size);
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(to[i], from[i]) << "byte " << i;
    // With size 0 this loop and the next cover the whole buffer, so no byte may change.
    for (uint8_t* p = destination.data(); p < to; ++p) ASSERT_EQ(*p, 0xA5) << "before";
    for (uint8_t* p = to + c.size; p < destination.data() + destination.size(); ++p) {
      ASSERT_EQ(*p, 0xA5) << "after";
    }
  }
}

}  // namespace
}  // namespace qm
