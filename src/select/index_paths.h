// Paths of the records of a volume index: every record's preferred link (a
// Win32 long name before a POSIX name before a DOS short name, the first of
// equal ones), and the walk from a record up through the preferred links of
// its folders to the root directory (record 5), joined below the scan's root
// prefix as the report's paths are. A chain that is broken (a record without
// a link, a nameless link, a parent that is not present) or that runs in a
// circle gives no path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/paged_vector.h"
#include "ntfs/volume_index.h"

namespace qm {

class IndexPaths {
 public:
  static constexpr uint32_t kNoLink = 0xFFFFFFFF;

  // Reads the links of `index`, which must outlive this object.
  explicit IndexPaths(const VolumeIndex& index);

  // The index of the preferred link of `record`, or kNoLink.
  uint32_t preferred_link(uint64_t record) const {
    // Held one more than the link, so that a fresh (zero) one is kNoLink.
    return record < preferred_.size() ? preferred_[static_cast<size_t>(record)] - 1 : kNoLink;
  }
  // The path of `record` through its preferred link; the root prefix for the root.
  std::optional<std::string> path_of(std::string_view root_prefix, uint64_t record) const;
  // The path of the name `link` gives its record.
  std::optional<std::string> path_of_link(std::string_view root_prefix, uint32_t link) const;

 private:
  const VolumeIndex& index_;
  // One more than the preferred link of each record, 0 for none: a table of
  // zeroed pages (ntfs/paged_vector.h) that is written only where a record
  // has a name.
  PagedVector<uint32_t> preferred_;
};

}  // namespace qm
