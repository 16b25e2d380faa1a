/*
 * Exercises indexing, shrinking and filtering on sizes just past a page boundary, so each test
 * spans at least two pages.
 */
#include "ntfs/paged_vector.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qm {
namespace {

constexpr size_t kPage = PagedVector<uint64_t>::kPageElements;

TEST(PagedVector, ElementsKeepTheirValuesAcrossPages) {
  PagedVector<uint64_t> values;
  for (uint64_t i = 0; i < 2 * kPage + 3; ++i) values.push_back(i * 7);
  ASSERT_EQ(values.size(), 2 * kPage + 3);
  // The first element, both sides of the first page boundary, and the last element.
  for (uint64_t i : {uint64_t{0}, kPage - 1, kPage, 2 * kPage + 2}) EXPECT_EQ(values[i], i * 7);
}

// An element brought in again after a shrink is fresh, not what was there.
TEST(PagedVector, GrowingAfterAShrinkGivesFreshElements) {
  PagedVector<uint64_t> values;
  // Values start at 1, so a stale element can't pass for a fresh zero.
  for (uint64_t i = 0; i < kPage + 10; ++i) values.push_back(i + 1);
  values.resize(5);
  values.resize(kPage + 10);
  EXPECT_EQ(values[4], 5u);
  // Held 6 before the shrink.
  EXPECT_EQ(values[5], 0u);
  EXPECT_EQ(values[kPage + 9], 0u);
}

TEST(PagedVector, EraseIfKeepsTheOrderOfTheRest) {
  PagedVector<uint64_t> values;
  for (uint64_t i = 0; i < kPage + 6; ++i) values.push_back(i);
  values.erase_if([](uint64_t v) { return v % 2 == 1; });
  // Relies on an even kPage: the kPage + 6 values from 0 are then half even.
  ASSERT_EQ(values.size(), kPage / 2 + 3);
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], 2 * i);
}

}  // namespace
}  // namespace qm
