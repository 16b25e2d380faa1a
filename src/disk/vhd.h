// VHD: the virtual disks whose 512-byte big-endian footer ends the file
// (fixed, dynamic and differencing), read-only.
//
// The footer's checksum is the one's complement of the byte sum of the other
// 508 bytes; a dynamic or differencing disk starts with a copy of the
// footer, which is used when the last one is damaged. A fixed disk is its
// data followed by the footer: the virtual disk is the footer's current size
// and never includes the footer. A dynamic disk maps blocks through the block
// allocation table (big-endian sector numbers, 0xFFFFFFFF for a block never
// written, which reads as zeros); a block's sectors lie after its sector
// bitmap. A differencing disk reads a block absent from its table, and every
// sector whose bitmap bit is clear, from its parent, found by the dynamic
// header's locators (the relative path first, then the absolute ones, then
// the parent's name beside the child) and accepted only when its unique id is
// the one the child records.
//
// The structures and their decoders are in vhd_format.h.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "disk/open_disk.h"
#include "disk/vhd_format.h"
#include "platform/device.h"

namespace qm {

// The virtual disk of the VHD `file`, opened from `path`.
Result<std::unique_ptr<Device>> open_vhd(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain);

}  // namespace qm
