/*
 * Seeks once, then lets fill_exactly repeat sequential reads until out is full; a failed seek
 * reads nothing.
 */
#include "disk/device_io.h"

#include "base/fill_exactly.h"

namespace qm {

Status read_exact_at(Device& device, uint64_t offset, std::span<uint8_t> out) {
  if (auto sought = device.seek(offset); !sought) return std::unexpected(sought.error());
  return fill_exactly(out, [&](std::span<uint8_t> part) { return device.read(part); });
}

}  // namespace qm
