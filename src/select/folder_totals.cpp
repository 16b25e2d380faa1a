#include "select/folder_totals.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/checked_math.h"
#include "ntfs/record.h"
#include "select/detailed_rows.h"
#include "select/drop_rules.h"
#include "select/path_key.h"

namespace qm {

namespace {

// One folder's place in the walk and its totals.
struct Folder {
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
};

class FolderTotals {
 public:
  FolderTotals(const VolumeIndex& index, const IndexPaths& paths,
               const DetailedSettings& settings)
      : index_(index), paths_(paths), settings_(settings),
        slot_(static_cast<size_t>(index.size()), kNoSlot) {
    for (uint64_t r = 0; r < index.size(); ++r) {
      const VolumeEntry& entry = index.entry(r);
      if (entry.present && entry.is_directory) {
        slot_[static_cast<size_t>(r)] = static_cast<uint32_t>(folders_.size());
        folders_.push_back(Folder{.record = r});
      }
    }
    for (const std::string& exclude : settings.excludes) {
      const std::string key = path_key(exclude);
      const size_t cut = key.find_last_of('\\');
      excluded_names_.insert(cut == std::string::npos ? key : key.substr(cut + 1));
    }
    for (Folder& folder : folders_) folder.parent = parent_slot(folder.record);
    for (uint32_t f = 0; f < folders_.size(); ++f) place(f);
  }

  void add_files() {
    // Files with one name are added link by link; the names of files with
    // several are gathered and added file by file, so that a file counts
    // once in each folder above any of its names.
    std::vector<std::pair<uint64_t, uint32_t>> shared;
    for (uint64_t i = 0; i < index_.link_count(); ++i) {
      const VolumeLink& link = index_.link(i);
      const VolumeEntry& entry = index_.entry(link.record);
      if (!accepted(link.record)) continue;
      if (entry.nlink > 1) {
        shared.push_back({link.record, static_cast<uint32_t>(i)});
      } else {
        add_link(static_cast<uint32_t>(i));
      }
    }
    std::sort(shared.begin(), shared.end());
    for (const auto& [record, link] : shared) add_link(link);
  }

  std::vector<ReportRow> rows() const {
    std::vector<RankedRecord> ranked;
    for (const Folder& folder : folders_) {
      if (folder.level >= Folder::kUnreachable || folder.excluded) continue;
      if (settings_.depth && folder.level > *settings_.depth) continue;
      if (index_.entry(folder.record).is_reparse) continue;
      const uint64_t rank = settings_.on_disk ? folder.on_disk : folder.size;
      if (rank >= settings_.min_bytes) ranked.push_back({folder.record, rank});
    }
    return ranked_rows(ranked, paths_, settings_, [&](uint64_t record, ReportRow& row) {
      const Folder& folder = folders_[slot_[static_cast<size_t>(record)]];
      row.size = folder.size;
      row.on_disk = folder.on_disk;
      row.files = folder.files;
    });
  }

 private:
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

  uint32_t slot_of(uint64_t record) const {
    return record < slot_.size() ? slot_[static_cast<size_t>(record)] : kNoSlot;
  }

  // The folder that holds `record` through its preferred name, or kNoSlot.
  uint32_t parent_slot(uint64_t record) const {
    const uint32_t link = paths_.preferred_link(record);
    if (link == IndexPaths::kNoLink) return kNoSlot;
    return slot_of(index_.link(link).parent);
  }

  bool path_excluded(const std::optional<std::string>& path) const {
    return path && is_excluded(*path, settings_.excludes);
  }

  // Gives folder `f` and the folders above it their level and exclusion,
  // walking up to the first folder already placed.
  void place(uint32_t f) {
    std::vector<uint32_t> chain;
    uint32_t current = f;
    uint32_t top_level = Folder::kUnreachable;
    bool top_excluded = false;
    while (true) {
      Folder& folder = folders_[current];
      if (folder.level == Folder::kOnStack) break;  // a cycle
      if (folder.level != Folder::kUnknown) {
        top_level = folder.level;
        top_excluded = folder.excluded;
        break;
      }
      if (folder.record == kRootRecord) {
        folder.level = 0;
        folder.excluded =
            !settings_.excludes.empty() && is_excluded(settings_.root_prefix, settings_.excludes);
        top_level = 0;
        top_excluded = folder.excluded;
        break;
      }
      folder.level = Folder::kOnStack;
      chain.push_back(current);
      if (folder.parent == kNoSlot) break;
      current = folder.parent;
    }
    for (size_t i = chain.size(); i-- > 0;) {
      Folder& folder = folders_[chain[i]];
      if (top_level >= Folder::kUnreachable) {
        folder.level = Folder::kUnreachable;
        continue;
      }
      folder.level = ++top_level;
      folder.excluded = top_excluded ||
                        (!settings_.excludes.empty() &&
                         path_excluded(paths_.path_of(settings_.root_prefix, folder.record)));
      top_excluded = folder.excluded;
    }
  }

  bool accepted(uint64_t record) const {
    return passes_filter(index_, paths_, record, settings_);
  }

  void add_link(uint32_t link_index) {
    const VolumeLink& link = index_.link(link_index);
    uint32_t f = slot_of(link.parent);
    if (f == kNoSlot) return;
    if (folders_[f].level >= Folder::kUnreachable || folders_[f].excluded) return;
    if (!excluded_names_.empty() &&
        excluded_names_.contains(path_key(index_.name(link))) &&
        path_excluded(paths_.path_of_link(settings_.root_prefix, link_index))) {
      return;
    }
    const VolumeEntry& entry = index_.entry(link.record);
    const uint64_t stamp = link.record + 1;
    // A placed, reachable folder's chain ends at the root without a cycle.
    while (f != kNoSlot) {
      Folder& folder = folders_[f];
      if (folder.stamp == stamp) break;  // the file's other name counted it here and above
      folder.stamp = stamp;
      folder.size = saturating_add(folder.size, entry.asize);
      folder.on_disk = saturating_add(folder.on_disk, entry.dsize);
      ++folder.files;
      if (folder.record == kRootRecord) break;
      f = folder.parent;
    }
  }

  const VolumeIndex& index_;
  const IndexPaths& paths_;
  const DetailedSettings& settings_;
  std::vector<uint32_t> slot_;
  std::vector<Folder> folders_;
  std::unordered_set<std::string> excluded_names_;  // last elements of the excludes, as keys
};

}  // namespace

std::vector<ReportRow> select_folder_rows(const VolumeIndex& index, const IndexPaths& paths,
                                          const DetailedSettings& settings) {
  FolderTotals totals(index, paths, settings);
  totals.add_files();
  return totals.rows();
}

}  // namespace qm
