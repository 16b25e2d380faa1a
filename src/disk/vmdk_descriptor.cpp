/*
 * Parses the descriptor in one pass over views of the caller's text and copies only the strings it
 * keeps. The first word decides what a line is: an access word makes it an extent line, which must
 * be complete, while any other line is a key line if it has an equals sign and is skipped if not.
 * Extents keep the order of their lines, which is their order on the disk. The CID comparison
 * works on the ids as the parser stored them, as text.
 */
#include "disk/vmdk_descriptor.h"

#include <charconv>
#include <optional>

#include "base/ascii.h"

namespace qm {

namespace {

// The largest extent read, in sectors: 2^54 keeps byte counts below 2^63.
constexpr uint64_t kMaxExtentSectors = 1ull << 54;

std::string_view trim(std::string_view s) {
  const size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

std::string_view unquote(std::string_view s) {
  // A lone quote is both front and back, so the size test must come first.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Overflow is reported by from_chars, and the end check refuses trailing characters, so "12x"
// fails as a whole. `out` may have been changed even when the result is false.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Splits off the next word (up to a blank) of `rest`.
std::string_view next_word(std::string_view& rest) {
  rest = trim(rest);
  const size_t end = rest.find_first_of(" \t");
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return word;
}

bool is_access(std::string_view word) {
  return word == "RW" || word == "RDONLY" || word == "NOACCESS";
}

std::unexpected<Error> damaged_line(const std::string& path, size_t line) {
  return fail(ErrorKind::InvalidData,
              path + ": damaged VMDK descriptor (line " + std::to_string(line) + ")");
}

}  // namespace

Result<VmdkDescriptor> parse_vmdk_descriptor(std::string_view text, const std::string& path) {
  // The cut comes before the size test, so padding after the NUL does not count towards the limit.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > kVmdkMaxDescriptor) {
    return fail(ErrorKind::InvalidData, path + ": VMDK descriptor is larger than 1 MiB");
  }
  VmdkDescriptor d;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so the number in a message is the
    // line's place in the text.
    ++line_number;
    if (line.empty() || line.front() == '#') continue;

    std::string_view rest = line;
    const std::string_view first = next_word(rest);
    // Tested before any equals sign is looked for, so an extent whose file name holds one is not
    // taken for a key line.
    if (is_access(first)) {
      uint64_t sectors = 0;
      if (!parse_number(next_word(rest), sectors) || sectors > kMaxExtentSectors) {
        return damaged_line(path, line_number);
      }
      const std::string_view type = next_word(rest);
      VmdkExtentLine extent;
      extent.sectors = sectors;
      if (type == "SPARSE") {
        extent.kind = VmdkExtentKind::kSparse;
      } else if (type == "FLAT" || type == "VMFS" || type == "VMFSRAW" || type == "VMFSRDM") {
        extent.kind = VmdkExtentKind::kFlat;
      } else if (type == "ZERO") {
        extent.kind = VmdkExtentKind::kZero;
      } else if (type.empty()) {
        return damaged_line(path, line_number);
      } else {
        return fail(ErrorKind::InvalidData,
                    path + ": VMDK extents of type " + std::string(type) + " are not read");
      }
      rest = trim(rest);
      if (extent.kind != VmdkExtentKind::kZero) {
        // The file name is quoted and may hold blanks.
        if (rest.size() < 2 || rest.front() != '"') return damaged_line(path, line_number);
        // In RW 4096 FLAT "disk one.vmdk" 128 the name runs to the next quote, blank included, and
        // 128 is left over as the first sector. A closing quote at position 1 means an empty name.
        const size_t close = rest.find('"', 1);
        if (close == std::string_view::npos || close == 1) return damaged_line(path, line_number);
        extent.file = std::string(rest.substr(1, close - 1));
        rest = trim(rest.substr(close + 1));
        // The offset may be left out and is then 0. What follows the name of a sparse extent is
        // ignored.
        if (extent.kind == VmdkExtentKind::kFlat && !rest.empty()) {
          if (!parse_number(next_word(rest), extent.first_sector) ||
              extent.first_sector > kMaxExtentSectors) {
            return damaged_line(path, line_number);
          }
        }
      }
      if (d.extents.size() >= kVmdkMaxExtents) {
        return fail(ErrorKind::InvalidData, path + ": VMDK descriptor has more than 4096 extents");
      }
      d.extents.push_back(std::move(extent));
      continue;
    }

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;  // a line of no meaning here
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = unquote(trim(line.substr(equals + 1)));
    if (equals_ascii_lower(key, "createtype")) d.create_type = std::string(value);
    if (equals_ascii_lower(key, "parentfilenamehint")) d.parent_hint = std::string(value);
    if (equals_ascii_lower(key, "cid")) d.cid = std::string(value);
    if (equals_ascii_lower(key, "parentcid")) d.parent_cid = std::string(value);
  }
  return d;
}

bool vmdk_parent_cid_matches(const std::string& parent_cid, const std::string& expected) {
  auto hex = [](const std::string& text) -> std::optional<uint32_t> {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto have = hex(parent_cid);
  const auto want = hex(expected);
  // The ids are compared as numbers, so letter case and leading zeros do not matter: 0a1b2c3d
  // equals A1B2C3D.
  return !have || !want || *want == 0xffffffffu || *have == *want;
}

}  // namespace qm
