// The VMDK reader: a VMDK disk opened from its sparse extent file
// (monolithicSparse, streamOptimized: the descriptor is embedded) or from
// its text descriptor (monolithicFlat, twoGbMaxExtentSparse,
// twoGbMaxExtentFlat, or any descriptor of SPARSE, FLAT, VMFS flat and ZERO
// extents).
//
// The disk is its extents in the descriptor's order, each file opened beside
// the descriptor with `chain.open_file`; an extent that cannot be opened is
// the error naming the path looked for. A parentFileNameHint names the
// parent disk (any kind, opened by `open_parent_disk`), which the sparse
// extents' unallocated grains read from; without one they read as zeros. A
// parent that is a VMDK disk must still give the CID the child's parentCID
// says it had: one written since is the error "PATH: parent PARENT has
// changed since this disk was made (CID X, the child expects Y)", both ids as
// the descriptors write them. The files are only read.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

// A file that starts with the "KDMV" sparse header.
Result<std::unique_ptr<Device>> open_vmdk_sparse(std::unique_ptr<Device> file,
                                                 const std::string& path, ImageChain& chain);

// A text descriptor file.
Result<std::unique_ptr<Device>> open_vmdk_descriptor(std::unique_ptr<Device> file,
                                                     const std::string& path, ImageChain& chain);

}  // namespace qm
