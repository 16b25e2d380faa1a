/*
 * Builds the map of the $MFT from record 0: the record is read, its fixup undone and its runs
 * decoded, and if it holds an attribute list, the later pieces are joined on. The joining depends
 * on its own result, because an extension record is itself part of the $MFT and can only be found
 * through the extents already known. Damage in the list or a piece leaves a shorter map, while a
 * failed read, or a record 0 that cannot be decoded, is returned as an error.
 */
#include "ntfs/mft_map.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/checked_math.h"
#include "ntfs/fixup.h"
#include "ntfs/mft_pieces.h"
#include "ntfs/record_layout.h"
#include "ntfs/volume_reader.h"

namespace qm {

uint64_t record_count_for(uint64_t data_size, uint64_t record_size) {
  if (record_size == 0) return 0;
  // Rounds up, so a partial last record still gets a slot: 2500 bytes of 1024-byte records give
  // 3523 / 1024 = 3. Without saturation, a damaged size near 2^64 would wrap to a tiny count.
  return saturating_add(data_size, record_size - 1) / record_size;
}

Result<bool> read_through_extents(VolumeReader& reader, const std::vector<MftExtent>& extents,
                                  uint64_t cluster_size, uint64_t logical,
                                  std::span<uint8_t> out) {
  uint64_t start = 0;  // where the extent begins in the stream
  uint64_t filled = 0;
  for (const MftExtent& extent : extents) {
    if (filled == out.size()) break;
    const uint64_t bytes = saturating_mul(extent.clusters, cluster_size);
    const uint64_t at = logical + filled;  // below 2^64: the caller's range fits
    // With 4096-byte clusters and a first extent of 4 clusters (16384 bytes), a 1024-byte request
    // at 16000 takes 384 bytes here, then 640 from the start of the next extent.
    if (at >= start && at - start < bytes) {
      // On false, `out` may already hold the bytes of earlier extents, so callers must not use it.
      if (extent.lcn < 0) return false;
      const uint64_t inner = at - start;
      const uint64_t n = std::min<uint64_t>(bytes - inner, out.size() - filled);
      uint64_t offset = 0;
      if (!checked_mul(static_cast<uint64_t>(extent.lcn), cluster_size, offset) ||
          !checked_add(offset, inner, offset)) {
        return false;
      }
      if (Status read = reader.read_exact_at(offset, out.subspan(filled, n)); !read) {
        return std::unexpected(read.error());
      }
      filled += n;
    }
    // Extents that were skipped advance the position too, also those without clusters, since they
    // still occupy their part of the stream.
    start = saturating_add(start, bytes);
  }
  return filled == out.size();
}

namespace {

using namespace record_layout;

// A read past the end of the volume is damage of the list, like a record that
// no extent covers; any other failure ends the scan.
Result<bool> read_or_damage(VolumeReader& reader, const std::vector<MftExtent>& extents,
                            uint64_t cluster_size, uint64_t logical, std::span<uint8_t> out) {
  Result<bool> read = read_through_extents(reader, extents, cluster_size, logical, out);
  if (!read && read.error().kind == ErrorKind::UnexpectedEof) return false;
  return read;
}

// Record 0's attribute list; empty when it cannot be read whole.
Result<std::vector<uint8_t>> read_attribute_list(VolumeReader& reader,
                                                 const NtfsGeometry& geometry,
                                                 const AttributeListValue& list) {
  if (list.resident) return std::vector<uint8_t>(list.bytes.begin(), list.bytes.end());
  uint64_t allocated = 0;
  for (const MftExtent& extent : list.runs) {
    if (extent.lcn >= 0) allocated = saturating_add(allocated, extent.clusters);
  }
  // The claimed size is cut to what the runs with real clusters can hold, then to the fixed limit,
  // before anything is allocated. A claim of 1 GiB over two 4096-byte clusters allocates 8192
  // bytes.
  const uint64_t size = std::min({list.data_size, saturating_mul(allocated, geometry.cluster_size),
                                  kMaxAttributeListBytes});
  std::vector<uint8_t> bytes(size);
  Result<bool> read = read_or_damage(reader, list.runs, geometry.cluster_size, 0, bytes);
  if (!read) return std::unexpected(read.error());
  // An empty list yields no refs, so map_mft keeps the extents of record 0.
  if (!*read) bytes.clear();
  return bytes;
}

}  // namespace

Result<MftMap> map_mft(VolumeReader& reader, const NtfsGeometry& geometry) {
  // The boot-sector checks bound the record size; this buffer is one record.
  std::vector<uint8_t> record(geometry.record_size, 0);
  if (auto read = reader.read_exact_at(geometry.mft_offset, record); !read) {
    return std::unexpected(read.error());
  }
  if (auto fixed = apply_fixup(record, fixup_stride(record, geometry.bytes_per_sector)); !fixed) {
    return std::unexpected(fixed.error());
  }
  auto runs = decode_data_runs(record);
  if (!runs) return std::unexpected(runs.error());

  MftMap map;
  map.extents = std::move(runs->extents);
  map.data_size = runs->data_size;
  map.record_count = record_count_for(map.data_size, geometry.record_size);

  // A resident list is a view into `record`, which must stay alive and unchanged until
  // read_attribute_list has copied it.
  const AttributeListValue list = find_attribute_list(record);
  if (!list.found) return map;
  auto list_bytes = read_attribute_list(reader, geometry, list);
  if (!list_bytes) return std::unexpected(list_bytes.error());
  // Set before the early return below: a list can name extension records without naming any
  // unnamed $DATA.
  map.extension_records = records_of_attribute_list(*list_bytes);
  std::vector<DataPieceRef> refs = data_pieces_of_attribute_list(*list_bytes);
  if (refs.empty()) return map;

  const uint64_t record_size = geometry.record_size;
  // The callback can only answer "no piece", which ends the join. A real read failure is kept here
  // and checked after the join, so that it is not taken for damage.
  Status failed;
  std::vector<uint8_t> extension(record_size);
  auto read_piece = [&](const DataPieceRef& ref, const std::vector<MftExtent>& known)
      -> std::optional<std::vector<MftExtent>> {
    uint64_t logical = 0;
    // Rejects a record whose bytes would end past 2^64, which keeps `logical + filled` in
    // read_through_extents from wrapping.
    if (!checked_mul(ref.record, record_size, logical) ||
        !fits(~uint64_t{0}, logical, record_size)) {
      return std::nullopt;
    }
    Result<bool> read = read_or_damage(reader, known, geometry.cluster_size, logical, extension);
    if (!read) {
      failed = std::unexpected(read.error());
      return std::nullopt;
    }
    // The read result is tested first because a failed one leaves old or partial bytes in the
    // shared buffer.
    if (!*read || !has_file_signature(extension.data()) ||
        (extension[kFlagsOffset] & kFlagInUse) == 0 ||
        !apply_fixup(extension, fixup_stride(extension, geometry.bytes_per_sector))) {
      return std::nullopt;
    }
    return decode_data_piece(extension, ref.first_vcn);
  };
  // Only the extents grow here; the data size and record count remain those from record 0, even if
  // the join stops early.
  map.extents = join_data_pieces(std::move(map.extents), std::move(refs), read_piece);
  if (!failed) return std::unexpected(failed.error());
  return map;
}

}  // namespace qm
