/*
 * Renders files as aligned text lines with a closing summary, and supplies the size formatting and
 * path escaping behind them. Sizes are computed in integer tenths of a unit, without floating
 * point. Paths are scanned byte by byte for ASCII and sequence by sequence for the rest, so a
 * multi-byte character is copied whole or replaced, never split.
 */
#include "report/text_report.h"

#include <array>

#include "base/checked_math.h"
#include "base/utf.h"

namespace qm {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::array<std::string_view, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// `bytes` in tenths of 1024^power, rounded half up; no step overflows
// (the remainder is below 2^60, so ten times it is below 2^64).
uint64_t tenths_of(uint64_t bytes, size_t power) {
  // `power` must stay at 6 or below, as a shift by 70 would be undefined; the loop in
  // format_binary_size ends at the last of the seven units.
  const uint64_t unit = uint64_t{1} << (10 * power);
  const uint64_t whole = bytes / unit;
  const uint64_t rest = bytes % unit;
  // Adding half a unit before dividing rounds to the nearest tenth: 1536 bytes in KiB give 1 * 10
  // + (5120 + 512) / 1024 = 15, shown as "1.5 KiB".
  return whole * 10 + (rest * 10 + unit / 2) / unit;
}

// "<U+000A>": the code point in four upper-case hexadecimal digits.
void append_code_point_escape(std::string& out, unsigned value) {
  out += "<U+00";
  out.push_back(kHexDigits[(value >> 4) & 0x0F]);
  out.push_back(kHexDigits[value & 0x0F]);
  out.push_back('>');
}

}  // namespace

std::string format_binary_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  size_t power = 1;
  // The unit is chosen after rounding, and each try starts again from the bytes so that rounding
  // errors don't pile up. 1048575 gives 10240 tenths of a KiB, which is too many, then 10 tenths
  // of a MiB.
  uint64_t tenths = tenths_of(bytes, power);
  while (tenths >= 10240 && power + 1 < kUnits.size()) tenths = tenths_of(bytes, ++power);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
         std::string(kUnits[power]);
}

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == '<') {
        append_code_point_escape(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    // Zero means malformed input. For a two-byte sequence led by C2 the second byte equals the
    // code point, so C2 85 is escaped as "<U+0085>"; the length is tested before rest[1] is read.
    const size_t length = utf8_sequence_length(rest);
    if (length == 0) {
      out += kReplacement;
      // The loop advances here only if the malformed length is at least 1.
      i += utf8_malformed_length(rest);
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(rest[1]) < 0xA0) {
      // U+0080 to U+009F: C2 80 to C2 9F.
      append_code_point_escape(out, static_cast<unsigned char>(rest[1]));
      i += 2;
    } else {
      out += rest.substr(0, length);
      i += length;
    }
  }
  return out;
}

std::string format_text_line(const LargeFile& file) {
  const std::string size = format_binary_size(file.size);
  std::string line;
  if (size.size() < kSizeColumn) line.assign(kSizeColumn - size.size(), ' ');
  line += size;
  line += "  ";
  line += escape_for_terminal(file.path);
  line += '\n';
  return line;
}

std::string format_text_summary(uint64_t files, uint64_t total_bytes) {
  return std::to_string(files) + (files == 1 ? " file, " : " files, ") +
         format_binary_size(total_bytes) + "\n";
}

Status write_text_report(const std::vector<LargeFile>& files, OutputStream& out) {
  uint64_t total = 0;
  for (const LargeFile& file : files) {
    // Sizes of several volumes may add up past 64 bits; the total then stays at the top.
    total = saturating_add(total, file.size);
    if (Status written = out.write(format_text_line(file)); !written) return written;
  }
  return out.write(format_text_summary(files.size(), total));
}

}  // namespace qm
