// VDI: VirtualBox's dynamic and fixed disks (header version 1.1), read-only.
//
// After a 64-byte text pre-header come the signature 0xbeda107f, the
// version and the header, little-endian: the disk type, where the block map
// and the data start, the disk size, the block size and extra bytes in
// front of each block's data, and the block count. The block map has one
// 32-bit entry per block: the block's index among the data blocks, or
// 0xFFFFFFFF (free) and 0xFFFFFFFE (zero), which both read as zeros.
// Differencing and undo disks, whose parents VirtualBox finds by UUID in its
// own registry, are refused by name. The decoder takes the bytes alone and
// returns its message without the image's path; the opener adds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

inline constexpr uint64_t kVdiHeaderEnd = 0x200;  // the header read: pre-header and header

struct VdiHeader {
  uint32_t type = 0;  // 1 dynamic, 2 fixed
  uint64_t blocks_offset = 0;
  uint64_t data_offset = 0;
  uint64_t disk_size = 0;
  uint32_t block_size = 0;
  uint32_t block_extra = 0;
  uint32_t blocks = 0;
};

Result<VdiHeader> decode_vdi_header(Bytes bytes);

Result<std::unique_ptr<Device>> open_vdi(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain);

}  // namespace qm
