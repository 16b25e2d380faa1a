/*
 * Open addressing with linear probing: add starts at hash & mask_, compares 16-bit tags before it
 * folds any path, and stops at the first zero slot. New files are placed under count_, so that
 * count must equal accepted.size() on each call.
 */
#include "select/duplicate_set.h"

#include "select/path_key.h"

namespace qm {

DuplicateSet::DuplicateSet(uint64_t capacity) {
  // Doubling keeps the size a power of two, which mask_ needs; capacity 100 gives 256 slots, as
  // 128 / 2 is too few.
  uint64_t slots = 16;
  while (slots / 2 < capacity) slots *= 2;
  allocate(slots);
}

void DuplicateSet::allocate(uint64_t slots) {
  slots_ = std::make_unique<uint64_t[]>(slots);
  mask_ = slots - 1;
}

void DuplicateSet::place(uint64_t hash, uint64_t index) {
  uint64_t at = hash & mask_;
  while (slots_[at] != 0) at = (at + 1) & mask_;
  // The + 1 keeps index 0 from reading as an empty slot.
  slots_[at] = (index + 1) << kTagBits | hash >> (64 - kTagBits);
}

void DuplicateSet::grow(const std::vector<LargeFile>& accepted) {
  allocate((mask_ + 1) * 2);
  // Slots keep only a tag, so the full hashes are computed again from the accepted paths.
  for (uint64_t index = 0; index < count_; ++index) {
    place(key_hash(accepted[index].path), index);
  }
}

uint64_t DuplicateSet::key_hash(std::string_view path) { return path_key_hash(path); }

bool DuplicateSet::add(std::string_view path, const std::vector<LargeFile>& accepted) {
  return add(path, key_hash(path), accepted);
}

bool DuplicateSet::add(std::string_view path, uint64_t hash,
                       const std::vector<LargeFile>& accepted) {
  const uint64_t tag = hash >> (64 - kTagBits);
  for (uint64_t at = hash & mask_; slots_[at] != 0; at = (at + 1) & mask_) {
    const uint64_t slot = slots_[at];
    if ((slot & kTagMask) == tag && path_keys_equal(accepted[(slot >> kTagBits) - 1].path, path)) {
      return false;
    }
  }
  // With 16 slots, the ninth file doubles the table before it is placed.
  if (count_ + 1 > (mask_ + 1) / 2) grow(accepted);
  place(hash, count_);
  ++count_;
  return true;
}

}  // namespace qm
