/*
 * Checks the conversions between UTF-16 and UTF-8 with two tables of named cases. Each case of the
 * first goes through both the lenient converter, which appends and puts U+FFFD for an unpaired
 * surrogate, and the strict one, which then gives no value. The second table fixes how many
 * replacement characters a malformed UTF-8 sequence becomes.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

// ---- UTF-16 to UTF-8 -------------------------------------------------------

struct ToUtf8Case {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* what;
  std::u16string units;
  std::string lenient;  // what a name on the volume becomes
  bool strict_ok;       // whether an argument is accepted (then as `lenient`)
};

// Writes the low byte first whatever the host's byte order: U+00E9 becomes E9 00.
std::vector<uint8_t> little_endian(const std::u16string& units) {
  std::vector<uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

class ToUtf8Test : public testing::TestWithParam<ToUtf8Case> {};

TEST_P(ToUtf8Test, LenientReplacesAndStrictRejectsUnpairedSurrogates) {
  const ToUtf8Case& c = GetParam();
  const std::vector<uint8_t> bytes = little_endian(c.units);
  // Text already in the string must survive, as the converter appends to it.
  std::string lenient = "prefix:";
  append_utf16le_as_utf8(bytes, c.units.size(), lenient);
  EXPECT_EQ(lenient, "prefix:" + c.lenient);

  const std::optional<std::string> strict = utf16_to_utf8_strict(c.units);
  if (c.strict_ok) {
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(*strict, c.lenient);
  } else {
    EXPECT_FALSE(strict.has_value());
  }
}

// In "high_high_low" the first D800 is followed by another high surrogate, so it alone is
// replaced, and D83D still pairs with DE00 to give U+1F600. Literals such as "\xBD" "b" are split
// because a hex escape would otherwise take the "b" as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Utf, ToUtf8Test,
    testing::Values(
        ToUtf8Case{"ascii", u"a.TXT", "a.TXT", true},
        ToUtf8Case{"two_bytes", u"\u00E9", "\xC3\xA9", true},
        ToUtf8Case{"first_of_three_bytes", u"\u0800", "\xE0\xA0\x80", true},
        ToUtf8Case{"last_below_surrogates", u"\uD7FF", "\xED\x9F\xBF", true},
        ToUtf8Case{"last_of_the_plane", u"\uFFFF", "\xEF\xBF\xBF", true},
        ToUtf8Case{"pair", u"\U0001F600", "\xF0\x9F\x98\x80", true},
        ToUtf8Case{"largest_code_point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", true},
        ToUtf8Case{"lone_high_at_end", std::u16string{u'a', char16_t{0xD800}},
                   "a\xEF\xBF\xBD", false},
        ToUtf8Case{"lone_low", std::u16string{char16_t{0xDC00}, u'b'}, "\xEF\xBF\xBD" "b",
                   false},
        ToUtf8Case{"high_before_a_letter", std::u16string{char16_t{0xDBFF}, u'c'},
                   "\xEF\xBF\xBD" "c", false},
        ToUtf8Case{"low_before_high", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
                   "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        ToUtf8Case{"high_high_low", std::u16string{char16_t{0xD800}, char16_t{0xD83D},
                                                   char16_t{0xDE00}},
                   "\xEF\xBF\xBD\xF0\x9F\x98\x80", false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Utf16leTest, NoMoreUnitsThanTheBytesHold) {
  const std::vector<uint8_t> bytes = {'a', 0, 'b', 0, 'c'};  // two units and a half
  std::string out;
  // Ten units are asked for but five bytes hold only two; the odd last byte is dropped without a
  // replacement character.
  append_utf16le_as_utf8(bytes, 10, out);
  EXPECT_EQ(out, "ab");
}

// ---- UTF-8 to UTF-16 -------------------------------------------------------

struct ToUtf16Case {
  const char* what;
  std::string bytes;
  std::u16string units;
};

class ToUtf16Test : public testing::TestWithParam<ToUtf16Case> {};

// Whole strings are compared, so the number of replacement characters counts, not just their
// presence.
TEST_P(ToUtf16Test, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16(GetParam().bytes), GetParam().units);
}

constexpr char16_t kBad = 0xFFFD;

// A sequence with all its continuation bytes but a forbidden value gives one kBad for the whole,
// as F4 90 80 80 and ED A0 80 do. Where continuation bytes are missing, each byte is replaced by
// itself: E2 82 gives two, and F0 9F 98 before "z" gives three and keeps the "z". C0 80 gives two
// as well, so C0 does not count as the start of a sequence.
INSTANTIATE_TEST_SUITE_P(
    Utf, ToUtf16Test,
    testing::Values(
        ToUtf16Case{"ascii", "C:\\x", u"C:\\x"},
        ToUtf16Case{"two_bytes", "\xC3\xA9", u"\u00E9"},
        ToUtf16Case{"three_bytes", "\xE0\xA0\x80", u"\u0800"},
        ToUtf16Case{"four_bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        ToUtf16Case{"largest_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        ToUtf16Case{"past_the_largest", "\xF4\x90\x80\x80", std::u16string{kBad}},
        ToUtf16Case{"overlong_two_bytes", "\xC0\x80", std::u16string{kBad, kBad}},
        ToUtf16Case{"overlong_three_bytes", "\xE0\x80\x80", std::u16string{kBad}},
        ToUtf16Case{"overlong_four_bytes", "\xF0\x80\x80\x80", std::u16string{kBad}},
        ToUtf16Case{"encoded_surrogate", "\xED\xA0\x80", std::u16string{kBad}},
        ToUtf16Case{"truncated_at_end", "a\xE2\x82", std::u16string{u'a', kBad, kBad}},
        ToUtf16Case{"truncated_before_ascii", "\xF0\x9F\x98" "z",
                    std::u16string{kBad, kBad, kBad, u'z'}},
        ToUtf16Case{"lone_continuation", "\x80" "a", std::u16string{kBad, u'a'}},
        ToUtf16Case{"invalid_lead", "\xFF", std::u16string{kBad}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace qm
