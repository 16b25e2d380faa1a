// VHDX headers and region tables: the two 4 KiB headers (at 64 and 128 KiB,
// each with a CRC-32C; the valid one with the higher sequence number is
// current) and the two 64 KiB region tables (at 192 and 256 KiB, each with a
// CRC-32C), which place the BAT and the metadata region, 1 MiB aligned. A
// region the table marks required and this reader does not know is refused
// by name. The decoders take the bytes alone and return their message
// without the image's path.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/little_endian.h"

namespace qm {

using Guid = std::array<uint8_t, 16>;

inline constexpr uint64_t kVhdxHeaderSize = 4096;
inline constexpr uint64_t kVhdxRegionTableSize = 64 * 1024;
inline constexpr uint64_t kVhdxMib = 1 << 20;

struct VhdxHeader {
  uint64_t sequence = 0;
  Guid data_write_guid{};
  Guid log_guid{};
  uint32_t log_length = 0;
  uint64_t log_offset = 0;
};

struct VhdxRegions {
  uint64_t bat_offset = 0;
  uint64_t bat_length = 0;
  uint64_t metadata_offset = 0;
  uint64_t metadata_length = 0;
};

// The header in `bytes` (4 KiB) if it is valid.
std::optional<VhdxHeader> decode_vhdx_header(Bytes bytes);
Result<VhdxRegions> decode_vhdx_region_table(Bytes bytes);
// A GUID as the parent locator writes it: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
std::string vhdx_guid_text(const Guid& guid);


// Whether `text` is at `offset` of `bytes`; the GUID at `offset` (all zeros
// when it does not lie inside them).
bool vhdx_has_text(Bytes bytes, uint64_t offset, std::string_view text);
Guid vhdx_guid_at(Bytes bytes, uint64_t offset);

}  // namespace qm
