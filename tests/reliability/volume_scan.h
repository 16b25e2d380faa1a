// The stages of one volume's scan, from the boot sector to the selected
// files, and of its whole-volume export, over any device: what the program does for a drive once the drive
// root is resolved and the volume opened. The fuzzer and the reliability
// tests drive it with damaged volumes; the report lines are formatted too, so
// that every byte the scan returns is touched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_table.h"
#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"
#include "platform/device.h"
#include "ntfs/volume_index.h"
#include "platform/console.h"
#include "report/json_report.h"
#include "report/ncdu_export.h"
#include "select/ranking.h"

namespace qm {

inline Result<std::vector<LargeFile>> scan_device(std::unique_ptr<Device> device,
                                                  uint64_t min_bytes = 1) {
  VolumeReader reader(std::move(device));
  Result<NtfsGeometry> geometry = read_boot_geometry(reader);
  if (!geometry) return std::unexpected(geometry.error());
  Result<MftMap> map = map_mft(reader, *geometry);
  if (!map) return std::unexpected(map.error());
  if (map->record_count < kMinRecordCount) return std::vector<LargeFile>{};
  Result<FileTable> table = build_file_table(reader, *geometry, *map);
  if (!table) return std::unexpected(table.error());
  Result<std::vector<LargeFile>> files =
      largest_files(*table, "E:\\", min_bytes, 0, true, {"E:\\Data\\x"});
  if (!files) return std::unexpected(files.error());
  for (const LargeFile& file : *files) (void)format_report_line(file);
  return files;
}

// The same volume indexed whole and written as the export (into memory);
// returns the export's bytes.
inline Result<size_t> export_device(std::unique_ptr<Device> device) {
  VolumeReader reader(std::move(device));
  Result<NtfsGeometry> geometry = read_boot_geometry(reader);
  if (!geometry) return std::unexpected(geometry.error());
  Result<MftMap> map = map_mft(reader, *geometry);
  if (!map) return std::unexpected(map.error());
  if (map->record_count < kMinRecordCount) return 0;
  Result<VolumeIndex> index = build_volume_index(reader, *geometry, *map);
  if (!index) return std::unexpected(index.error());
  StringOutput out;
  const NcduExportSettings settings{"E:\\", {"E:\\Data\\x"}, "0", 0};
  if (Status written = write_ncdu_export(*index, settings, out); !written) {
    return std::unexpected(written.error());
  }
  return out.text.size();
}

}  // namespace qm
