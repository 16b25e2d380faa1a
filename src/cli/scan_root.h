// The scan of one root: resolve it, open its volume, read the boot sector and
// the $MFT map, build the file table and select the largest files. Every
// resource of the scan is released when it returns, on success and error.
// With a progress line the scan starts it for the root and tells it how the
// read of the $MFT goes; it never clears it (the driver does, before it
// writes anything). The whole-volume export goes the same way to the $MFT
// map and then builds the volume index, which it hands back.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"

namespace qm {

Result<std::vector<LargeFile>> scan_root(const std::string& root, const ScanOptions& options,
                                         ProgressLine* progress = nullptr);

// The detailed report's files of one root through the report's scan
// (scan_volume_rows), for settings the table serves; the settings' root
// prefix is the root's.
Result<std::vector<ReportRow>> scan_root_rows(const std::string& root, const ScanOptions& options,
                                              DetailedSettings settings,
                                              ProgressLine* progress = nullptr);

// A whole volume for the export: its root prefix and its index.
struct IndexedVolume {
  std::string root_prefix;
  VolumeIndex index;
  VolumeSpace space = {};  // read for --format html alone
  uint64_t serial_number = 0;  // from the boot sector
};

// The same stages up to the $MFT map, then the volume index instead of the
// file table (for folder totals without --ext or --exclude, with the names
// of folders alone). The reader is released when it returns; the index is
// the caller's.
Result<IndexedVolume> index_root(const std::string& root, const ScanOptions& options,
                                 ProgressLine* progress = nullptr);

// With --output: fails when the output file is one of the files the roots
// name to be read (a --device path, or a drive's raw volume where the
// platform has drive letters), before anything is opened; the files those
// lead to (segments, extents, parents) are checked as the scan opens them
// (cli/output_guard.h).
Status check_output_apart(const ScanOptions& options);

// --verify-image: the check of the image mapped to the root's drive with
// --device, before its scan: the line "PATH: image verified (...)" for the
// driver to print, or the mismatch (or the reason there is nothing to
// compare) as the error.
Result<std::string> verify_root(const std::string& root, const ScanOptions& options);

// Whether every root names a drive with a device of its own (no two on the
// same device path): such roots can be read at the same time.
bool roots_on_distinct_devices(const ScanOptions& options);

}  // namespace qm
