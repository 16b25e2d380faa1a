/*
 * Checks and decodes a header or a region table held in memory, and holds the GUID helpers that
 * the metadata decoder uses too. Both decoders work in the same order: size and signature first,
 * then the checksum over the structure's full fixed size, and only then the fields, so nothing is
 * taken from a damaged structure. An invalid header gives nullopt, which leaves the caller free to
 * use the other one, while a bad region table gives an error with its reason.
 */
#include "disk/vhdx_headers.h"

#include <cstring>
#include <vector>

#include "base/crc32.h"

namespace qm {

namespace {

// GUIDs as stored: the first three fields little-endian.
constexpr Guid kBatRegion = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                             0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
constexpr Guid kMetadataRegion = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                  0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
// The stored CRC covers the structure with its own four bytes, 4 to 7, as zero, so they are
// cleared in a copy and the caller's bytes stay as they are. `bytes` must hold at least 8 bytes;
// both callers pass a full structure.
bool checksum_matches(Bytes bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  std::memset(copy.data() + 4, 0, 4);
  return crc32c(copy) == u32_at(bytes, 4);
}

}  // namespace

bool vhdx_has_text(Bytes bytes, uint64_t offset, std::string_view text) {
  return fits(bytes.size(), offset, text.size()) &&
         std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

Guid vhdx_guid_at(Bytes bytes, uint64_t offset) {
  Guid guid{};
  if (fits(bytes.size(), offset, 16)) std::memcpy(guid.data(), bytes.data() + offset, 16);
  return guid;
}

std::string vhdx_guid_text(const Guid& g) {
  static const char* kHex = "0123456789ABCDEF";
  std::string text = "{";
  auto put = [&](uint8_t b) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  };
  // The first three fields are stored little-endian, so their bytes are written in reverse: 01 02
  // 03 04 at the start prints as 04030201. The last eight bytes go out as stored.
  for (int i : {3, 2, 1, 0}) put(g[i]);
  text += '-';
  for (int i : {5, 4}) put(g[i]);
  text += '-';
  for (int i : {7, 6}) put(g[i]);
  text += '-';
  for (int i : {8, 9}) put(g[i]);
  text += '-';
  for (int i = 10; i < 16; ++i) put(g[i]);
  return text + "}";
}

std::optional<VhdxHeader> decode_vhdx_header(Bytes b) {
  if (b.size() < kVhdxHeaderSize || !vhdx_has_text(b, 0, "head")) return std::nullopt;
  const Bytes bytes = b.first(kVhdxHeaderSize);
  if (!checksum_matches(bytes)) return std::nullopt;
  // The version must be 1 and the log version 0.
  if (u16_at(bytes, 66) != 1 || u16_at(bytes, 64) != 0) return std::nullopt;
  VhdxHeader header;
  header.sequence = u64_at(bytes, 8);
  header.data_write_guid = vhdx_guid_at(bytes, 32);
  header.log_guid = vhdx_guid_at(bytes, 48);
  header.log_length = u32_at(bytes, 68);
  header.log_offset = u64_at(bytes, 72);
  return header;
}

Result<VhdxRegions> decode_vhdx_region_table(Bytes b) {
  if (b.size() < kVhdxRegionTableSize || !vhdx_has_text(b, 0, "regi")) {
    return fail(ErrorKind::InvalidData, "no VHDX region table");
  }
  const Bytes bytes = b.first(kVhdxRegionTableSize);
  if (!checksum_matches(bytes)) {
    return fail(ErrorKind::InvalidData, "VHDX region table checksum does not match");
  }
  const uint32_t count = u32_at(bytes, 8);
  // The last of 2047 entries ends at 16 + 2047 * 32 = 65520, inside the 64 KiB table, so the loop
  // needs no bounds check of its own.
  if (count > 2047) return fail(ErrorKind::InvalidData, "VHDX region table has too many entries");
  VhdxRegions regions;
  bool bat = false, metadata = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 16 + uint64_t{i} * 32;
    const Guid guid = vhdx_guid_at(bytes, at);
    const uint64_t offset = u64_at(bytes, at + 16);
    const uint64_t length = u32_at(bytes, at + 24);
    const bool required = u32_at(bytes, at + 28) & 1;
    if (guid == kBatRegion) {
      regions.bat_offset = offset;
      regions.bat_length = length;
      bat = true;
    } else if (guid == kMetadataRegion) {
      regions.metadata_offset = offset;
      regions.metadata_length = length;
      metadata = true;
    } else if (required) {
      return fail(ErrorKind::InvalidData, "VHDX region " + vhdx_guid_text(guid) +
                                              " is required and not known");
    }
  }
  if (!bat || !metadata) return fail(ErrorKind::InvalidData, "VHDX region table lacks the BAT or the metadata");
  // Zero is a multiple of 1 MiB and passes the alignment test, so it has to be refused separately.
  if (regions.bat_offset % kVhdxMib || regions.metadata_offset % kVhdxMib ||
      regions.bat_offset == 0 || regions.metadata_offset == 0) {
    return fail(ErrorKind::InvalidData, "VHDX region is not aligned to 1 MiB");
  }
  return regions;
}

}  // namespace qm
