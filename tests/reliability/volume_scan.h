// One volume's scan over any device, through the program's own pipeline
// (scan_volume), with a threshold, so that names dropped by the main pass are
// read again where a path needs them. The fuzzer and the reliability tests
// drive it with damaged volumes; the report lines are formatted too, so that
// every byte the scan returns is touched.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"
#include "cli/scan_volume.h"
#include "ntfs/volume_reader.h"
#include "platform/device.h"
#include "report/json_report.h"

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
    for (const LargeFile& file : *files) (void)format_report_line(file);
  }
  return files;
}

}  // namespace qm
