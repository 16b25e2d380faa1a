/*
 * Computes both checksums one byte at a time from 256-entry tables built at compile time, one for
 * each polynomial.
 */
#include "base/crc32.h"

#include <array>

namespace qm {

namespace {

constexpr std::array<uint32_t, 256> make_table(uint32_t polynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table(0xEDB88320u);
constexpr std::array<uint32_t, 256> kTableC = make_table(0x82F63B78u);

}  // namespace

uint32_t crc32(Bytes data, uint32_t crc) {
  // Undoing the previous piece's final inversion restores the running register; the default 0
  // becomes 0xFFFFFFFF, the initial value.
  crc = ~crc;
  for (uint8_t byte : data) crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t crc32c(Bytes data, uint32_t crc) {
  crc = ~crc;
  for (uint8_t byte : data) crc = kTableC[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace qm
