/*
 * Checks the buffer's alignment and zero fill, that a move passes on the block itself, and that
 * size 0 is allowed.
 */
#include "base/aligned_buffer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AlignedBuffer, StartsOnAPageAndIsZeroFilled) {
  // Sizes of the reader's window and of chunk buffers, and an odd one.
  for (size_t size : {size_t{1}, size_t{4097}, size_t{0x100000}, size_t{16} << 20}) {
    AlignedBuffer buffer(size);
    // Stops here on a wrong size, since the scan below reads `size` bytes.
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % AlignedBuffer::kAlignment, 0u) << size;
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](uint8_t b) { return b == 0; }))
        << size;
    EXPECT_EQ(buffer.span().size(), size);
  }
}

TEST(AlignedBuffer, MoveHandsOverTheBytes) {
  AlignedBuffer first(64);
  first.data()[3] = 7;
  // Kept from before the move, to tell a block handed over from a copy with equal contents.
  const uint8_t* bytes = first.data();
  AlignedBuffer second(std::move(first));
  EXPECT_EQ(second.data(), bytes);
  EXPECT_EQ(second.data()[3], 7);
  EXPECT_EQ(second.size(), 64u);
  EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(first.data(), nullptr);
}

TEST(AlignedBuffer, EmptyHasNoBytes) {
  AlignedBuffer empty(0);
  EXPECT_EQ(empty.size(), 0u);
  // Nothing is asked of data() for size 0, so either a null or a non-null pointer would pass.
  EXPECT_TRUE(empty.span().empty());
}

}  // namespace
}  // namespace qm
