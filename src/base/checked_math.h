// Overflow-checked arithmetic on 64-bit values, for sizes and
// offsets computed from bytes read off a volume: a checked operation says
// whether the exact result fits, a saturating one stops at the largest value
// instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace qm {

// Stores a + b in `out` and returns true when it fits; false otherwise.
inline bool checked_add(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

// Stores a * b in `out` and returns true when it fits; false otherwise.
inline bool checked_mul(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return checked_add(a, b, sum) ? sum : ~uint64_t{0};
}

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return checked_mul(a, b, product) ? product : ~uint64_t{0};
}

// The signed sum, stopping at the largest or smallest value.
inline int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace qm
