// Little-endian integer reads from byte spans, and the big-endian ones of
// the few formats that store their fields that way (VHD).
//
// Every read is bounds-checked: a field that does not lie wholly inside the
// span reads as 0 and touches nothing outside it. Callers that must tell a
// short buffer from a zero field test `fits` first, as the on-disk formats
// require; the check inside the helpers is the safety net, not the logic.
// Bytes are assembled one by one, never by casting packed structs, so the
// code is independent of host byte order and alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// True when `length` bytes starting at `offset` lie inside a buffer of `size`
// bytes. Written so that it cannot overflow.
constexpr bool fits(uint64_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

inline uint8_t u8_at(Bytes b, uint64_t off) {
  return off < b.size() ? b[off] : 0;
}

inline uint16_t u16_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 2)) return 0;
  const uint8_t* p = b.data() + off;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t u32_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 4)) return 0;
  const uint8_t* p = b.data() + off;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t u64_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 8)) return 0;
  return static_cast<uint64_t>(u32_at(b, off)) |
         (static_cast<uint64_t>(u32_at(b, off + 4)) << 32);
}

inline uint16_t be16_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 2)) return 0;
  return static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
}

inline uint32_t be32_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 4)) return 0;
  return (static_cast<uint32_t>(be16_at(b, off)) << 16) | be16_at(b, off + 2);
}

inline uint64_t be64_at(Bytes b, uint64_t off) {
  if (!fits(b.size(), off, 8)) return 0;
  return (static_cast<uint64_t>(be32_at(b, off)) << 32) | be32_at(b, off + 4);
}

// Low 48 bits of an NTFS file reference: the record number.
constexpr uint64_t record_number_of(uint64_t file_reference) {
  return file_reference & 0x0000FFFFFFFFFFFFull;
}

}  // namespace qm
