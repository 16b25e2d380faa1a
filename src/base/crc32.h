// CRC-32 as GPT headers and partition-entry arrays carry it (the reflected
// polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF, the same
// checksum as zlib's crc32), and CRC-32C (the Castagnoli polynomial
// 0x82F63B78, same initial value and final XOR) as VHDX headers, region
// tables and log entries carry it. Reads only the bytes of the span given.
#pragma once

#include <cstdint>

#include "base/little_endian.h"

namespace qm {

// The CRC-32 of `data`. To checksum a message in pieces, pass the previous
// piece's result as `crc`.
uint32_t crc32(Bytes data, uint32_t crc = 0);

// The CRC-32C of `data`, chained the same way.
uint32_t crc32c(Bytes data, uint32_t crc = 0);

}  // namespace qm
