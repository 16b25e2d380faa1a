// The progress line of both programs: drawn on a terminal during a scan that
// runs for more than a second, erased before the next root, the report or an
// error, and never written anywhere but to a terminal.
//
// A scan of a test image takes milliseconds, so the runs here stall: the
// program is stopped for longer than a second now and then while it has the
// volume open, as by a slow disk, and the scan that was under way draws its
// line when it goes on. The volume is named many times, so that a run holds
// several stalls.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

// E: named often enough for three stalls of the program while it holds the
// image open: a root takes the native program about 10 ms and the Windows
// one under Wine about 25 ms, and a stall needs 150 ms of running first.
std::vector<std::string> many_roots(Target target) {
  return std::vector<std::string>(target == Target::kNative ? 60 : 30, "E:");
}

// What a terminal shows after `text`: every row with its trailing blanks
// removed and a line feed after it, but for a last row left empty. It knows
// carriage return, line feed (which also returns the carriage, as a terminal
// does by default), erase to the end of the line (ESC [ K), and skips every
// other control sequence, as Wine's console writes some.
std::string screen(const std::string& text) {
  std::vector<std::string> rows(1);
  size_t row = 0, column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      column = 0;
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      if (end < text.size() && text[end] == 'K' && column < rows[row].size()) {
        rows[row].resize(column);
      }
      i = end;
    } else {
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  std::string shown;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line = rows[r];
    line.erase(line.find_last_not_of(' ') + 1);
    if (r + 1 == rows.size() && line.empty()) break;
    shown += line + "\n";
  }
  return shown;
}

const std::regex kLine(R"(E:\\ +[0-9]{1,3} %  [0-9.]+ (k |M )?records/s  [0-9]+ (s|min|h) left)");

class Progress : public testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(require_target(GetParam()));
    image = built_image("e2e_progress.img");
    ASSERT_EQ(image.error, "");
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_target(GetParam(), args, {{'E', image.path}}, options);
  }
  // Three stalls of 1.1 s, each while the program has the image open: the
  // scan of a root under way, which draws its line when it goes on.
  RunOptions stalled(TerminalMode terminal) const {
    RunOptions options;
    options.terminal = terminal;
    options.stall_every_ms = 150;
    options.stall_ms = 1100;
    options.stall_while_open = image.path;
    options.max_stalls = 3;
    return options;
  }
  BuiltImage image;
};

TEST_P(Progress, LineShowsOnATerminalAndLeavesNoTrace) {
  const RunResult plain = run(many_roots(GetParam()));
  ASSERT_EQ(plain.exit_code, 0) << plain;
  ASSERT_EQ(plain.err, "") << plain;
  ASSERT_NE(plain.out, "") << plain;

  // A long scan with standard error a pipe: not one byte more.
  const RunResult piped = run(many_roots(GetParam()), stalled(TerminalMode::kNone));
  EXPECT_EQ(piped.exit_code, 0) << piped;
  EXPECT_EQ(piped.err, "") << piped;
  EXPECT_EQ(piped.out, plain.out) << piped;

  const RunResult shown = run(many_roots(GetParam()), stalled(TerminalMode::kStderr));
  EXPECT_EQ(shown.exit_code, 0) << shown;
  EXPECT_EQ(shown.out, plain.out) << shown;
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), "") << shown;
  if (GetParam() == Target::kNative) {
    // Nothing but draws ("\r" and the line) and erases ("\r", blanks, "\r").
    const std::regex piece("( *|" + std::string(R"(E:\\ +[0-9]{1,3} %.*)") + ")");
    size_t at = 0;
    while (at < shown.err.size()) {
      ASSERT_EQ(shown.err[at], '\r') << at << shown;
      const size_t next = std::min(shown.err.find('\r', at + 1), shown.err.size());
      EXPECT_TRUE(std::regex_match(shown.err.substr(at + 1, next - at - 1), piece)) << shown;
      at = next;
    }
  }
}

TEST_P(Progress, ReportOnTheSameTerminalFollowsTheErasedLine) {
  const RunResult plain = run(many_roots(GetParam()));
  ASSERT_EQ(plain.exit_code, 0) << plain;
  const RunResult shown = run(many_roots(GetParam()), stalled(TerminalMode::kStdoutAndStderr));
  EXPECT_EQ(shown.exit_code, 0) << shown;
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), plain.out) << shown;
}

TEST_P(Progress, LineIsErasedBeforeAnError) {
  // Q: is never mapped: its scan fails after all the others.
  std::vector<std::string> args = many_roots(GetParam());
  args.push_back("Q:");
  const RunResult plain = run(args);
  ASSERT_EQ(plain.exit_code, 1) << plain;
  ASSERT_NE(plain.err, "") << plain;
  const RunResult shown = run(args, stalled(TerminalMode::kStderr));
  EXPECT_EQ(shown.exit_code, 1) << shown;
  EXPECT_EQ(shown.out, "") << shown;
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), plain.err) << shown;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Progress,
                         testing::Values(Target::kNative, Target::kWindows),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(target_name(info.param));
                         });

}  // namespace
}  // namespace qm::e2e
