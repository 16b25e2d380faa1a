// The scan of one open volume, from its boot sector to the selected files:
// the file table is read keeping only the names that paths of files of at
// least `min_bytes` can need, then the candidates are ranked and selected
// under `root_prefix`. scan_root runs it on the volume a root names; the fuzz
// target, the reliability tests and the benchmarks run the same function.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"
#include "ntfs/mft_progress.h"
#include "select/detailed_selection.h"

namespace qm {

class VolumeReader;

// Uses the options' min_bytes, limit, skip_optional and excludes; the first
// failed read ends the scan with that read's error, and memory the system
// refuses with an out-of-memory error. `progress`, when given, hears how the
// read of the $MFT goes.
Result<std::vector<LargeFile>> scan_volume(VolumeReader& reader, std::string_view root_prefix,
                                           const ScanOptions& options,
                                           MftProgressObserver* progress = nullptr);

// The detailed report's files from the same scan, for settings the table
// serves (table_serves): the records whose names the scan keeps (with
// `on_disk`, also those that claim at least `min_bytes` on disk) are also
// decoded for their times and sizes on disk, and the rows are selected by
// select_table_files under the settings' root prefix.
Result<std::vector<ReportRow>> scan_volume_rows(VolumeReader& reader,
                                                const DetailedSettings& settings,
                                                MftProgressObserver* progress = nullptr);

}  // namespace qm
