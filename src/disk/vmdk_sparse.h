// VMDK sparse extents: the grain directory and the grain tables of a
// monolithicSparse, twoGbMaxExtentSparse or streamOptimized extent file, and
// the extent read as a device; the header is in vmdk_sparse_header.h. A
// header whose grain directory is "at the end" (streamOptimized) is replaced
// by the footer, the header copy 1024 bytes before the end of the file, by
// `read_sparse_extent`.
//
// The extent device maps each grain through its grain table, found in the
// grain directory (read 64 KiB at a time as reads reach it) and loaded when a
// read reaches it into a small cache: an entry of 0 reads from the parent
// (or as zeros without one), the zeroed-grain entry 1 (when the header says
// so) as zeros, any other the grain at that sector, read from the file or,
// compressed, inflated into a small cache of grains. A grain that lies
// before the image's overhead or over the grain table that points at it is
// the error naming the table. Reads past the header's capacity (an extent
// line that says more) read as zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/cache_budget.h"
#include "disk/vmdk_sparse_header.h"
#include "platform/device.h"

namespace qm {

struct SparseExtentFile {
  VmdkSparseHeader header;   // the footer's, for a grain directory at the end
  std::string descriptor;    // the embedded descriptor's text, or empty
  uint64_t file_size = 0;
};

// Reads the header (or the footer) and the embedded descriptor of the sparse
// extent file `file`; the grain directory (gd_entries() entries of 4 bytes
// at header.gd_sector, inside the file) is read by the extent device as
// reads reach it.
Result<SparseExtentFile> read_sparse_extent(Device& file, const std::string& path);

// The extent as a device of `length` bytes; `parent`, when given, is the
// parent disk's stretch under this extent (a device of `length` bytes). Its
// caches come out of `budget`, the chain's; `threads` inflate its compressed
// grains ahead of forward reads (1: none).
std::unique_ptr<Device> make_sparse_extent(std::unique_ptr<Device> file, const std::string& path,
                                           SparseExtentFile extent, uint64_t length,
                                           std::unique_ptr<Device> parent, CacheBudget& budget,
                                           unsigned threads = 1);

}  // namespace qm
