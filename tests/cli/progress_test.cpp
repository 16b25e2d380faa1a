/*
 * Pins down the progress line in two layers: format_progress is compared with whole expected
 * texts, then ProgressLine is driven over time. The timing tests share a fixture whose clock is a
 * plain variable and whose terminal keeps the text written to it. They call begin() with a root,
 * report through report_at(), and compare what was added to the terminal. No test sleeps, so
 * limits are hit to the millisecond.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/string_output.h"

namespace qm {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// ---- the text of the line ---------------------------------------------------

struct FormatCase {
  const char* what;
  uint64_t bytes_done;
  uint64_t bytes_total;
  uint64_t records_done;
  // With zero here, or with no bytes read, the rate and the time left are omitted, because neither
  // can be computed.
  milliseconds elapsed;
  const char* line;
};

// Time left is elapsed × remaining / done, rounded up: 4 s × 38 / 62 is 2.45 s, shown as 3 s. From
// 100 s on it is given in minutes, so 130 s becomes 3 min. The share is rounded down instead, so
// 100 % does not appear while bytes remain. In the last case the count times 100 no longer fits in
// 64 bits.
TEST(FormatProgressTest, ShowsShareRateAndTimeLeft) {
  const FormatCase cases[] = {
      {"the example", 62 * kMiB, 100 * kMiB, 7'600'000, milliseconds(4000),
       "C:\\  62 %  1.9 M records/s  3 s left"},
      {"thousands", 10 * kMiB, 100 * kMiB, 12'500, milliseconds(1000),
       "C:\\  10 %  12.5 k records/s  9 s left"},
      {"a slow start", kMiB, 100 * kMiB, 950, milliseconds(1000),
       "C:\\   1 %  950 records/s  99 s left"},
      {"time left in minutes", kMiB, 1000 * kMiB, 1000, milliseconds(1000),
       "C:\\   0 %  1.0 k records/s  17 min left"},
      {"100 s left is no longer seconds", kMiB, 101 * kMiB, 2000, milliseconds(1000),
       "C:\\   0 %  2.0 k records/s  2 min left"},
      {"minutes rounded up", kMiB, 131 * kMiB, 2000, milliseconds(1000),
       "C:\\   0 %  2.0 k records/s  3 min left"},
      {"time left in hours", kMiB, 10'000 * kMiB, 1000, milliseconds(1000),
       "C:\\   0 %  1.0 k records/s  3 h left"},
      {"rounded down below 100", 999, 1000, 1, milliseconds(1000),
       "C:\\  99 %  1 records/s  1 s left"},
      {"all read", 100 * kMiB, 100 * kMiB, 102'400, milliseconds(2000),
       "C:\\ 100 %  51.2 k records/s  0 s left"},
      // At a unit boundary the rate rounds up into the next unit, as sizes do.
      {"just below a thousand", kMiB, 100 * kMiB, 999, milliseconds(1000),
       "C:\\   1 %  999 records/s  99 s left"},
      {"rounds up to a thousand", kMiB, 100 * kMiB, 9'996, milliseconds(10'000),
       "C:\\   1 %  1.0 k records/s  17 min left"},
      {"just below a million", kMiB, 100 * kMiB, 999'949, milliseconds(1000),
       "C:\\   1 %  999.9 k records/s  99 s left"},
      {"rounds up to a million", kMiB, 100 * kMiB, 999'950, milliseconds(1000),
       "C:\\   1 %  1.0 M records/s  99 s left"},
      {"nothing read yet", 0, 100 * kMiB, 0, milliseconds(1500), "C:\\   0 %"},
      {"nothing to read", 0, 0, 0, milliseconds(1500), "C:\\ 100 %"},
      {"no time has passed", kMiB, 2 * kMiB, 1024, milliseconds(0), "C:\\  50 %"},
      {"more done than the total", 3 * kMiB, 2 * kMiB, 3072, milliseconds(1000),
       "C:\\ 100 %  3.1 k records/s  0 s left"},
      {"a total at the limit", uint64_t{1} << 63, ~uint64_t{0}, 1, milliseconds(1000),
       "C:\\  50 %  1 records/s  1 s left"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(format_progress("C:\\", {c.bytes_done, c.bytes_total, c.records_done}, c.elapsed),
              c.line)
        << c.what;
  }
}

// ---- when the line is drawn, and what it leaves behind ------------------------

// What clear() writes to erase a line of `length` characters.
std::string erased(size_t length) {
  // The first return goes to column 0 and the second leaves the cursor there for the next text.
  // For 37 characters this is 39 bytes.
  std::string text(1, '\r');
  text.append(length, ' ');
  text += '\r';
  return text;
}

// A terminal that records every write, and a clock the test sets.
class ProgressLineTest : public ::testing::Test {
 protected:
  ProgressLine make(size_t columns = 0) {
    // The clock reads the fixture's now at each call, so changing now later moves time for a line
    // already made. Zero columns gives the limit of 79 characters.
    return ProgressLine(terminal, [this] { return nanoseconds(now); }, columns);
  }
  // Reports `bytes_done` of 100 MiB at `ms` on the clock.
  void report_at(ProgressLine& line, int ms, uint64_t bytes_done) {
    // The clock has to move first, since the line decides during the call below whether to draw.
    now = milliseconds(ms);
    line.mft_progress({bytes_done, 100 * kMiB, bytes_done / 1024});
  }

  StringOutput terminal;
  nanoseconds now{0};
};

// 1499 is 999 ms after the start and stays silent, 1500 draws. After that the gap counts from the
// last draw: 1599 is 99 ms later and is skipped, 1600 draws.
TEST_F(ProgressLineTest, DrawsOnlyAfterTheFirstSecondAndAtMostTenTimesASecond) {
  struct Step {
    int ms;
    bool drawn;
  };
  // The scan begins at 500 ms on the clock.
  const Step steps[] = {{600, false},  {1499, false}, {1500, true},  {1550, false},
                        {1599, false}, {1600, true},  {1601, false}, {2500, true}};
  now = milliseconds(500);
  ProgressLine line = make();
  line.begin("E:\\");
  size_t writes = 0;
  for (const Step& step : steps) {
    const std::string before = terminal.text;
    report_at(line, step.ms, 50 * kMiB);
    EXPECT_EQ(terminal.text != before, step.drawn) << step.ms;
    if (step.drawn) {
      ++writes;
      EXPECT_EQ(terminal.text.substr(before.size(), 10), "\rE:\\  50 %") << step.ms;
    }
  }
  EXPECT_EQ(writes, 3u);
}

TEST_F(ProgressLineTest, ClearErasesExactlyTheLineShown) {
  ProgressLine line = make();
  line.clear();
  EXPECT_EQ(terminal.text, "") << "nothing shown, nothing written";

  line.begin("E:\\");
  report_at(line, 1000, 50 * kMiB);
  const std::string drawn = terminal.text;
  ASSERT_EQ(drawn.substr(0, 1), "\r");
  EXPECT_EQ(drawn.find('\n'), std::string::npos);
  line.clear();
  // The leading return takes no column, so the line is one shorter than the text written.
  EXPECT_EQ(terminal.text, drawn + erased(drawn.size() - 1));
  const size_t cleared = terminal.text.size();
  line.clear();
  EXPECT_EQ(terminal.text.size(), cleared) << "a second clear writes nothing";
}

// The first line has 37 characters and the second 36, so one space must follow the second, or the
// final t of the first would stay visible.
TEST_F(ProgressLineTest, AShorterLineCoversTheLongerOneBeforeIt) {
  ProgressLine line = make();
  line.begin("E:\\");
  report_at(line, 1000, kMiB);  // "E:\   1 %  1.0 k records/s  99 s left"
  const size_t first = terminal.text.size() - 1;
  terminal.text.clear();
  report_at(line, 99'000, 100 * kMiB);  // "E:\ 100 %  1.0 k records/s  0 s left"
  EXPECT_EQ(terminal.text.size() - 1, first);
  EXPECT_EQ(terminal.text.back(), ' ');
}

// The clock still stands at 1000 when E: begins, so its first draw is due at 2000, whatever D: has
// already shown.
TEST_F(ProgressLineTest, TheNextRootStartsItsOwnSecond) {
  ProgressLine line = make();
  line.begin("D:\\");
  report_at(line, 1000, 50 * kMiB);
  const size_t shown = terminal.text.size() - 1;
  terminal.text.clear();
  line.begin("E:\\");  // erases D:'s line, draws nothing
  EXPECT_EQ(terminal.text, erased(shown));
  terminal.text.clear();
  report_at(line, 1999, 50 * kMiB);
  EXPECT_EQ(terminal.text, "");
  report_at(line, 2000, 50 * kMiB);
  EXPECT_EQ(terminal.text.substr(0, 4), "\rE:\\");
}

// A character in the last column can wrap the cursor to the next row, where a return no longer
// reaches the line's start. The limit is therefore columns minus one, as 20 gives 19.
TEST_F(ProgressLineTest, TheLineStaysShortOfTheLastColumn) {
  struct WidthCase {
    size_t columns;
    size_t longest;  // characters of the line at most
  };
  for (const WidthCase& c : {WidthCase{0, 79}, WidthCase{20, 19}, WidthCase{1, 0}}) {
    terminal.text.clear();
    now = milliseconds(0);
    ProgressLine line = make(c.columns);
    line.begin("E:\\");
    report_at(line, 1000, 50 * kMiB);
    const size_t drawn = terminal.text.empty() ? 0 : terminal.text.size() - 1;
    EXPECT_EQ(drawn, std::min<size_t>(c.longest, 37)) << c.columns;  // the whole line is 37
  }
}

TEST_F(ProgressLineTest, AFailedWriteEndsTheDrawing) {
  terminal.writes_before_failure = 1;
  ProgressLine line = make();
  line.begin("E:\\");
  report_at(line, 1000, 10 * kMiB);
  const std::string drawn = terminal.text;
  ASSERT_FALSE(drawn.empty());
  report_at(line, 2000, 20 * kMiB);  // this write fails
  // Lifts the failure again, so unchanged text after this shows that the line itself has given up,
  // for clear() as well as for reports.
  terminal.writes_before_failure = -1;
  report_at(line, 3000, 30 * kMiB);
  line.clear();
  EXPECT_EQ(terminal.text, drawn);
}

}  // namespace
}  // namespace qm
