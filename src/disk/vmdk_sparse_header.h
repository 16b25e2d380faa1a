// The VMDK sparse extent header ("KDMV", little-endian): one 512-byte
// header of a monolithicSparse, twoGbMaxExtentSparse or streamOptimized
// extent file, or the footer copy of it at the end of a streamOptimized one.
//
// `decode_vmdk_sparse_header` checks one header against the file's size
// before anything is allocated: the version (1 to 3), the grain size (a
// power of two, 1 to 4096 sectors), the grain table size (1 to 65536
// entries), the compression (none, or deflate with grain markers), and that
// the grain directory (at most 16 MiB) and the embedded descriptor (at most
// 1 MiB) lie inside the file. A grain directory "at the end" is left to the
// footer.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"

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

// The errors of a damaged header and of a file too short for what it
// names; `path` names the file.
std::unexpected<Error> vmdk_sparse_damaged(const std::string& path, const std::string& what);
std::unexpected<Error> vmdk_truncated(const std::string& path);

}  // namespace qm
