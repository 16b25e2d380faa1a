// VHDX: dynamic, fixed and differencing virtual disks, read-only.
//
// The file starts with its identifier ("vhdxfile"), two headers (at 64 and
// 128 KiB; the valid one with the higher sequence number is current; each
// carries a CRC-32C) and two region tables (at 192 and 256 KiB), which place
// the BAT and the metadata region. The metadata gives the block size, the
// logical sector size (512 or 4096, which the device reports), the virtual
// size, whether the disk has a parent, and the parent locator. The BAT holds
// one entry per payload block, with a sector-bitmap entry after every
// `chunk ratio` of them; a payload entry's state says where the block is: in
// the file (fully present), nowhere (not present: zeros, or the parent's in a
// differencing disk), zeros (zero, unmapped, undefined) or, in a differencing
// disk, sector by sector as the chunk's sector bitmap says (partially
// present).
//
// A current header with a log GUID belongs to an image that was not closed
// cleanly: its log is replayed (vhdx_log.h) onto an overlay of the file's
// bytes before anything else is read from them. A log that cannot be
// replayed is the error "VHDX log of PATH cannot be replayed: WHY".
//
// The parent of a differencing disk is found by the locator's relative path,
// then its absolute Windows path, then the parent's file name beside the
// child, and accepted when its data write GUID is the locator's
// parent_linkage. Decoders take the bytes alone and return their message
// without the path; the opener adds it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/open_disk.h"
#include "platform/device.h"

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

struct VhdxMetadata {
  uint32_t block_size = 0;
  bool has_parent = false;
  uint64_t virtual_size = 0;
  uint32_t logical_sector_size = 0;
  // The parent locator's keys and values (UTF-8), when the disk has a parent.
  std::map<std::string, std::string> parent_locator;
};

// The header in `bytes` (4 KiB) if it is valid.
std::optional<VhdxHeader> decode_vhdx_header(Bytes bytes);
Result<VhdxRegions> decode_vhdx_region_table(Bytes bytes);
// `region` is the whole metadata region.
Result<VhdxMetadata> decode_vhdx_metadata(Bytes region);
// A GUID as the parent locator writes it: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
std::string vhdx_guid_text(const Guid& guid);

Result<std::unique_ptr<Device>> open_vhdx(std::unique_ptr<Device> file, const std::string& path,
                                          ImageChain& chain);

}  // namespace qm
