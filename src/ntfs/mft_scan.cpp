#include "ntfs/mft_scan.h"

#include <algorithm>
#include <vector>

#include "base/allocation.h"
#include "base/checked_math.h"
#include "base/little_endian.h"
#include "ntfs/chunk_read_ahead.h"
#include "ntfs/extension_fold.h"
#include "ntfs/parent_chain.h"
#include "ntfs/record_layout.h"
#include "ntfs/volume_reader.h"
#include "platform/aligned_buffer.h"

namespace qm {

namespace {

using namespace record_layout;

std::unexpected<Error> past_end_of_volume() {
  return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

// Whether the scan keeps the name of a decoded record: a name a reported
// path can need, unless the path walk finds it missing and reads it again.
// With `by_allocation`, also those of records that claim at least
// `min_bytes` on disk.
bool keeps_name(const DecodedRecord& decoded, uint64_t min_bytes, bool by_allocation) {
  return decoded.is_directory || decoded.base_record != 0 || decoded.has_attribute_list ||
         decoded.file_size >= min_bytes || (by_allocation && decoded.allocated >= min_bytes);
}

// Reads record `record` again, exactly where the scan read it (piece by
// piece when it spans two extents), and gives its entry the name it decodes
// to.
Status restore_name(FileTable& table, VolumeReader& reader, const NtfsGeometry& geometry,
                    const MftMap& map, uint64_t record) {
  const uint64_t record_size = geometry.record_size;
  table.mutable_at(record).name_dropped = false;
  uint64_t logical = 0;
  if (!checked_mul(record, record_size, logical) || !fits(~uint64_t{0}, logical, record_size)) {
    return {};
  }
  std::vector<uint8_t> slot(record_size);
  Result<bool> read =
      read_through_extents(reader, map.extents, geometry.cluster_size, logical, slot);
  if (!read) return std::unexpected(read.error());
  if (!*read) return {};
  DecodedRecord decoded;
  if (!decode_record(slot, record, geometry.bytes_per_sector, decoded)) return {};
  table.set_name(record, decoded.name);
  return {};
}

// Gives back every name that was not kept and that lies on the parent chain
// of a file that can be reported: the entries a path of such a file reads.
Status restore_names_on_paths(FileTable& table, VolumeReader& reader,
                              const NtfsGeometry& geometry, const MftMap& map,
                              uint64_t min_bytes) {
  std::vector<uint64_t> starts;
  table.for_each_stored([&](uint64_t record, const FileTableEntry& entry) {
    if (is_reportable_file(entry, min_bytes)) starts.push_back(record);
  });
  std::vector<bool> walked(std::min(table.size(), table.stored_count()));
  Status restored;
  for (uint64_t start : starts) {
    walk_parent_chain(table, start, [&](uint64_t current) {
      // An entry walked before has had the rest of its chain walked too.
      if (walked[current]) return false;
      walked[current] = true;
      if (table.at(current).name_dropped) {
        restored = restore_name(table, reader, geometry, map, current);
      }
      return restored.has_value();
    });
    if (!restored) return restored;
  }
  return {};
}

}  // namespace

uint64_t bytes_read_by_walk(const MftMap& map, const NtfsGeometry& geometry) {
  uint64_t total = 0;
  for (const MftExtent& extent : map.extents) {
    if (extent.lcn < 0) continue;
    total = saturating_add(total, saturating_mul(extent.clusters, geometry.cluster_size));
  }
  return total;
}

uint64_t chunk_bytes_for(const MftMap& map, const NtfsGeometry& geometry) {
  const uint64_t cluster_size = geometry.cluster_size;
  const uint64_t record_size = geometry.record_size;
  if (record_size == 0) return 0;
  const uint64_t full_chunk = records_per_chunk(record_size) * record_size;
  uint64_t largest = 0;
  for (const MftExtent& extent : map.extents) {
    if (extent.lcn < 0) continue;
    largest = std::max(largest, saturating_mul(extent.clusters, cluster_size));
    if (largest >= full_chunk) return full_chunk;
  }
  return largest;
}

Status for_each_chunk(const MftMap& map, const NtfsGeometry& geometry, uint64_t chunk_bytes,
                      const ChunkVisitor& on_chunk) {
  const uint64_t cluster_size = geometry.cluster_size;
  const uint64_t record_size = geometry.record_size;
  if (record_size == 0) return {};
  uint64_t logical = 0;  // byte offset in the $MFT's data where the extent begins
  for (const MftExtent& extent : map.extents) {
    const uint64_t extent_bytes = saturating_mul(extent.clusters, cluster_size);
    if (extent.lcn >= 0) {
      uint64_t done = 0;
      while (done < extent_bytes) {
        const uint64_t position = saturating_add(logical, done);
        uint64_t n = std::min<uint64_t>(extent_bytes - done, chunk_bytes);
        if (n < extent_bytes - done) {
          // Only the extent's last request may end inside a record.
          const uint64_t past = (position % record_size + n % record_size) % record_size;
          if (past < n) n -= past;
        }
        if (n == 0) break;
        // Only an extent that is read needs a volume offset.
        uint64_t start = 0;
        uint64_t offset = 0;
        if (!checked_mul(static_cast<uint64_t>(extent.lcn), cluster_size, start) ||
            !checked_add(start, done, offset)) {
          return past_end_of_volume();
        }
        if (Status status = on_chunk(offset, n, position); !status) return status;
        done += n;
      }
    }
    logical = saturating_add(logical, extent_bytes);
  }
  return {};
}

Status read_each_chunk(VolumeReader& reader, const MftMap& map, const NtfsGeometry& geometry,
                       uint64_t chunk_bytes, MftProgressObserver* progress,
                       const ReadChunkVisitor& on_chunk) {
  const uint64_t record_size = geometry.record_size;
  MftProgress done;
  if (progress) done.bytes_total = bytes_read_by_walk(map, geometry);
  // A record that spans extents is put together here from its pieces: the
  // end of one request starts it, the start of the next ones complete it.
  std::vector<uint8_t> carry;
  uint64_t carry_record = 0;
  uint64_t carry_filled = 0;  // 0: nothing carried
  const auto take = [&](std::span<uint8_t> bytes, uint64_t position) {
    const uint64_t n = bytes.size();
    uint64_t records = 0;
    uint64_t at = 0;
    const uint64_t into = position % record_size;
    if (into == 0) {
      carry_filled = 0;  // a carried start whose rest was never read
    } else {
      at = std::min(record_size - into, n);
      const bool follows = carry_filled == into && carry_record == position / record_size;
      if (carry_filled != 0 && follows) {
        std::copy_n(bytes.data(), at, carry.data() + into);
        carry_filled += at;
        if (carry_filled == record_size) {
          on_chunk(carry, carry_record);
          carry_filled = 0;
          ++records;
        }
      } else {
        carry_filled = 0;  // the record's start was never read
      }
    }
    const uint64_t whole = (n - at) - (n - at) % record_size;
    if (whole != 0) {
      on_chunk(bytes.subspan(at, whole), saturating_add(position, at) / record_size);
      records += whole / record_size;
      at += whole;
    }
    if (at < n) {
      if (carry.empty()) carry.resize(record_size);
      std::copy_n(bytes.data() + at, n - at, carry.data());
      carry_record = saturating_add(position, at) / record_size;
      carry_filled = n - at;
    }
    if (progress) {
      done.bytes_done += n;
      done.records_done += records;
      progress->mft_progress(done);
    }
  };
  if (reader.reads_ahead()) {
    return read_chunks_ahead(reader, map, geometry, chunk_bytes, take);
  }
  AlignedBuffer chunk(chunk_bytes);
  return for_each_chunk(
      map, geometry, chunk_bytes, [&](uint64_t offset, uint64_t n, uint64_t position) -> Status {
        const std::span<uint8_t> bytes = chunk.span().first(n);
        if (Status read = reader.read_exact_at(offset, bytes); !read) return read;
        take(bytes, position);
        return {};
      });
}

namespace {

Result<FileTable> build_file_table_unguarded(VolumeReader& reader, const NtfsGeometry& geometry,
                                             const MftMap& map, uint64_t min_bytes,
                                             MftProgressObserver* progress,
                                             const KeptRecordVisitor* on_kept,
                                             bool keep_by_allocation) {
  FileTable table(map.record_count);
  const uint64_t record_size = geometry.record_size;
  if (record_size == 0) {
    fold_extension_records(table);
    return table;
  }
  const uint64_t chunk_bytes = chunk_bytes_for(map, geometry);
  bool dropped_any = false;
  {
    std::vector<uint8_t> slot(on_kept ? record_size : 0);
    DecodedRecord decoded;
    NameLocation where;

    Status scanned = read_each_chunk(
        reader, map, geometry, chunk_bytes, progress,
        [&](std::span<uint8_t> chunk, uint64_t first) {
          for_each_slot_in_use(chunk, first, map.record_count, geometry,
                               [&](std::span<uint8_t> raw, uint64_t record) {
            // The fixup is made in place, unless the raw bytes are wanted
            // afterwards.
            std::span<uint8_t> fixed = raw;
            if (on_kept) {
              std::copy(raw.begin(), raw.end(), slot.begin());
              fixed = slot;
            }
            if (!decode_record_facts(fixed, record, geometry.bytes_per_sector, decoded, where)) {
              // An extension record holding later pieces of a stream gives
              // the report nothing, but takes space on disk.
              if (on_kept) (*on_kept)(record, raw);
              return;
            }
            // The $MFT's own extension records read as base records; the
            // name one of them holds is record 0's.
            if (keeps_name(decoded, min_bytes, keep_by_allocation) ||
                (!map.extension_records.empty() &&
                 std::binary_search(map.extension_records.begin(), map.extension_records.end(),
                                    record))) {
              decode_name(fixed, where, decoded.name);
              table.store(record, decoded);
              if (on_kept) (*on_kept)(record, raw);
            } else {
              table.store_without_name(record, decoded, where.units != 0);
              dropped_any = dropped_any || where.units != 0;
            }
          });
        });
    if (!scanned) return std::unexpected(scanned.error());
  }

  fold_extension_records(table, map.extension_records);
  if (dropped_any) {
    if (Status restored =
            restore_names_on_paths(table, reader, geometry, map, min_bytes);
        !restored) {
      return std::unexpected(restored.error());
    }
  }
  return table;
}

}  // namespace

// Everything the scan allocates (the chunk buffer, pages, name blocks, the
// lists of the fold and of the names read again) is released on the way out
// of a refused allocation, before the error is made.
Result<FileTable> build_file_table(VolumeReader& reader, const NtfsGeometry& geometry,
                                   const MftMap& map, uint64_t min_bytes,
                                   MftProgressObserver* progress,
                                   const KeptRecordVisitor* on_kept, bool keep_by_allocation) {
  return guard_allocation("out of memory reading the MFT", [&] {
    return build_file_table_unguarded(reader, geometry, map, min_bytes, progress, on_kept,
                                      keep_by_allocation);
  });
}

}  // namespace qm
