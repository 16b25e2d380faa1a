#include "report/json_report.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace qm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes that stand for themselves in the output: ASCII from U+0020 up,
// but for the quotation mark and the backslash.
constexpr std::array<bool, 256> kWrittenAsItIs = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when
// it does not begin with one. Encoded surrogates, overlong forms and values
// above U+10FFFF are not well formed.
size_t valid_sequence_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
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

// How many bytes a malformed sequence at the start of `text` covers: a whole
// encoded surrogate (ED A0..BF xx) counts as one character, anything else
// as its lead byte plus the continuation bytes that follow it, up to the
// length the lead byte announces.
size_t malformed_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead == 0xED && text.size() >= 3 && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
      is_continuation(byte(2))) {
    return 3;
  }
  size_t length = 1;
  while (length < announced && length < text.size() && is_continuation(byte(length)) &&
         lead >= 0xC0) {
    ++length;
  }
  return length;
}

}  // namespace

void append_escaped_json(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // A run of bytes written as they are goes in with one append.
    size_t plain = i;
    while (plain < text.size() && kWrittenAsItIs[static_cast<unsigned char>(text[plain])]) {
      ++plain;
    }
    if (plain != i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      if (i == text.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          out += "\\u00";
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0x0F]);
      }
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    size_t length = valid_sequence_length(rest);
    if (length != 0) {
      out += rest.substr(0, length);
      i += length;
    } else {
      out += kReplacement;
      i += malformed_length(rest);
    }
  }
}

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_json(out, text);
  return out;
}

void append_report_line(std::string& line, const LargeFile& file) {
  constexpr std::string_view kOpening = "{\"size\":";
  constexpr std::string_view kSeparator = ",\"path\":\"";
  constexpr std::string_view kClosing = "\"}\n";

  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, file.size);
  (void)ec;  // 20 digits hold every 64-bit value.

  line += kOpening;
  line.append(digits, end);
  line += kSeparator;
  append_escaped_json(line, file.path);
  line += kClosing;
}

std::string format_report_line(const LargeFile& file) {
  std::string line;
  append_report_line(line, file);
  return line;
}

Status write_report(const std::vector<LargeFile>& files, OutputStream& out) {
  // One buffer for every line: it grows to the longest line and is reused,
  // so writing a line allocates nothing.
  std::string line;
  for (const LargeFile& file : files) {
    line.clear();
    append_report_line(line, file);
    Status written = out.write(line);
    if (!written) return written;
  }
  return {};
}

}  // namespace qm
