// The update-sequence fixup of a raw multi-sector record: restores the two
// bytes at the end of every stride from the update sequence array, in place.
// Both checks (buffer long enough, array inside the buffer, usable stride)
// come before any write, so on error the buffer is unchanged.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace qm {

// The stride to use for a record: the sector size, except that on volumes
// with sectors above 512 bytes whose array holds one entry per 512 bytes of
// the record (as NTFS writes them) the stride is 512.
uint32_t fixup_stride(std::span<const uint8_t> record, uint32_t bytes_per_sector);

Status apply_fixup(std::span<uint8_t> record, uint32_t stride);

}  // namespace qm
