// VMDK sparse extents: the grain directory and the grain tables of a
// monolithicSparse, twoGbMaxExtentSparse or streamOptimized extent file, and
// the extent read as a device; the header is in vmdk_sparse_header.h. A
// header whose grain directory is "at the end" (streamOptimized) is replaced
// by the footer, the header copy 1024 bytes before the end of the file, by
// `read_sparse_extent`.
//
// The extent device maps each grain through its grain table, loaded when a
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
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/vmdk_sparse_header.h"
#include "platform/device.h"

namespace qm {

struct SparseExtentFile {
  VmdkSparseHeader header;
  std::vector<uint8_t> directory;  // the grain directory, gd_entries() entries of 4 bytes
  std::string descriptor;          // the embedded descriptor's text, or empty
  uint64_t file_size = 0;
};

// Reads the header (or the footer), the grain directory and the embedded
// descriptor of the sparse extent file `file`.
Result<SparseExtentFile> read_sparse_extent(Device& file, const std::string& path);

// The extent as a device of `length` bytes; `parent`, when given, is the
// parent disk's stretch under this extent (a device of `length` bytes).
std::unique_ptr<Device> make_sparse_extent(std::unique_ptr<Device> file, const std::string& path,
                                           SparseExtentFile extent, uint64_t length,
                                           std::unique_ptr<Device> parent);

}  // namespace qm
