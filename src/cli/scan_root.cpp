#include "cli/scan_root.h"

#include <set>

#include "cli/output_guard.h"
#include "cli/scan_volume.h"
#include "disk/ewf_disk.h"
#include "disk/inflate_pool.h"
#include "disk/named_device.h"
#include "disk/open_disk.h"
#include "ntfs/drive_root.h"
#include "disk/partition_choice.h"
#include "ntfs/volume_reader.h"
#include "platform/device.h"

namespace qm {

namespace {

// The threads a run may use: --threads, else every core up to a bound.
unsigned run_threads(const ScanOptions& options) {
  return options.threads ? *options.threads : default_inflate_threads();
}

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

// The disk of a device named with --device: the file or device itself, or
// the virtual disk of the image it holds, with every file beside it that it
// needs, none of which may be the run's output. Failures of opening the file
// the user named say its path; those of the files an image names beside it
// are the image readers' own.
Result<std::unique_ptr<Device>> open_drive_disk(char letter, const std::string& path,
                                                const ScanOptions& options) {
  const OpenFile open_file = [path](const std::string& file) {
    return file == path ? open_named_device(path) : open_device(file);
  };
  return open_disk(path, guarded_opener(guarded_output(options.output_path), letter, open_file),
                   run_threads(options));
}

// The reader of the drive's device. A device named with --device may be a
// disk image: the reader then reads its virtual disk.
Result<VolumeReader> open_reader(const DriveRoot& drive, const std::string& path,
                                 const ScanOptions& options) {
  if (!options.devices.contains(drive.letter)) {
    const GuardedOutput output = guarded_output(options.output_path);
    if (Status apart = check_not_output(output, path, drive.letter); !apart) {
      return std::unexpected(apart.error());
    }
    return VolumeReader::open(path);
  }
  auto disk = open_drive_disk(drive.letter, path, options);
  if (!disk) return std::unexpected(disk.error());
  return VolumeReader(std::move(*disk));
}

// Opens the drive's device. A device named with --device, or one the user
// picked a partition of, may be a whole disk: its partition table decides
// which stretch of it the reader covers from here on.
Result<VolumeReader> open_volume(const DriveRoot& drive, const ScanOptions& options) {
  auto path = device_path_for(drive, options);
  if (!path) return std::unexpected(path.error());

  auto reader = open_reader(drive, *path, options);
  if (!reader) return std::unexpected(reader.error());

  const auto partition = options.partitions.find(drive.letter);
  if (!options.devices.contains(drive.letter) && partition == options.partitions.end()) {
    return reader;
  }
  PartitionRequest request{*path, drive.letter, std::nullopt};
  if (partition != options.partitions.end()) request.number = partition->second;
  auto extent = locate_volume(*reader, request);
  if (!extent) return std::unexpected(extent.error());
  if (!extent->length) return reader;
  return std::move(*reader).narrowed_to(extent->offset, *extent->length);
}

// The first stages of every root: the drive root checked, the progress line
// told which root is read, and its volume opened.
struct OpenedRoot {
  DriveRoot drive;
  VolumeReader reader;
};

Result<OpenedRoot> open_root(const std::string& root, const ScanOptions& options,
                             ProgressLine* progress) {
  auto drive = resolve_root(root);
  if (!drive) return std::unexpected(drive.error());
  if (progress) progress->begin(drive->root_prefix);

  auto reader = open_volume(*drive, options);
  if (!reader) return std::unexpected(reader.error());
  reader->set_read_ahead(run_threads(options) > 1);
  return OpenedRoot{std::move(*drive), std::move(*reader)};
}

}  // namespace

// Everything the scan creates (the reader with its window and handle here, the
// table and the candidates in scan_volume) is a local, so it is released on
// every return, after the result or the error has been produced. Memory the
// system refuses ends the scan with an error, as a failed read does.
Result<std::vector<LargeFile>> scan_root(const std::string& root, const ScanOptions& options,
                                         ProgressLine* progress) {
  if (!options.show_progress) progress = nullptr;
  auto opened = open_root(root, options, progress);
  if (!opened) return std::unexpected(opened.error());
  return scan_volume(opened->reader, opened->drive.root_prefix, options, progress);
}

Result<std::vector<ReportRow>> scan_root_rows(const std::string& root, const ScanOptions& options,
                                              DetailedSettings settings,
                                              ProgressLine* progress) {
  if (!options.show_progress) progress = nullptr;
  auto opened = open_root(root, options, progress);
  if (!opened) return std::unexpected(opened.error());
  settings.root_prefix = opened->drive.root_prefix;
  return scan_volume_rows(opened->reader, settings, progress);
}

// As scan_root: the reader is released on every return; the index is the
// caller's.
Result<IndexedVolume> index_root(const std::string& root, const ScanOptions& options,
                                 ProgressLine* progress) {
  if (!options.show_progress) progress = nullptr;
  auto opened = open_root(root, options, progress);
  if (!opened) return std::unexpected(opened.error());
  // Folder totals need the names of folders alone, unless files are chosen
  // or excluded by name.
  const bool file_names = !options.folders || !options.extensions.empty() ||
                          !options.excludes.empty();
  VolumeSpace space;
  auto index = read_volume_index(opened->reader, progress, file_names,
                                 options.format == OutputFormat::kHtml ? &space : nullptr);
  if (!index) return std::unexpected(index.error());
  // The boot sector read once more (the index read it already): one sector.
  auto geometry = read_boot_geometry(opened->reader);
  if (!geometry) return std::unexpected(geometry.error());
  return IndexedVolume{opened->drive.root_prefix, std::move(*index), space,
                       geometry->serial_number};
}

Status check_output_apart(const ScanOptions& options) {
  if (options.output_path.empty()) return {};
  const GuardedOutput output = guarded_output(options.output_path);
  if (!options.compare_path.empty()) {
    if (Status apart = check_not_output(output, options.compare_path, "--compare"); !apart) {
      return apart;
    }
  }
  for (const auto& [letter, device] : options.devices) {
    if (Status apart = check_not_output(output, device, letter); !apart) return apart;
  }
  for (const std::string& root : options.roots) {
    auto drive = resolve_root(root);
    if (!drive || options.devices.contains(drive->letter)) continue;
    auto path = device_path_for(*drive, options);
    if (!path) continue;
    if (Status apart = check_not_output(output, *path, drive->letter); !apart) return apart;
  }
  return {};
}

bool roots_on_distinct_devices(const ScanOptions& options) {
  std::set<std::string> devices;
  for (const std::string& root : options.roots) {
    auto drive = resolve_root(root);
    if (!drive) return false;
    auto path = device_path_for(*drive, options);
    if (!path || !devices.insert(*path).second) return false;
  }
  return true;
}

Result<std::string> verify_root(const std::string& root, const ScanOptions& options) {
  auto drive = resolve_root(root);
  if (!drive) return std::unexpected(drive.error());
  const auto mapped = options.devices.find(drive->letter);
  if (mapped == options.devices.end()) {
    const std::string name = std::string{drive->letter} + ":";
    return fail(ErrorKind::InvalidInput, "--verify-image needs the image of drive " + name +
                                             " given with --device " + name + "=PATH");
  }
  auto disk = open_drive_disk(drive->letter, mapped->second, options);
  if (!disk) return std::unexpected(disk.error());
  auto verified = verify_ewf_disk(**disk);
  if (!verified) {
    return fail(ErrorKind::InvalidData,
                mapped->second + " keeps no hash of its media to verify");
  }
  return std::move(*verified);
}

}  // namespace qm
