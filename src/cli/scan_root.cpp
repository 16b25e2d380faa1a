#include "cli/scan_root.h"

#include "ntfs/boot_sector.h"
#include "ntfs/drive_root.h"
#include "ntfs/file_table.h"
#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"
#include "platform/device.h"
#include "select/ranking.h"

namespace qm {

namespace {

// The device a scan of `drive` opens: the one mapped with --device, else the
// drive's raw volume where the platform has drive letters.
Result<std::string> device_path_for(const DriveRoot& drive, const ScanOptions& options) {
  if (auto mapped = options.devices.find(drive.letter); mapped != options.devices.end()) {
    return mapped->second;
  }
  if (platform_has_drive_letters()) return drive.volume_path;
  const std::string name = std::string{drive.letter} + ":";
  return fail(ErrorKind::InvalidInput,
              "no device given for drive " + name + " (use --device " + name + "=PATH)");
}

}  // namespace

// Everything the scan creates (the reader with its window and handle, the
// table, the candidates) is a local of this function, so it is released on
// every return, after the result or the error has been produced. Memory the
// system refuses ends the scan with an error, as a failed read does.
Result<std::vector<LargeFile>> scan_root(const std::string& root, const ScanOptions& options) {
  auto drive = resolve_root(root);
  if (!drive) return std::unexpected(drive.error());

  auto path = device_path_for(*drive, options);
  if (!path) return std::unexpected(path.error());

  auto reader = VolumeReader::open(*path);
  if (!reader) return std::unexpected(reader.error());

  auto geometry = read_boot_geometry(*reader);
  if (!geometry) return std::unexpected(geometry.error());

  auto map = map_mft(*reader, *geometry);
  if (!map) return std::unexpected(map.error());
  if (map->record_count < kMinRecordCount) return std::vector<LargeFile>{};

  // Only names that paths of files of at least min_bytes can need are kept.
  auto table = build_file_table(*reader, *geometry, *map, options.min_bytes);
  if (!table) return std::unexpected(table.error());

  return largest_files(*table, drive->root_prefix, options.min_bytes, options.limit,
                       options.skip_optional, options.excludes);
}

}  // namespace qm

namespace qm {

Result<IndexedVolume> index_root(const std::string& root, const ScanOptions& options) {
  auto drive = resolve_root(root);
  if (!drive) return std::unexpected(drive.error());

  auto path = device_path_for(*drive, options);
  if (!path) return std::unexpected(path.error());

  auto reader = VolumeReader::open(*path);
  if (!reader) return std::unexpected(reader.error());

  auto geometry = read_boot_geometry(*reader);
  if (!geometry) return std::unexpected(geometry.error());

  auto map = map_mft(*reader, *geometry);
  if (!map) return std::unexpected(map.error());
  IndexedVolume volume{drive->root_prefix, {}};
  // A table too small to hold the root gives a volume of the root alone.
  if (map->record_count < kMinRecordCount) {
    volume.index.finish();
    return volume;
  }

  auto index = build_volume_index(*reader, *geometry, *map);
  if (!index) return std::unexpected(index.error());
  volume.index = std::move(*index);
  return volume;
}

}  // namespace qm
