// Big-endian integer reads from byte spans, for the on-disk formats that
// store their fields most significant byte first (qcow2).
//
// Like the little-endian helpers, every read is bounds-checked: a field that
// does not lie wholly inside the span reads as 0 and touches nothing outside
// it; callers test `fits` first where a short buffer must be told apart.
#pragma once

#include <cstdint>

#include "base/little_endian.h"

namespace qm {

inline uint16_t be16_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 2)) return 0;
  const uint8_t* p = b.data() + off;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t be32_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 4)) return 0;
  const uint8_t* p = b.data() + off;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint64_t be64_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 8)) return 0;
  return (static_cast<uint64_t>(be32_at(b, off)) << 32) | be32_at(b, off + 4);
}

}  // namespace qm
