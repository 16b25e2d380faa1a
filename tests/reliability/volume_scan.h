// One volume's scan over any device, through the program's own pipeline
// (scan_volume), with a threshold, so that names dropped by the main pass are
// read again where a path needs them; and its whole-volume export, through
// read_volume_index and the export writer. The fuzzer and the reliability tests
// drive it with damaged volumes; the report lines are formatted too, as JSON
// lines and as the text view, so that every byte the scan returns is touched.
// The detailed report goes the export's way to the index and then selects
// files and folder totals.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"
#include "cli/scan_volume.h"
#include "ntfs/volume_reader.h"
#include "platform/device.h"
#include "ntfs/volume_index.h"
#include "platform/console.h"
#include "report/json_report.h"
#include "report/ncdu_export.h"
#include "report/row_report.h"
#include "select/detailed_selection.h"
#include "select/type_totals.h"
#include "report/text_report.h"

namespace qm {

inline Result<std::vector<LargeFile>> scan_device(std::unique_ptr<Device> device,
                                                  uint64_t min_bytes = 1) {
  VolumeReader reader(std::move(device));
  ScanOptions options;
  options.min_bytes = min_bytes;
  options.limit = 0;
  options.skip_optional = true;
  options.excludes = {"E:\\Data\\x"};
  Result<std::vector<LargeFile>> files = scan_volume(reader, "E:\\", options);
  if (files) {
    for (const LargeFile& file : *files) {
      (void)format_report_line(file);
      (void)format_text_line(file);
    }
  }
  return files;
}

// Returns the export's length in bytes; every byte written is touched. With
// `read_ahead` the $MFT is read on a thread of its own, as the program reads
// it with more than one thread (ntfs/chunk_read_ahead.h).
inline Result<size_t> export_device(std::unique_ptr<Device> device, bool read_ahead = false) {
  VolumeReader reader(std::move(device));
  reader.set_read_ahead(read_ahead);
  Result<VolumeIndex> index = read_volume_index(reader);
  if (!index) return std::unexpected(index.error());
  struct CountingOutput : OutputStream {
    Status write(std::string_view text) override {
      for (char c : text) checksum += static_cast<unsigned char>(c);
      bytes += text.size();
      return {};
    }
    size_t bytes = 0;
    size_t checksum = 0;
  } out;
  const NcduExportSettings settings{"E:\\", {"E:\\Data\\x"}, "0", 0, {}};
  if (Status written = write_ncdu_export(*index, settings, out); !written) {
    return std::unexpected(written.error());
  }
  return out.bytes;
}

// The detailed report's files (with an exclusion and an extension list) and
// its folders (with a depth), as CSV lines; returns how many rows it gave.
inline Result<size_t> detail_device(std::unique_ptr<Device> device) {
  VolumeReader reader(std::move(device));
  Result<VolumeIndex> index = read_volume_index(reader);
  if (!index) return std::unexpected(index.error());
  DetailedSettings settings;
  settings.root_prefix = "E:\\";
  settings.excludes = {"E:\\Data\\x"};
  settings.on_disk = true;
  settings.modified_at_least = 1;
  size_t rows = 0;
  for (int pass = 0; pass < 3; ++pass) {
    settings.folders = pass > 0;
    if (pass == 1) settings.extensions = {"bin", "txt"};
    if (pass == 2) settings.depth = 2;
    Result<std::vector<ReportRow>> selected = select_detailed(*index, settings);
    if (!selected) return std::unexpected(selected.error());
    const RowColumns columns{settings.folders, true, true};
    for (const ReportRow& row : *selected) (void)format_row_csv(row, columns);
    rows += selected->size();
  }
  // The space by type of the same files.
  settings.folders = false;
  settings.depth.reset();
  Result<std::vector<TypeTotal>> types = select_types(*index, settings);
  if (!types) return std::unexpected(types.error());
  rank_types(*types, settings.on_disk, 1, 0);
  return rows + types->size();
}

}  // namespace qm
