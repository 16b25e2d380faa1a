// Little-endian stores into a byte buffer a test builds (records, image
// headers, tables): `put16`, `put32` and `put64` write the value's bytes,
// least significant first, at `at`. The caller sizes the buffer; these write
// inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::test {

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace qm::test
