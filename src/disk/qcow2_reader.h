// The qcow2 reader: the virtual disk of a qcow2 image (versions 2 and 3),
// read through its L1 and L2 tables, with its backing files as a chain.
//
// What a cluster holds comes from its L2 entry (qcow2_format.h): a host
// cluster of the file, zeros, deflate-compressed data inflated here, or
// nothing, which reads from the backing file (any kind of disk, opened by
// `open_parent_disk` beside the image) or as zeros without one; a backing
// file smaller than the image reads as zeros past its end. With extended L2
// entries the same holds for each of a cluster's 32 subclusters.
//
// Memory stays bounded whatever the disk's size and whatever the header
// says: the L1 table is read as reads reach it, 64 KiB at a time into a cache
// of at most 1 MiB, and never past the entries the virtual size uses; L2
// tables as reads reach them into a cache of about 1 MiB, and inflated
// clusters into a small cache, so that a window's read inflates each cluster
// once. The caches come out of the chain's budget (cache_budget.h), so that a
// backing chain holds about what one image does. The image is only read.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

Result<std::unique_ptr<Device>> open_qcow2(std::unique_ptr<Device> file, const std::string& path,
                                           ImageChain& chain);

}  // namespace qm
