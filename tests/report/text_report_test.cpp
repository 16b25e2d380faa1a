#include "report/text_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/string_output.h"

namespace qm {
namespace {

TEST(FormatBinarySize, UnitBoundariesAndRounding) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {812, "812 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1075, "1.0 KiB"},          // 1.0498 rounds down
      {1076, "1.1 KiB"},          // 1.0508 rounds up
      {1048575, "1.0 MiB"},       // 1 MiB - 1 would be 1024.0 KiB
      {1048524, "1023.9 KiB"},    // the largest that stays in KiB
      {1048525, "1.0 MiB"},
      {1073741824, "1.0 GiB"},
      {42949672960, "40.0 GiB"},
      {83322467942, "77.6 GiB"},
      {uint64_t{1} << 60, "1.0 EiB"},
      {18446744073709551615u, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(format_binary_size(bytes), text);
  }
}

TEST(EscapeForTerminal, ControlsBecomeVisibleEverythingElseStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Data\\a \"b\".img", "C:\\Data\\a \"b\".img"},
      {"", ""},
      {"a\tb\nc\rd", "a<U+0009>b<U+000A>c<U+000D>d"},
      {std::string("a\0b", 3), "a<U+0000>b"},
      {"\x01\x08\x0c\x1b[2J\x1f", "<U+0001><U+0008><U+000C><U+001B>[2J<U+001F>"},
      {"\x7f", "<U+007F>"},
      {"\xC2\x80", "<U+0080>"},
      {"\xC2\x9B" "31m", "<U+009B>31m"},  // CSI in one character
      {"\xC2\x9F", "<U+009F>"},
      // A line feed never reads as a folder: no escape holds a separator.
      {"E:\\Names\\nl\nname.bin", "E:\\Names\\nl<U+000A>name.bin"},
      // A name that holds the escape's own text stays apart from the escape.
      {"a<U+000A>b", "a<U+003C>U+000A>b"},
      {"<>", "<U+003C>>"},
      {"a\\nb/c", "a\\nb/c"},  // a backslash and slash stay as they are
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},  // no-break space and é are not controls
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA8 \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA8 \xF0\x9F\x98\x80"},
      {"a\x9B" "b", "a\xEF\xBF\xBD" "b"},  // a lone C1 byte is malformed UTF-8
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},     // an encoded surrogate
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escape_for_terminal(text), shown);
  }
}

TEST(WriteTextReport, SizeColumnPathsAndClosingLine) {
  const std::vector<LargeFile> files = {{"C:\\VMs\\win11.vhdx", 42949672960},
                                        {"C:\\Data\\tab\there", 1048524},
                                        {"C:\\notes.txt", 812}};
  StringOutput out;
  ASSERT_TRUE(write_text_report(files, out));
  EXPECT_EQ(out.text,
            "  40.0 GiB  C:\\VMs\\win11.vhdx\n"
            "1023.9 KiB  C:\\Data\\tab<U+0009>here\n"
            "     812 B  C:\\notes.txt\n"
            "3 files, 40.0 GiB\n");
}

TEST(WriteTextReport, CountsAndTotals) {
  StringOutput none;
  ASSERT_TRUE(write_text_report({}, none));
  EXPECT_EQ(none.text, "0 files, 0 B\n");
  StringOutput one;
  ASSERT_TRUE(write_text_report({{"C:\\a", 1024}}, one));
  EXPECT_EQ(one.text, "   1.0 KiB  C:\\a\n1 file, 1.0 KiB\n");
  StringOutput huge;
  ASSERT_TRUE(write_text_report({{"C:\\a", ~uint64_t{0}}, {"D:\\a", ~uint64_t{0}}}, huge));
  EXPECT_EQ(huge.text.substr(huge.text.rfind('\n', huge.text.size() - 2) + 1),
            "2 files, 16.0 EiB\n");
  // Two halves of 2^64 make a sum that wraps to 0 unless it saturates.
  StringOutput halves;
  const uint64_t half = uint64_t{1} << 63;
  ASSERT_TRUE(write_text_report({{"C:\\a", half}, {"D:\\a", half}}, halves));
  EXPECT_EQ(halves.text.substr(halves.text.rfind('\n', halves.text.size() - 2) + 1),
            "2 files, 16.0 EiB\n");
}

TEST(WriteTextReport, StopsAtTheFirstFailedWrite) {
  StringOutput out;
  out.writes_before_failure = 1;
  Status written = write_text_report({{"C:\\a", 2}, {"C:\\b", 1}}, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, 32);
  EXPECT_EQ(out.text, "       2 B  C:\\a\n");
}

}  // namespace
}  // namespace qm
