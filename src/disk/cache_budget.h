// CacheBudget: the bytes of tables and caches that the images of one chain
// (an image, its parents, its extents) may hold between them, so that what a
// chain holds is bounded as a whole, whatever its depth.
//
// Each reader asks, when it is opened, for the blocks its caches want
// (`take`); it gets what is left of the budget, at least one block per
// cache, at most what it asked for, and the budget keeps the rest for the
// readers opened after it. A single image gets all it asks for; a chain
// deeper than the budget allows reads its far levels through one block per
// cache. The blocks themselves are allocated only when reads reach them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qm {

// More than any single reader asks for (a qcow2 image about 4 MiB, a VMDK
// extent at most about 20 MiB).
inline constexpr uint64_t kChainCacheBytes = 32ull << 20;

class CacheBudget {
 public:
  CacheBudget() = default;
  explicit CacheBudget(uint64_t bytes) : left_(bytes) {}

  // Blocks of `block` bytes (> 0) for a cache that wants `wanted` bytes of
  // them, and at least `fewest` and at most `most` blocks when the budget
  // allows; at least one whatever is left. A cache that wants nothing (one
  // that is never filled) gets its one block without counting it.
  size_t take(uint64_t block, uint64_t wanted, size_t fewest, size_t most) {
    if (wanted == 0) return 1;
    block = std::max<uint64_t>(block, 1);
    const uint64_t affordable = std::min(wanted, left_) / block;
    size_t blocks = static_cast<size_t>(std::min<uint64_t>(affordable, most));
    if (blocks < fewest && left_ >= fewest * block) blocks = fewest;
    blocks = std::max<size_t>(blocks, 1);
    left_ -= std::min(left_, blocks * block);
    return blocks;
  }

  uint64_t left() const { return left_; }

 private:
  uint64_t left_ = kChainCacheBytes;
};

}  // namespace qm
