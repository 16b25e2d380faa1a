/*
 * Runs guard_allocation through the outcomes its work can have: a value, an error the work returns
 * itself, and an exception for memory it cannot get. The first two must pass through unchanged;
 * the last becomes an error with the caller's message.
 */
#include "base/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qm {
namespace {

Result<int> sized(uint64_t count) {
  std::vector<uint64_t> items;
  items.reserve(count);  // std::length_error beyond max_size()
  items.assign(count, 7);
  return static_cast<int>(items.size());
}

TEST(GuardAllocationTest, PassesTheResultOfWorkThatGetsItsMemory) {
  const Result<int> done = guard_allocation("out of memory", [] { return sized(3); });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 3);
}

TEST(GuardAllocationTest, PassesTheErrorOfWorkThatFailsOtherwise) {
  const Result<int> done = guard_allocation(
      "out of memory", []() -> Result<int> { return fail(ErrorKind::InvalidData, "bad"); });
  ASSERT_FALSE(done);
  // Seeing "out of memory" here would mean that the guard had replaced an ordinary error.
  EXPECT_EQ(done.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(done.error().message, "bad");
}

TEST(GuardAllocationTest, TurnsARefusedAllocationIntoItsMessage) {
  // More than a container can hold, and a refusal from the allocator.
  const Result<int> too_long =
      guard_allocation("out of memory doing it", [] { return sized(~uint64_t{0}); });
  // The return type is spelled out because a body that only throws would be deduced as void.
  const Result<int> refused = guard_allocation("out of memory doing it", []() -> Result<int> {
    throw std::bad_alloc();
  });
  // std::length_error is not a std::bad_alloc, yet both must end as the same error.
  for (const Result<int>& done : {too_long, refused}) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::OutOfMemory);
    EXPECT_EQ(error_text(done.error()), "out of memory doing it");
  }
}

}  // namespace
}  // namespace qm
