// The duplicate set of one scan: which path keys the accepted files have.
//
// It stores no keys. Each slot holds the index of an accepted file in the
// scan's list and a few bits of its key's hash; keys are compared by folding
// the two paths on the fly, so adding a file allocates nothing. The set is
// sized once, for the most files it is expected to hold, and stays at most
// half full; only more files than that make it grow. Iteration order is not
// offered.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/large_file.h"

namespace qm {

class DuplicateSet {
 public:
  // Room for `capacity` files without growing.
  explicit DuplicateSet(uint64_t capacity);

  // When no file of `accepted` that was added before has the key of `path`,
  // adds `path` as the file about to be appended at index accepted.size()
  // and returns true; otherwise returns false and adds nothing. Every file of
  // `accepted` must have been added, in order.
  bool add(std::string_view path, const std::vector<LargeFile>& accepted);
  // The same with the path's key_hash(path), computed before.
  bool add(std::string_view path, uint64_t hash, const std::vector<LargeFile>& accepted);

  // The hash the set files `path` under; equal keys have equal hashes.
  static uint64_t key_hash(std::string_view path);
  // Starts fetching the slot a path of hash `hash` is looked up in, so that
  // a later add with it does not wait for memory.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

 private:
  // A slot: 0 when empty, else (index + 1) << kTagBits | tag.
  static constexpr unsigned kTagBits = 16;
  static constexpr uint64_t kTagMask = (uint64_t{1} << kTagBits) - 1;

  void allocate(uint64_t slots);
  void place(uint64_t hash, uint64_t index);
  void grow(const std::vector<LargeFile>& accepted);

  std::unique_ptr<uint64_t[]> slots_;
  uint64_t mask_ = 0;
  uint64_t count_ = 0;
};

}  // namespace qm
