// The VHDX block allocation table (BAT): one 8-byte entry per payload block,
// with a sector-bitmap entry after every `chunk ratio` of them (2^23 sectors
// over the block size). An entry's low three bits are the block's state and
// bits 20 and up its place in the file in MiB.
//
// `VhdxBat::open` checks that the BAT region holds every entry the virtual
// disk needs (a differencing disk's table ends with the sector-bitmap entry
// of its last chunk) and reads no more than those entries, page by page as
// lookups reach them (table_cache.h), so that its memory is bounded
// whatever the region's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "disk/cache_budget.h"
#include "disk/table_cache.h"
#include "disk/vhdx_headers.h"
#include "disk/vhdx_metadata.h"

namespace qm {

enum VhdxBlockState : uint64_t {
  kVhdxNotPresent = 0,
  kVhdxUndefined = 1,
  kVhdxZero = 2,
  kVhdxUnmapped = 3,
  kVhdxFullyPresent = 6,
  kVhdxPartiallyPresent = 7,
};

struct VhdxBatEntry {
  uint64_t state = kVhdxNotPresent;
  uint64_t file_offset = 0;  // 0: none
};

class VhdxBat {
 public:
  // `path` names the image in messages; the table's pages come out of `budget`.
  static Result<VhdxBat> open(ReadFileAt read, const VhdxRegions& regions,
                              const VhdxMetadata& metadata, const std::string& path,
                              CacheBudget& budget);

  uint64_t chunk_ratio() const { return chunk_ratio_; }
  // The entry of payload block `block`.
  Result<VhdxBatEntry> payload(uint64_t block);
  // The sector-bitmap entry of the chunk that holds payload block `block`.
  Result<VhdxBatEntry> sector_bitmap(uint64_t block);

 private:
  VhdxBat(TableCache table, uint64_t chunk_ratio)
      : table_(std::move(table)), chunk_ratio_(chunk_ratio) {}
  Result<VhdxBatEntry> entry(uint64_t index);

  TableCache table_;
  uint64_t chunk_ratio_;
};

}  // namespace qm
