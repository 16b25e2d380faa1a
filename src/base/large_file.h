// One reported file: its full path under the scan's root prefix and the size
// of its unnamed data stream. Scans return lists of these; the driver merges,
// orders and writes them.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

struct LargeFile {
  std::string path;  // UTF-8, begins with the root prefix such as C:\ .
  uint64_t size = 0;
  bool operator==(const LargeFile&) const = default;
};

}  // namespace qm
