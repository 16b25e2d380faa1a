// One line of the detailed report: a file, or a folder with the total of the
// files beneath it. `size` is the length of the unnamed data stream (for a
// folder the total of its files' lengths), `on_disk` the bytes allocated on
// disk (the total, for a folder), `modified` the last modification in
// seconds since 1601 (base/file_time.h; files only, when `has_modified`), `files` the number of files a
// folder total counts (0 for a file). `rank` is the size that is ranked,
// thresholded and totalled: `on_disk` with --on-disk, else `size`. Detailed
// scans return lists of these; the driver merges, orders and writes them.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

struct ReportRow {
  std::string path;  // UTF-8, begins with the root prefix such as C:\ .
  uint64_t size = 0;
  uint64_t on_disk = 0;
  uint64_t modified = 0;
  uint64_t files = 0;
  uint64_t rank = 0;
  bool has_modified = false;
  bool operator==(const ReportRow&) const = default;
};

}  // namespace qm
