#include "report/json_report.h"

#include <charconv>
#include <cstdint>

#include "base/utf.h"

namespace qm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0x0F]);
          } else {
            out.push_back(static_cast<char>(c));
          }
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
  return out;
}

std::string format_report_line(const LargeFile& file) {
  constexpr std::string_view kOpening = "{\"size\":";
  constexpr std::string_view kSeparator = ",\"path\":\"";
  constexpr std::string_view kClosing = "\"}\n";

  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, file.size);
  (void)ec;  // 20 digits hold every 64-bit value.

  std::string escaped = escape_json_string(file.path);
  std::string line;
  line.reserve(kOpening.size() + 20 + kSeparator.size() + escaped.size() + kClosing.size());
  line += kOpening;
  line.append(digits, end);
  line += kSeparator;
  line += escaped;
  line += kClosing;
  return line;
}

Status write_report(const std::vector<LargeFile>& files, OutputStream& out) {
  for (const LargeFile& file : files) {
    Status written = out.write(format_report_line(file));
    if (!written) return written;
  }
  return {};
}

}  // namespace qm
