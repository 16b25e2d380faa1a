// TwoLevelDevice: the common base of the readers whose map has two levels
// and whose blocks may be compressed: qcow2 (the L1 table, L2 tables,
// compressed clusters) and VMDK sparse extents (the grain directory, grain
// tables, compressed grains).
//
// It holds what the two share, each bounded whatever the disk's size: the
// top-level table, read in pages as lookups reach it (table_cache.h) and
// only over the entries the disk uses; the second-level tables, one block of
// `table_bytes` each, read into a cache as lookups reach them; and a cache of
// inflated blocks of `block_bytes`. All three come out of the chain's budget
// (cache_budget.h) when the device is made.
//
// `table` and `inflated` return a block that stays valid until the next call
// of either on the same cache (block_cache.h); a second-level table that
// runs past the end of the file is the error "PATH is truncated".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/block_cache.h"
#include "disk/cache_budget.h"
#include "disk/inflater.h"
#include "disk/mapped_device.h"
#include "disk/table_cache.h"

namespace qm {

struct TwoLevelLayout {
  uint64_t file_size = 0;
  uint64_t directory_offset = 0;  // the top-level table in the file
  uint64_t directory_bytes = 0;   // as much of it as the disk uses
  uint64_t table_bytes = 0;       // one second-level table
  uint64_t table_cache_bytes = 0;
  size_t fewest_tables = 2;
  size_t most_tables = 64;
  uint64_t block_bytes = 0;  // one inflated block
  uint64_t block_cache_bytes = 0;
};

class TwoLevelDevice : public MappedDevice {
 public:
  using MappedDevice::set_parent;

 protected:
  TwoLevelDevice(std::unique_ptr<Device> file, const std::string& path, uint64_t virtual_size,
                 const TwoLevelLayout& layout, CacheBudget& budget);

  uint64_t file_size() const { return file_size_; }

  // The `width` bytes at byte `at` of the top-level table.
  Result<Bytes> directory_entry(uint64_t at, uint32_t width) { return directory_.entry(at, width); }

  // A piece of `length` bytes at `offset` that the image does not hold: the
  // parent's, or zeros without one.
  Piece not_held(uint64_t offset, uint64_t length) {
    Piece piece;
    piece.length = length;
    if (parent()) {
      piece.source = PieceSource::kParent;
      piece.offset = offset;
    }
    return piece;
  }

  // The second-level table at file offset `offset`.
  Result<Bytes> table(uint64_t offset);

  // Fills `out` (or makes `out` the `length` bytes) with the file's bytes at
  // `offset`, through a stretch of the file read at once: compressed blocks
  // lie one after the other in the file, so a reading forward through them
  // reads each stretch once. The messages are read_file's.
  Status read_stretched(uint64_t offset, std::span<uint8_t> out);
  Status read_stretched(uint64_t offset, size_t length, std::vector<uint8_t>& out);

  // Whether the block inflated from file offset `offset` is held.
  bool holds_inflated(uint64_t offset) { return blocks_.find(offset) != nullptr; }

  // The block inflated from file offset `offset`: held, or made by
  // `inflate(MutableBytes)` (returning a Status) into a block of the cache.
  template <typename Inflate>
  Result<Bytes> inflated(uint64_t offset, Inflate&& inflate) {
    if (auto* held = blocks_.find(offset)) return Bytes(*held);
    return blocks_.load(offset, static_cast<size_t>(block_bytes_), std::forward<Inflate>(inflate));
  }

 private:
  uint64_t file_size_;
  uint64_t table_bytes_;
  uint64_t block_bytes_;
  TableCache directory_;
  BlockCache tables_;
  BlockCache blocks_;
  // Whether the stretch holds the `length` bytes at `offset`, read into it
  // when it can; its bytes are the file's at `stretch_start_`.
  bool stretch_holds(uint64_t offset, size_t length);
  static constexpr uint64_t kStretchBytes = uint64_t{1} << 20;
  std::vector<uint8_t> stretch_;
  uint64_t stretch_start_ = 0;
};

}  // namespace qm
