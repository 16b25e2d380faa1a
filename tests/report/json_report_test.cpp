/*
 * Pins the exact bytes of the JSON lines report, from the escaping of one string through one
 * file's line to the series of writes for a list. The two escaping tables call escape_json_string
 * directly, and the line test then shows escaped paths and sizes put together. The write_report
 * tests use an output stream that records each piece and can fail at a chosen write.
 */
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

struct EscapeCase {
  std::string name;
  std::string text;
  std::string escaped;
};

TEST(EscapeJsonString, EveryCharacterClass) {
  const EscapeCase cases[] = {
      {"plain", "C:/Data/a.img", "C:/Data/a.img"},
      {"empty", "", ""},
      {"backslash", "C:\\Data\\a.img", "C:\\\\Data\\\\a.img"},
      {"quote", "a\"b", "a\\\"b"},
      {"tab", "a\tb", "a\\tb"},
      {"line feed", "a\nb", "a\\nb"},
      {"carriage return", "a\rb", "a\\rb"},
      {"nul", std::string("a\0b", 3), "a\\u0000b"},
      {"U+0001", "\x01", "\\u0001"},
      {"backspace", "\b", "\\u0008"},
      {"form feed", "\f", "\\u000c"},
      {"escape", "\x1b", "\\u001b"},
      {"U+001F", "\x1f", "\\u001f"},
      {"space", " ", " "},
      {"U+007F", "\x7f", "\x7f"},
      {"e acute", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"U+0800, the lowest after E0", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"U+2028 and U+2029", "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"astral", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"U+FFFD kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"mixed", "C:\\\"q\"\t\x01\xC3\xA9", "C:\\\\\\\"q\\\"\\t\\u0001\xC3\xA9"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_json_string(c.text), c.escaped);
  }
}

TEST(EscapeJsonString, MalformedUtf8BecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A malformed run gives one replacement, not one per byte: the three bytes ED A0 80 become a
  // single U+FFFD. A cut sequence must not swallow what follows it, so E2 82 before z keeps the z.
  const EscapeCase cases[] = {
      {"lone high surrogate", "a\xED\xA0\x80z", "a" + fffd + "z"},
      {"lone low surrogate", "a\xED\xBF\xBFz", "a" + fffd + "z"},
      {"stray continuation", "a\x80z", "a" + fffd + "z"},
      {"truncated at end", "a\xE2\x82", "a" + fffd},
      {"truncated before ascii", "\xE2\x82z", fffd + "z"},
      {"overlong slash", "\xC0\xAF", fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd},
      {"invalid lead", "\xFF", fffd},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_json_string(c.text), c.escaped);
  }
}

TEST(FormatReportLine, ExactPieces) {
  EXPECT_EQ(format_report_line({"C:\\Data\\a.img", 524288000}),
            "{\"size\":524288000,\"path\":\"C:\\\\Data\\\\a.img\"}\n");
  EXPECT_EQ(format_report_line({"C:\\x", 0}), "{\"size\":0,\"path\":\"C:\\\\x\"}\n");
  // 2^64 - 1, the largest size a uint64_t holds, is printed in full digits, with no sign or
  // exponent.
  EXPECT_EQ(format_report_line({"C:\\x", 18446744073709551615u}),
            "{\"size\":18446744073709551615,\"path\":\"C:\\\\x\"}\n");
  EXPECT_EQ(format_report_line({"C:\\a\"b", 7}), "{\"size\":7,\"path\":\"C:\\\\a\\\"b\"}\n");
}

// Keeps every piece it is handed, so a test sees how the text was split into
// writes and whether anything was attempted after a failure.
class RecordingOutput : public OutputStream {
 public:
  Status write(std::string_view text) override {
    pieces.emplace_back(text);
    // The piece is stored before this check, so pieces counts attempts, the failed one included,
    // and its size is at least 1 here; a fail_on_write of 0 therefore cannot match.
    if (pieces.size() == fail_on_write) return std::unexpected(Error{ErrorKind::Os, "gone", 5});
    return {};
  }
  std::vector<std::string> pieces;
  size_t fail_on_write = 0;  // 1-based; 0: never
};

TEST(WriteReport, OneWriteOfOneWholeLinePerFileInOrder) {
  RecordingOutput out;
  std::vector<LargeFile> files = {{"C:\\b", 20}, {"C:\\a", 10}};
  ASSERT_TRUE(write_report(files, out).has_value());
  // The paths run b, then a, so sorting by path would show up here.
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"{\"size\":20,\"path\":\"C:\\\\b\"}\n",
                                                  "{\"size\":10,\"path\":\"C:\\\\a\"}\n"}));
}

TEST(WriteReport, EmptyListWritesNothing) {
  RecordingOutput out;
  EXPECT_TRUE(write_report({}, out).has_value());
  EXPECT_TRUE(out.pieces.empty());
}

TEST(WriteReport, StopsAtTheFirstFailedWriteAndReturnsItsError) {
  RecordingOutput out;
  out.fail_on_write = 2;
  std::vector<LargeFile> files = {{"C:\\c", 3}, {"C:\\b", 2}, {"C:\\a", 1}};
  Status written = write_report(files, out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "gone");
  EXPECT_EQ(written.error().os_code, 5);
  // Two attempts for three files: the first write passed, the second failed and C:\a was not
  // tried.
  EXPECT_EQ(out.pieces.size(), 2u);
}

}  // namespace
}  // namespace qm
