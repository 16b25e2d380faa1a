// VHDX: dynamic, fixed and differencing virtual disks, read-only: the read
// path. The on-disk layout and its checks are apart: the headers and region
// tables in vhdx_headers.h, the metadata in vhdx_metadata.h, the block
// allocation table in vhdx_bat.h, the log in vhdx_log.h.
//
// The file starts with its identifier ("vhdxfile"), the current header and
// a region table, which place the BAT and the metadata region. The metadata
// gives the block size, the logical sector size (512 or 4096, which the
// device reports), the virtual size, whether the disk has a parent, and the
// parent locator. A payload block's BAT entry says where the block is: in
// the file (fully present), nowhere (not present: zeros, or the parent's in
// a differencing disk), zeros (zero, unmapped, undefined) or, in a
// differencing disk, sector by sector as the chunk's sector bitmap says
// (partially present).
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

#include <memory>
#include <string>

#include "base/error.h"
#include "disk/open_disk.h"
#include "disk/vhdx_headers.h"
#include "disk/vhdx_metadata.h"
#include "platform/device.h"

namespace qm {

Result<std::unique_ptr<Device>> open_vhdx(std::unique_ptr<Device> file, const std::string& path,
                                          ImageChain& chain);

}  // namespace qm
