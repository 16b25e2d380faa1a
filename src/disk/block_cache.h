// BlockCache: a small, bounded cache of blocks an image reader loads on
// demand (qcow2 L2 tables, VMDK grain tables, inflated clusters and grains),
// so that a disk of any size is read with a few tables in memory.
//
// The cache holds at most `capacity` blocks of at most the byte size its
// owner allows, keyed by a number of the owner's choosing (the block's
// offset in the file). `find` returns a held block and marks it recently
// used; `claim` hands back the least recently used slot, emptied and keyed
// for the new block, for the caller to fill (a slot whose filling failed is
// dropped with `drop`); `load` does the claiming, sizing, filling and
// dropping on failure in one call. A block returned by any of them stays
// valid until the next `claim` or `load`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"

namespace qm {

class BlockCache {
 public:
  explicit BlockCache(size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

  std::vector<uint8_t>* find(uint64_t key) {
    for (Slot& slot : slots_) {
      if (slot.valid && slot.key == key) {
        slot.used = ++clock_;
        return &slot.bytes;
      }
    }
    return nullptr;
  }

  std::vector<uint8_t>& claim(uint64_t key) {
    Slot* oldest = &slots_[0];
    for (Slot& slot : slots_) {
      if (!slot.valid) {
        oldest = &slot;
        break;
      }
      if (slot.used < oldest->used) oldest = &slot;
    }
    oldest->valid = true;
    oldest->key = key;
    oldest->used = ++clock_;
    return oldest->bytes;
  }

  // Claims the slot for `key`, sizes it `size` bytes and has
  // `fill(MutableBytes)` (returning a Status) fill it; a failed fill drops
  // the slot and its error is returned.
  template <typename Fill>
  Result<Bytes> load(uint64_t key, size_t size, Fill&& fill) {
    std::vector<uint8_t>& block = claim(key);
    block.resize(size);
    if (auto done = std::forward<Fill>(fill)(MutableBytes(block)); !done) {
      drop(key);
      return std::unexpected(done.error());
    }
    return Bytes(block);
  }

  void drop(uint64_t key) {
    for (Slot& slot : slots_) {
      if (slot.valid && slot.key == key) slot.valid = false;
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint64_t used = 0;
    bool valid = false;
    std::vector<uint8_t> bytes;
  };
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
};

}  // namespace qm
