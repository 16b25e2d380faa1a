/*
 * Covers the conversions between FILETIME ticks of 100 ns, Unix seconds and whole seconds since
 * 1601, a scale on which 1970 stands at 11644473600.
 */
#include "base/file_time.h"

#include <gtest/gtest.h>

#include <utility>

namespace qm {
namespace {

TEST(FileTime, FiletimesAreWholeSecondsSince1601) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0},                                      // 1601-01-01
      {19999999, 1},                               // ticks below a second are cut off
      {116444736000000000 - 1, 11644473599},       // the last second before 1970
      {116444736000000000, 11644473600},           // 1970-01-01
      {133000000000000000, 13300000000},
      {~uint64_t{0}, 1844674407370},               // far past 9999, still exact
  };
  for (const auto& [filetime, seconds] : cases) {
    SCOPED_TRACE(filetime);
    EXPECT_EQ(seconds_of_filetime(filetime), seconds);
  }
}

TEST(FileTime, UnixSecondsAreZeroBefore1970) {
  EXPECT_EQ(seconds_of_unix(0), 11644473600u);
  EXPECT_EQ(seconds_of_unix(1655526400), 13300000000u);
  EXPECT_EQ(unix_seconds_or_zero(13300000000), 1655526400u);
  EXPECT_EQ(unix_seconds_or_zero(11644473600), 0u);
  // One second before 1970 gives 0, and so does 1970 itself on the line above, so a zero result
  // does not tell the two apart.
  EXPECT_EQ(unix_seconds_or_zero(11644473599), 0u);  // 1969
  EXPECT_EQ(unix_seconds_or_zero(0), 0u);            // 1601
}

}  // namespace
}  // namespace qm
