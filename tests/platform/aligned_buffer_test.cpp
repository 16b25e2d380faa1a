/*
 * Checks what AlignedBuffer promises its users: an aligned start and zeroed bytes, a move that
 * passes the same memory on and leaves the source empty, and a zero length that gives an empty
 * span.
 */
#include "platform/aligned_buffer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(AlignedBuffer, StartsOnAPageAndIsZeroFilled) {
  // Sizes of the reader's window and of chunk buffers, and odd ones; from
  // kLargePage bytes up the buffer starts on a large page.
  struct Case {
    size_t size;
    size_t alignment;
  };
  // The sizes step across the switch: one byte under kLargePage still expects kPage alignment,
  // kLargePage itself expects the large one.
  const Case cases[] = {
      {1, AlignedBuffer::kPage},
      {4097, AlignedBuffer::kPage},
      {0x100000, AlignedBuffer::kPage},
      {AlignedBuffer::kLargePage - 1, AlignedBuffer::kPage},
      {AlignedBuffer::kLargePage, AlignedBuffer::kLargePage},
      {(size_t{16} << 20) + 1024, AlignedBuffer::kLargePage},
  };
  for (const auto [size, alignment] : cases) {
    AlignedBuffer buffer(size);
    // Fatal, because the zero check below reads size bytes from data().
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % alignment, 0u) << size;
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](uint8_t b) { return b == 0; }))
        << size;
    EXPECT_EQ(buffer.span().size(), size);
  }
}

TEST(AlignedBuffer, MoveHandsOverTheBytes) {
  AlignedBuffer first(64);
  first.data()[3] = 7;
  // Taken before the move, so that equal pointers afterwards prove the memory changed hands
  // instead of being copied.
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
  EXPECT_TRUE(empty.span().empty());
}

}  // namespace
}  // namespace qm
