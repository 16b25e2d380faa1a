// VMDK sparse extents: the "KDMV" header, the grain directory and the grain
// tables of a monolithicSparse, twoGbMaxExtentSparse or streamOptimized
// extent file, and the extent read as a device.
//
// `decode_vmdk_sparse_header` checks one 512-byte header against the file's
// size before anything is allocated: the version (1 to 3), the grain size
// (a power of two, 1 to 4096 sectors), the grain table size (1 to 65536
// entries), the compression (none, or deflate with grain markers), and that
// the grain directory (at most 16 MiB) and the embedded descriptor (at most
// 1 MiB) lie inside the file. A header whose grain directory is "at the end"
// (streamOptimized) is replaced by the footer, the header copy 1024 bytes
// before the end of the file, by `read_sparse_extent`.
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
#include "platform/device.h"

namespace qm {

inline constexpr uint64_t kVmdkSector = 512;
inline constexpr uint64_t kVmdkMaxGrainDirectory = 16ull << 20;

struct VmdkSparseHeader {
  uint32_t version = 0;
  uint32_t flags = 0;
  uint64_t capacity = 0;  // sectors
  uint64_t grain_sectors = 0;
  uint64_t descriptor_sector = 0;
  uint64_t descriptor_sectors = 0;
  uint32_t gtes_per_gt = 0;
  uint64_t gd_sector = 0;
  uint64_t overhead = 0;       // sectors before the first grain
  bool gd_at_end = false;      // the footer holds the real grain directory offset
  bool compressed = false;     // grains are deflate streams behind a marker
  bool zeroed_grains = false;  // grain table entry 1 reads as zeros

  uint64_t grain_bytes() const { return grain_sectors * kVmdkSector; }
  uint64_t gt_bytes() const { return uint64_t{gtes_per_gt} * 4; }
  uint64_t gd_entries() const;
};

// `sector` is the header's 512 bytes; `path` names the file in messages.
Result<VmdkSparseHeader> decode_vmdk_sparse_header(Bytes sector, uint64_t file_size,
                                                   const std::string& path);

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
