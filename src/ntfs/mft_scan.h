// The scan of the $MFT: reads every record extent by extent in big chunks,
// decodes each into the file table, folds extension records and marks the
// root (ntfs/extension_fold).
//
// A scan for files of at least `min_bytes` keeps only the names a reported
// path can need: those of directories, of extension records, of records with
// an attribute list and of records at or above `min_bytes`. Before it returns,
// every other name that lies on the parent chain of a file that can be
// reported is read again from the volume, so paths come out as if every name
// had been kept; on a healthy volume nothing is read again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_table.h"
#include "ntfs/mft_map.h"
#include "ntfs/mft_progress.h"
#include "ntfs/record_layout.h"

namespace qm {

class VolumeReader;

// Records read per request: kRecordsPerChunk, but never more than fit in a
// chunk buffer of kChunkBufferBytes, so that a damaged record size cannot
// make the buffer large (1024-byte records: 16384 a request; 4096-byte: 4096;
// 64 KiB: 256). The device sees the same aligned 1 MiB reads either way.
inline constexpr uint64_t kRecordsPerChunk = 16384;
inline constexpr uint64_t kChunkBufferBytes = uint64_t{16} << 20;
constexpr uint64_t records_per_chunk(uint64_t record_size) {
  return record_size == 0 || kChunkBufferBytes / record_size >= kRecordsPerChunk
             ? kRecordsPerChunk
             : kChunkBufferBytes / record_size;
}

// Record r is the record_size bytes at byte r * record_size of the $MFT's
// data, whatever its extents: with clusters smaller than records an extent
// may end inside a record, which the next extent completes. The walk reads
// every byte of every extent that is read, and the reading puts a record that
// spans extents together from its pieces; an extent that holds whole records
// is read and handed out as before.

// Bytes of one request of the scan: records_per_chunk whole records, but no
// more than the bytes of the largest extent that is read.
uint64_t chunk_bytes_for(const MftMap& map, const NtfsGeometry& geometry);

// Bytes for_each_chunk hands out in all: every byte of every extent that is
// read; what a progress observer is given as the total.
uint64_t bytes_read_by_walk(const MftMap& map, const NtfsGeometry& geometry);

// Called with the volume offset and the length in bytes of one request, and
// where in the $MFT's data its first byte lies.
using ChunkVisitor = std::function<Status(uint64_t offset, uint64_t bytes, uint64_t position)>;

// Walks the requests of the scan over every extent that is read, in the
// scan's order, each extent from its first byte to its last at increasing
// offsets in requests of at most `chunk_bytes`; every request but an extent's
// last ends on a record boundary of the $MFT's data. Calls on_chunk for each
// and stops at the first error it returns. An extent whose volume offset does
// not fit in 64 bits fails as a read past the volume's end.
Status for_each_chunk(const MftMap& map, const NtfsGeometry& geometry, uint64_t chunk_bytes,
                      const ChunkVisitor& on_chunk);

// Called with whole records, already read, and the number of the first. The
// bytes are the visitor's to change (a fixup in place) until it returns.
using ReadChunkVisitor = std::function<void(std::span<uint8_t> chunk, uint64_t first_record)>;

// Reads every request of for_each_chunk into one page-aligned chunk buffer of
// `chunk_bytes` and hands its whole records to on_chunk; a record that spans
// two or more requests is put together in a working copy of one record and
// handed out alone once its last piece is read (a record whose pieces do not
// all follow one another is never handed out). Then tells `progress`, when
// given, how far the walk has come. Stops at the first failed read.
Status read_each_chunk(VolumeReader& reader, const MftMap& map, const NtfsGeometry& geometry,
                       uint64_t chunk_bytes, MftProgressObserver* progress,
                       const ReadChunkVisitor& on_chunk);

// Calls on_slot(bytes, record) for every slot of `chunk` (whole records, the
// first numbered `first`) below `record_count` that can hold a record in use:
// it has the FILE signature and, where the fixup leaves the flags byte alone
// (sectors above 24 bytes), its in-use flag set. Slots passed over are never
// touched, and the slots a few ahead are fetched into the cache meanwhile.
template <typename OnSlot>
void for_each_slot_in_use(std::span<uint8_t> chunk, uint64_t first, uint64_t record_count,
                          const NtfsGeometry& geometry, OnSlot&& on_slot);

// Reads and decodes every record of the $MFT, folds extension records and
// marks the root. Keeps the names that paths of files of at least `min_bytes`
// bytes can need (0: every name). Tells `progress`, when given, after every
// chunk. Fails when a read fails, or with "out of memory reading the MFT"
// when the system refuses memory for the table or the chunk buffer (inside,
// a refused page or name block is std::bad_alloc; it never leaves this
// function).
//
// `on_kept`, when given, is called with the record number and the raw bytes
// (not fixed up) of every record whose name the scan keeps, and of every
// record in use that gives the scan nothing (an extension record holding
// later pieces of a stream), as it is read: the records a report can need
// more of (the detailed report's times and sizes on disk). The scan of every
// other record does not call it. With `keep_by_allocation` the scan also
// keeps the names of records that claim at least `min_bytes` on disk (for a
// ranking by the bytes on disk).
using KeptRecordVisitor = std::function<void(uint64_t record, std::span<const uint8_t> raw)>;
Result<FileTable> build_file_table(VolumeReader& reader, const NtfsGeometry& geometry,
                                   const MftMap& map, uint64_t min_bytes = 0,
                                   MftProgressObserver* progress = nullptr,
                                   const KeptRecordVisitor* on_kept = nullptr,
                                   bool keep_by_allocation = false);

namespace mft_scan_detail {
inline constexpr uint64_t kPrefetchDistance = 8;  // records
inline constexpr uint64_t kCacheLine = 64;
}  // namespace mft_scan_detail

template <typename OnSlot>
void for_each_slot_in_use(std::span<uint8_t> chunk, uint64_t first, uint64_t record_count,
                          const NtfsGeometry& geometry, OnSlot&& on_slot) {
  using namespace mft_scan_detail;
  using namespace record_layout;
  const uint64_t record_size = geometry.record_size;
  if (record_size < 4 || first >= record_count) return;
  const uint64_t slots = std::min<uint64_t>(chunk.size() / record_size, record_count - first);
  const bool flags_precede_fixup = geometry.bytes_per_sector > kFlagsOffset + 2 &&
                                   record_size > kFlagsOffset;
  uint8_t* bytes = chunk.data();
  for (uint64_t i = 0; i < slots; ++i, bytes += record_size) {
    // The chunk is far larger than the cache: asking for a slot a few
    // records ahead overlaps its fetch with the decoding of this one.
    if (i + kPrefetchDistance < slots) {
      const uint8_t* ahead = bytes + kPrefetchDistance * record_size;
      for (uint64_t at = 0; at < record_size; at += kCacheLine) __builtin_prefetch(ahead + at);
    }
    if (!has_file_signature(bytes)) continue;
    if (flags_precede_fixup && (bytes[kFlagsOffset] & kFlagInUse) == 0) continue;
    on_slot(std::span<uint8_t>(bytes, record_size), first + i);
  }
}

}  // namespace qm
