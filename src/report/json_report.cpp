#include "report/json_report.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "base/utf.h"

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
    size_t length = utf8_sequence_length(rest);
    if (length != 0) {
      out += rest.substr(0, length);
      i += length;
    } else {
      out += kReplacement;
      i += utf8_malformed_length(rest);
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
