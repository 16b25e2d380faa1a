// Reading the scan's requests ahead: a thread of its own walks the requests
// of for_each_chunk and reads each, in parts, into one of a few buffers,
// while the calling thread decodes the parts read before. The buffers are
// made once per walk and passed round; the reading thread never waits for
// the decoding but when every buffer is full.
//
// What the calling thread sees is what the same walk read on its own thread
// would give: every request read, in the walk's order, with its bytes (in
// parts), and then the first failure (a failed read, or the walk's own),
// once every request before it was handed out. The parts of the failing
// request read before the failure are handed out too: a walk read in turn
// would not have read them, but the walk ends with the failure either way.
// The reader is used by the reading thread alone until the walk ends; the
// caller must not touch it from `on_read`. An exception thrown while reading
// (a refused allocation) is thrown again on the calling thread where the
// read would have thrown it; one thrown by `on_read` stops the reading
// thread and joins it before it leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_map.h"

namespace qm {

class VolumeReader;

// Buffers in a walk read ahead: one being decoded, the others being filled.
inline constexpr size_t kReadAheadBuffers = 3;
// Each request of the walk is read in parts of a window of the reader, or of
// the larger reads its device asks for (a virtual disk that decodes the
// blocks of one read side by side), each part whole records unless a record
// is larger, into a buffer of its own: a few such buffers take less memory
// than the one chunk buffer of a walk read in turn. A device whose reads are
// the system's copy (a raw volume, an image file read as it lies) is read
// through the reader's window and copied out of it past the caches, so that
// the decoding thread reads each part from memory, not from the reading
// thread's cache (on machines whose cores share no cache, handing every
// byte over from one core's cache to another's costs more than reading in
// turn); a device that decodes on other threads is read straight into place.
// A part ends where a window of the reader does whenever a record ends there
// too.
inline constexpr uint64_t kReadAheadLargestPart = uint64_t{16} << 20;

using ReadRequestVisitor = std::function<void(std::span<uint8_t> bytes, uint64_t position)>;

// Reads every request of for_each_chunk(map, geometry, chunk_bytes) through
// `reader`, in parts, on a thread of its own, and calls on_read(bytes,
// position) for each part on this thread, in order; returns the first
// failure.
Status read_chunks_ahead(VolumeReader& reader, const MftMap& map, const NtfsGeometry& geometry,
                         uint64_t chunk_bytes, const ReadRequestVisitor& on_read);

}  // namespace qm
