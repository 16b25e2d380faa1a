/*
 * Turns an open reader into geometry, map and table; each step takes the results of the ones
 * before it, so their order is fixed.
 */
#include "ntfs/volume_table.h"

#include "ntfs/mft_scan.h"
#include "ntfs/volume_reader.h"

namespace qm {

Result<VolumeTable> read_volume_table(VolumeReader& reader, uint64_t min_bytes,
                                      MftProgressObserver* progress,
                                      const KeptRecordVisitor* on_kept,
                                      bool keep_by_allocation) {
  auto geometry = read_boot_geometry(reader);
  if (!geometry) return std::unexpected(geometry.error());

  auto map = map_mft(reader, *geometry);
  if (!map) return std::unexpected(map.error());
  // The map is still handed back, so a caller can see the record count behind the empty table.
  if (map->record_count < kMinRecordCount) return VolumeTable{*geometry, std::move(*map), FileTable(0)};

  auto table = build_file_table(reader, *geometry, *map, min_bytes, progress, on_kept,
                                keep_by_allocation);
  if (!table) return std::unexpected(table.error());
  // The map is moved out only here, because build_file_table above still reads it.
  return VolumeTable{*geometry, std::move(*map), std::move(*table)};
}

}  // namespace qm
