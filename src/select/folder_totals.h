// Folder totals over a volume index: for every folder, the sum of the files
// that pass the detailed report's filter and have a name beneath it, at any
// depth, whose extension passes, system files included. A file with several names inside one folder
// counts there once. A name inside an excluded folder (or a file whose own
// path is excluded) counts nowhere. Each folder gets its level below the
// root (0) through its preferred name; a folder whose chain does not reach
// the root (a broken chain, a cycle) is unreachable and holds nothing.
//
// add_files tells a visitor of every name it counts, with the folder the
// name lies in and whether the file was new to the root's total: what the
// types table and the page build on, so that their sums are the root's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ntfs/paged_vector.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"
#include "select/index_paths.h"

namespace qm {

// Whether a file, whatever its names, passes the filter's tests of the file
// itself: present, no folder and no symbolic link or junction, its time
// within what the settings ask.
bool entry_passes(const VolumeEntry& entry, const DetailedSettings& settings);

// Whether a name passes the filter on names: its extension is one asked for.
bool name_passes(std::string_view name, const DetailedSettings& settings);

// A file row's filter: the file, and the extension of the name it is
// reported under (its preferred name). Folder totals judge each name.
bool passes_filter(const VolumeIndex& index, const IndexPaths& paths, uint64_t record,
                   const DetailedSettings& settings);

struct FolderTotal {
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  static constexpr uint32_t kOnStack = 0xFFFFFFFE;
  static constexpr uint32_t kUnreachable = 0xFFFFFFFD;
  uint64_t record = 0;
  uint64_t size = 0;
  uint64_t on_disk = 0;
  uint64_t files = 0;
  uint64_t stamp = 0;  // 1 + the record of the last file added
  uint32_t parent = kUnknown;  // the slot of the folder above, through the preferred name
  uint32_t level = kUnknown;
  bool excluded = false;

  // Reachable from the root and not excluded: a folder that holds files.
  bool counted() const { return level < kUnreachable && !excluded; }
};

class FolderTotals {
 public:
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

  // A counted name: the link's index, the slot of its folder, and whether the
  // root's total took the file with this name (once per file).
  using Visitor = std::function<void(uint32_t link, uint32_t folder, bool new_in_root)>;

  // Places every folder; `index`, `paths` and `settings` must outlive this.
  FolderTotals(const VolumeIndex& index, const IndexPaths& paths,
               const DetailedSettings& settings);

  // Adds every accepted file to the folders above its names.
  void add_files(const Visitor& visit = {});

  const std::vector<FolderTotal>& folders() const { return folders_; }
  uint32_t slot_of(uint64_t record) const {
    // Held one more than the slot, so that a fresh (zero) one is kNoSlot.
    return record < slot_.size() ? slot_[static_cast<size_t>(record)] - 1 : kNoSlot;
  }
  // The folder that holds `record` through its preferred name, or kNoSlot.
  uint32_t parent_slot(uint64_t record) const;

 private:
  // A folder's sums of files.
  struct Sums {
    uint64_t size = 0;
    uint64_t on_disk = 0;
    uint64_t files = 0;
  };

  bool path_excluded(const std::optional<std::string>& path) const;
  void place(uint32_t f);
  uint32_t counted_folder_of(uint32_t link_index) const;
  void add_link(uint32_t link_index, const Visitor& visit);
  void carry_up(std::vector<Sums>& own);

  const VolumeIndex& index_;
  const IndexPaths& paths_;
  const DetailedSettings& settings_;
  // One more than each folder record's slot, 0 for any other record: zeroed
  // pages (ntfs/paged_vector.h), written only where a folder is.
  PagedVector<uint32_t> slot_;
  std::vector<FolderTotal> folders_;
  std::unordered_set<std::string> excluded_names_;  // last elements of the excludes, as keys
};

}  // namespace qm
