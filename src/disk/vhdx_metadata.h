// VHDX metadata: the metadata table (at the start of the metadata region)
// and the items the reader needs: the file parameters (block size, whether
// the disk has a parent), the virtual disk size, the logical sector size
// (512 or 4096) and, for a differencing disk, the parent locator's keys and
// values. An item the table marks required and this reader does not know is
// refused by name. The decoder takes the region's bytes alone and returns its
// message without the image's path.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/vhdx_headers.h"

namespace qm {

inline constexpr uint64_t kVhdxMetadataTableSize = 64 * 1024;
inline constexpr uint64_t kVhdxMaxMetadataRegion = 16 * kVhdxMib;

struct VhdxMetadata {
  uint32_t block_size = 0;
  bool has_parent = false;
  uint64_t virtual_size = 0;
  uint32_t logical_sector_size = 0;
  // The parent locator's keys and values (UTF-8), when the disk has a parent.
  std::map<std::string, std::string> parent_locator;
};

// `region` is the whole metadata region.
Result<VhdxMetadata> decode_vhdx_metadata(Bytes region);

}  // namespace qm
