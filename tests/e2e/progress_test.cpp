// The progress line of both programs: drawn on a terminal during a scan that
// runs for more than a second, erased before the next root, the report or an
// error, and never written anywhere but to a terminal.
//
// A scan of a test image takes milliseconds, so the runs here stall: the
// program is stopped for longer than a second while it has the volume open,
// as by a slow disk, and the scan that was under way draws its line when it
// goes on.

// GCC 12 reports a std::function inside <regex>'s automaton as maybe used
// uninitialized when it inlines it under the sanitizers: a false positive in
// the library's code, silenced for this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

// Three roots, each a volume of its own (links to one image), so that each
// scan is stopped once while it has its volume open, the last one too: its
// line stands when the report comes unless the program erases it.
const std::vector<std::string> kRoots = {"E:", "F:", "G:"};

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

// The screen just before `text` first reaches the terminal holds nothing: a
// line drawn before it was erased (a longer text written over a line left
// standing would hide it).
void expect_blank_before(const std::string& transcript, const std::string& text) {
  const size_t at = transcript.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(screen(transcript.substr(0, at)), "") << transcript;
}

const std::regex kLine(R"([A-Z]:\\ +[0-9]{1,3} %  [0-9.]+ (k |M )?records/s  [0-9]+ (s|min|h) left)");

class Progress : public testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(require_target(GetParam()));
    image = built_image("e2e_progress.img");
    ASSERT_EQ(image.error, "");
    // Each test links under names of its own: ctest runs the cases at once.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string own = "progress-" + test.substr(0, test.find('/')) + "-" +
                            target_name(GetParam());
    for (const std::string& root : kRoots) {
      const fs::path link = fs::path(scratch_dir()) / (own + "-" + root.substr(0, 1) + ".img");
      std::error_code failure;
      fs::remove(link, failure);
      fs::create_hard_link(image.path, link, failure);
      if (failure) fs::copy_file(image.path, link, failure);
      ASSERT_FALSE(failure) << link << ": " << failure.message();
      drives[root[0]] = link.string();
    }
  }
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_target(GetParam(), args, drives, options);
  }
  // A stall of 1.1 s as soon as the program has a volume open, once for each
  // volume: each scan under way draws its line when it goes on.
  RunOptions stalled(TerminalMode terminal) const {
    RunOptions options;
    options.terminal = terminal;
    options.stall_every_ms = 1;
    options.stall_ms = 1100;
    for (const auto& [letter, path] : drives) options.stall_while_open.push_back(path);
    return options;
  }
  BuiltImage image;
  DriveMap drives;
};

TEST_P(Progress, LineShowsOnATerminalAndLeavesNoTrace) {
  const RunResult plain = run(kRoots);
  ASSERT_EQ(plain.exit_code, 0) << plain;
  ASSERT_EQ(plain.err, "") << plain;
  ASSERT_NE(plain.out, "") << plain;

  // A long scan with standard error a pipe: not one byte more.
  const RunResult piped = run(kRoots, stalled(TerminalMode::kNone));
  EXPECT_EQ(piped.exit_code, 0) << piped;
  EXPECT_EQ(piped.err, "") << piped;
  EXPECT_EQ(piped.out, plain.out) << piped;

  const RunResult shown = run(kRoots, stalled(TerminalMode::kStderr));
  EXPECT_EQ(shown.exit_code, 0) << shown;
  EXPECT_EQ(shown.out, plain.out) << shown;
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), "") << shown;
  if (GetParam() == Target::kNative) {
    // Nothing but draws ("\r" and the line) and erases ("\r", blanks, "\r").
    const std::regex piece("( *|" + std::string(R"([A-Z]:\\ +[0-9]{1,3} %.*)") + ")");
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
  const RunResult plain = run(kRoots);
  ASSERT_EQ(plain.exit_code, 0) << plain;
  const RunResult shown = run(kRoots, stalled(TerminalMode::kStdoutAndStderr));
  EXPECT_EQ(shown.exit_code, 0) << shown;
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), plain.out) << shown;
  expect_blank_before(shown.err, plain.out.substr(0, plain.out.find('\n')));
}

TEST_P(Progress, ExportShowsTheLineToo) {
  const std::vector<std::string> args = {"--format", "ncdu", kRoots.front()};
  const RunResult plain = run(args);
  ASSERT_EQ(plain.exit_code, 0) << plain;
  ASSERT_EQ(plain.err, "") << plain;
  const RunResult shown = run(args, stalled(TerminalMode::kStderr));
  EXPECT_EQ(shown.exit_code, 0) << shown;
  EXPECT_EQ(without_timestamp(shown.out), without_timestamp(plain.out));
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), "") << shown;
}

// The image cut in the middle of the last extent of its $MFT: the scan reads
// the first extent, then fails to read the second. The extents come from the
// image's dump, the cluster size from its boot sector.
DamagedImage cut_in_the_mft(const BuiltImage& image, const std::string& name) {
  std::ifstream dump(image.path.substr(0, image.path.size() - 4) + ".dump");
  std::string line, last_run;
  while (std::getline(dump, line)) {
    if (line.rfind("# mft_runs ", 0) == 0) last_run = line.substr(line.rfind(' ') + 1);
  }
  std::ifstream volume(image.path, std::ios::binary);
  unsigned char boot[14] = {};
  volume.read(reinterpret_cast<char*>(boot), sizeof boot);
  const uint64_t cluster = (uint64_t{boot[11]} | uint64_t{boot[12]} << 8) * boot[13];
  const size_t plus = last_run.find('+');
  if (last_run.empty() || plus == std::string::npos || cluster == 0) {
    return {"", "no $MFT extents in the dump of " + image.path};
  }
  const uint64_t lcn = std::stoull(last_run.substr(0, plus));
  const uint64_t clusters = std::stoull(last_run.substr(plus + 1));
  return damaged_copy(image.path, name, {}, (lcn + clusters / 2) * cluster);
}

TEST_P(Progress, LineIsErasedBeforeAnError) {
  const DamagedImage cut =
      cut_in_the_mft(image, std::string("progress-cut-") + target_name(GetParam()) + ".img");
  ASSERT_EQ(cut.error, "");
  const auto run_cut = [&](const RunOptions& options) {
    return run_target(GetParam(), {"E:"}, {{'E', cut.path}}, options);
  };
  const RunResult plain = run_cut({});
  ASSERT_EQ(plain.exit_code, 1) << plain;
  ASSERT_NE(plain.err, "") << plain;
  RunOptions options = stalled(TerminalMode::kStderr);
  options.stall_while_open = {cut.path};
  const RunResult shown = run_cut(options);
  EXPECT_EQ(shown.exit_code, 1) << shown;
  EXPECT_EQ(shown.out, "") << shown;
  EXPECT_TRUE(std::regex_search(shown.err, kLine)) << shown;
  EXPECT_EQ(screen(shown.err), plain.err) << shown;
  expect_blank_before(shown.err, plain.err.substr(0, plain.err.find('\n')));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Progress,
                         testing::Values(Target::kNative, Target::kWindows),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(target_name(info.param));
                         });

}  // namespace
}  // namespace qm::e2e
