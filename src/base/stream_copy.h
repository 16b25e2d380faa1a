// Copying large blocks that are read once, later, from memory: the volume
// reader's chunk copies.
//
// `stream_copy` copies like memcpy, but writes the destination past the
// caches where the machine can (non-temporal stores on x86-64): a 16 MiB
// chunk buffer does not fit in the caches anyway, so the ordinary copy's
// reading of every destination line before writing it is wasted work. Small
// copies, and the unaligned ends of large ones, go through memcpy. The
// bytes written are the same as memcpy's; the two ranges must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// Copies below this many bytes are plain memcpy.
inline constexpr size_t kStreamCopyMinimum = 64 * 1024;

void stream_copy(uint8_t* destination, const uint8_t* source, size_t size);

}  // namespace qm
