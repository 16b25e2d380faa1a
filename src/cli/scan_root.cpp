#include "cli/scan_root.h"

#include "cli/scan_volume.h"
#include "ntfs/drive_root.h"
#include "ntfs/volume_reader.h"
#include "platform/device.h"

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

// Everything the scan creates (the reader with its window and handle here, the
// table and the candidates in scan_volume) is a local, so it is released on
// every return, after the result or the error has been produced. Memory the
// system refuses ends the scan with an error, as a failed read does.
Result<std::vector<LargeFile>> scan_root(const std::string& root, const ScanOptions& options,
                                         ProgressLine* progress) {
  auto drive = resolve_root(root);
  if (!drive) return std::unexpected(drive.error());
  if (progress) progress->begin(drive->root_prefix);

  auto path = device_path_for(*drive, options);
  if (!path) return std::unexpected(path.error());

  auto reader = VolumeReader::open(*path);
  if (!reader) return std::unexpected(reader.error());

  return scan_volume(*reader, drive->root_prefix, options, progress);
}

}  // namespace qm

namespace qm {

// As scan_root: the reader is released on every return; the index is the
// caller's.
Result<IndexedVolume> index_root(const std::string& root, const ScanOptions& options,
                                 ProgressLine* progress) {
  auto drive = resolve_root(root);
  if (!drive) return std::unexpected(drive.error());
  if (progress) progress->begin(drive->root_prefix);

  auto path = device_path_for(*drive, options);
  if (!path) return std::unexpected(path.error());

  auto reader = VolumeReader::open(*path);
  if (!reader) return std::unexpected(reader.error());

  auto index = read_volume_index(*reader, progress);
  if (!index) return std::unexpected(index.error());
  return IndexedVolume{drive->root_prefix, std::move(*index)};
}

}  // namespace qm
