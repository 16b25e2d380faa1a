/*
 * Converts text between UTF-16 and UTF-8 and measures UTF-8 sequences. Both conversions to UTF-8
 * share one decoder and differ in how they supply units and in whether an unpaired surrogate is
 * replaced or ends the work. The conversion to UTF-16 does its own decoding and does not use the
 * two length functions, which look at the start of a text alone.
 */
#include "base/utf.h"

namespace qm {

// The ranges pick one to four bytes, with six payload bits in each continuation byte: 0x20AC takes
// three and gives E2 82 AC. Surrogates are not checked for here, so callers must filter them out
// first.
void append_code_point(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes a sequence of UTF-16 units given by `unit_at`; calls `on_bad` for an
// unpaired surrogate, which returns false to abandon the conversion.
template <class UnitAt, class OnBad>
bool decode_utf16(size_t count, UnitAt unit_at, std::string& out, OnBad on_bad) {
  size_t i = 0;
  while (i < count) {
    uint32_t u = unit_at(i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      ++i;
      continue;
    }
    // The bound is tested before looking ahead, so a high surrogate in the last unit is never
    // paired and falls through to the unpaired case.
    if (is_high(u) && i + 1 < count && is_low(unit_at(i + 1))) {
      uint32_t low = unit_at(i + 1);
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      append_code_point(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
      i += 2;
      continue;
    }
    if (is_high(u) || is_low(u)) {
      // Abandoning here leaves the text decoded so far in `out`; the strict caller drops it and
      // returns nullopt.
      if (!on_bad()) return false;
      append_code_point(kReplacement, out);
    } else {
      append_code_point(u, out);
    }
    ++i;
  }
  return true;
}

}  // namespace

void append_utf16le_as_utf8(std::span<const uint8_t> bytes, size_t units, std::string& out) {
  // Dividing the size avoids doubling `units`, which could overflow, and leaves an odd last byte
  // unread.
  if (units > bytes.size() / 2) units = bytes.size() / 2;
  const uint8_t* p = bytes.data();
  decode_utf16(
      units, [p](size_t i) { return static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8)); }, out,
      [] { return true; });
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ok = decode_utf16(
      text.size(), [text](size_t i) { return static_cast<uint32_t>(text[i]); }, out,
      [] { return false; });
  if (!ok) return std::nullopt;
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  // The bound comes first, so a sequence cut off by the end of the text fails the test instead of
  // being read past it.
  auto cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  while (i < n) {
    uint8_t b = byte(i);
    // These defaults stand when no branch below matches: one byte is consumed and becomes U+FFFD.
    // Thus E2 82 41 gives two replacements and then "A".
    uint32_t cp = kReplacement;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      len = 3;
      // Overlong forms and encoded surrogates keep len = 3, so the whole sequence becomes one
      // U+FFFD: E0 80 80 decodes to 0 and is replaced once.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
           (byte(i + 3) & 0x3Fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = kReplacement;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t utf8_sequence_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Narrowing the second byte rules out bad values without decoding: below A0 after E0 is
    // overlong, and above 9F after ED is a surrogate.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Likewise, F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < second_min || byte(1) > second_max) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
  }
  return length;
}

size_t utf8_malformed_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead == 0xED && text.size() >= 3 && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
      is_continuation(byte(2))) {
    return 3;
  }
  // Counting starts at the lead byte, so the result is at least 1 and a caller that skips by it
  // moves forward. E2 82 41 gives 2, leaving the "A" alone.
  size_t length = 1;
  while (length < announced && length < text.size() && is_continuation(byte(length)) &&
         lead >= 0xC0) {
    ++length;
  }
  return length;
}

}  // namespace qm
