// The walk of the $MFT in chunks, shared by every consumer of its records.
//
// The $MFT is read extent by extent in stored order, each extent from its
// first to its last whole record in requests of at most a chunk; an extent
// with a negative cluster number is never read, but the records it would hold
// keep their numbers. Record numbers are byte positions in the $MFT's data.
// The walk itself reads nothing: it hands each chunk's place to its visitor,
// which reads and decodes it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "ntfs/mft_map.h"

namespace qm {

// Bytes of one chunk: up to records_per_chunk(record_size) whole records, but
// no more than the largest extent that is read actually holds.
uint64_t chunk_bytes_for(const MftMap& map, uint64_t cluster_size, uint64_t record_size);

// on_chunk(volume_offset, bytes, first_record): a chunk of `bytes` (whole
// records) at `volume_offset` whose first slot is record `first_record`.
using ChunkVisitor = std::function<Status(uint64_t, uint64_t, uint64_t)>;

// Calls on_chunk for every chunk of every extent that is read, in the walk's
// order; stops at the first error on_chunk returns.
Status for_each_chunk(const MftMap& map, uint64_t cluster_size, uint64_t record_size,
                      uint64_t chunk_bytes, const ChunkVisitor& on_chunk);

}  // namespace qm
