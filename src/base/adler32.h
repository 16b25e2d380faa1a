// Adler-32, the checksum of zlib streams (a VMDK grain, an E01 chunk) and of
// EWF's sections and uncompressed chunks.
//
// `adler32_update` continues a running sum (start from kAdler32Start) over
// `data` and gives the same value as zlib's adler32() for any split of the
// input. It reads only `data`. On x86-64 it sums 16 bytes a step with SSE2
// (part of the architecture's baseline, so no check of the processor is
// needed), elsewhere byte by byte; both reduce modulo 65521 before a 32-bit
// sum could overflow.
#pragma once

#include <cstdint>

#include "base/little_endian.h"

namespace qm {

inline constexpr uint32_t kAdler32Start = 1;

uint32_t adler32_update(uint32_t sum, Bytes data);

inline uint32_t adler32_of(Bytes data) { return adler32_update(kAdler32Start, data); }

}  // namespace qm
