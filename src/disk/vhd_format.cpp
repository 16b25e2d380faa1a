/*
 * Decodes VHD structures from byte buffers without doing any file access. Footer and dynamic
 * header go through the same steps: size and leading text, then checksum, then the fields, so no
 * field is used from a block whose checksum is wrong. Names and locator paths are converted to
 * strings on the way out, ending at the first null or the end of the data.
 */
#include "disk/vhd_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/utf.h"

namespace qm {

namespace {

constexpr uint32_t kMaxBlockSize = 256u << 20;

bool has_text(Bytes bytes, uint64_t offset, const char* text) {
  const size_t n = std::strlen(text);
  return fits(bytes.size(), offset, n) && std::memcmp(bytes.data() + offset, text, n) == 0;
}

// One's complement of the byte sum, the checksum field itself left out.
uint32_t vhd_checksum(Bytes bytes, uint64_t checksum_at) {
  // The field cannot take part in a sum it stores. At these sizes the sum stays far below 32 bits;
  // a sum of 0x1234 gives 0xFFFFEDCB.
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= checksum_at && i < checksum_at + 4) continue;
    sum += bytes[i];
  }
  return ~sum;
}

// Swaps each byte pair so that the little-endian converter can be shared: 00 41 becomes 41 00. A
// zero unit ends the text and an odd last byte is ignored.
std::string utf16be_to_utf8(Bytes bytes) {
  std::vector<uint8_t> le;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) break;
    le.push_back(bytes[i + 1]);
    le.push_back(bytes[i]);
  }
  std::string out;
  append_utf16le_as_utf8(le, le.size() / 2, out);
  return out;
}

std::string utf16le_to_utf8(Bytes bytes) {
  size_t units = 0;
  while (units * 2 + 1 < bytes.size() && (bytes[units * 2] || bytes[units * 2 + 1])) ++units;
  std::string out;
  append_utf16le_as_utf8(bytes, units, out);
  return out;
}

// Zero needs its own test, as it has no bits for the mask to catch.
bool is_power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

Result<VhdFooter> decode_vhd_footer(Bytes b) {
  if (b.size() < kVhdFooterSize || !has_text(b, 0, "conectix")) {
    return fail(ErrorKind::InvalidData, "no VHD footer");
  }
  const Bytes footer = b.first(kVhdFooterSize);
  if (be32_at(footer, 64) != vhd_checksum(footer, 64)) {
    return fail(ErrorKind::InvalidData, "VHD footer checksum does not match");
  }
  const uint32_t type = be32_at(footer, 60);
  // Checked before the cast below, so VhdType holds one of its named values.
  if (type != 2 && type != 3 && type != 4) {
    return fail(ErrorKind::InvalidData, "VHD disk type " + std::to_string(type) + " is not read");
  }
  VhdFooter out;
  out.type = static_cast<VhdType>(type);
  out.data_offset = be64_at(footer, 16);
  out.current_size = be64_at(footer, 48);
  std::memcpy(out.unique_id.data(), footer.data() + 68, 16);
  return out;
}

Result<VhdDynamicHeader> decode_vhd_dynamic_header(Bytes b) {
  if (b.size() < kVhdDynamicHeaderSize || !has_text(b, 0, "cxsparse")) {
    return fail(ErrorKind::InvalidData, "no VHD dynamic header");
  }
  const Bytes header = b.first(kVhdDynamicHeaderSize);
  if (be32_at(header, 36) != vhd_checksum(header, 36)) {
    return fail(ErrorKind::InvalidData, "VHD dynamic header checksum does not match");
  }
  VhdDynamicHeader out;
  out.table_offset = be64_at(header, 16);
  out.max_table_entries = be32_at(header, 28);
  out.block_size = be32_at(header, 32);
  if (!is_power_of_two(out.block_size) || out.block_size < 512 || out.block_size > kMaxBlockSize) {
    return fail(ErrorKind::InvalidData,
                "VHD block size " + std::to_string(out.block_size) + " is not valid");
  }
  std::memcpy(out.parent_id.data(), header.data() + 40, 16);
  // The name field is 512 bytes, up to 256 UTF-16 units, which is why the locators start at 64 +
  // 512 = 576.
  out.parent_name = utf16be_to_utf8(header.subspan(64, 512));
  for (int i = 0; i < 8; ++i) {
    // Entries are 24 bytes apart; the eighth starts at 744 and ends at 768, inside the header.
    const uint64_t at = 576 + uint64_t(i) * 24;
    // The length is stored before the offset, so the reads at +16 and +8 are swapped to suit the
    // struct's order.
    VhdLocator locator{be32_at(header, at), be64_at(header, at + 16), be32_at(header, at + 8)};
    if (locator.code != 0) out.locators.push_back(locator);
  }
  return out;
}

std::string vhd_locator_path(uint32_t code, Bytes data) {
  if (code == kVhdLocatorRelative || code == kVhdLocatorAbsolute) return utf16le_to_utf8(data);
  if (code == kVhdLocatorRelativeAscii || code == kVhdLocatorAbsoluteAscii) {
    std::string text(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
    for (char c : text) {
      // One byte outside ASCII drops the whole path, since the text would not be known to be valid
      // UTF-8.
      if (static_cast<unsigned char>(c) >= 0x80) return "";
    }
    return text;
  }
  if (code == kVhdLocatorMacUrl) {
    std::string text(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
    if (text.starts_with("file://")) text.erase(0, 7);
    return text;
  }
  return "";
}

}  // namespace qm
