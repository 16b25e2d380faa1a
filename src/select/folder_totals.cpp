#include "select/folder_totals.h"

#include <algorithm>
#include <utility>

#include "base/checked_math.h"
#include "ntfs/record.h"
#include "select/drop_rules.h"
#include "select/path_key.h"

namespace qm {

bool entry_passes(const VolumeEntry& entry, const DetailedSettings& settings) {
  if (!entry.present || entry.is_directory || entry.is_reparse) return false;
  if (settings.modified_at_most || settings.modified_at_least) {
    if (!entry.has_mtime) return false;
    if (settings.modified_at_most && entry.mtime > *settings.modified_at_most) return false;
    if (settings.modified_at_least && entry.mtime < *settings.modified_at_least) return false;
  }
  return true;
}

bool name_passes(std::string_view name, const DetailedSettings& settings) {
  if (settings.extensions.empty()) return true;
  const std::string extension = extension_of(name);
  return std::find(settings.extensions.begin(), settings.extensions.end(), extension) !=
         settings.extensions.end();
}

bool passes_filter(const VolumeIndex& index, const IndexPaths& paths, uint64_t record,
                   const DetailedSettings& settings) {
  if (!entry_passes(index.entry(record), settings)) return false;
  if (settings.extensions.empty()) return true;
  const uint32_t link = paths.preferred_link(record);
  return link != IndexPaths::kNoLink && name_passes(index.name(index.link(link)), settings);
}

FolderTotals::FolderTotals(const VolumeIndex& index, const IndexPaths& paths,
                           const DetailedSettings& settings)
    : index_(index), paths_(paths), settings_(settings),
      slot_() {
  slot_.resize(static_cast<size_t>(index.size()));
  for (uint64_t r = 0; r < index.size(); ++r) {
    const VolumeEntry& entry = index.entry(r);
    if (entry.present && entry.is_directory) {
      slot_[static_cast<size_t>(r)] = static_cast<uint32_t>(folders_.size()) + 1;
      folders_.push_back(FolderTotal{.record = r});
    }
  }
  for (const std::string& exclude : settings.excludes) {
    const std::string key = path_key(exclude);
    const size_t cut = key.find_last_of('\\');
    excluded_names_.insert(cut == std::string::npos ? key : key.substr(cut + 1));
  }
  for (FolderTotal& folder : folders_) folder.parent = parent_slot(folder.record);
  for (uint32_t f = 0; f < folders_.size(); ++f) place(f);
}

void FolderTotals::add_files(const Visitor& visit) {
  // Files with one name are added link by link; the names of files with
  // several are gathered and added file by file, so that a file counts
  // once in each folder above any of its names. The filter on names judges
  // each name: a file counts above the names of it that pass.
  //
  // Without a visitor, a file with one name is added to its own folder
  // alone, and the folders' sums are carried up once, deepest first: every
  // folder above a counted one is counted and lies one level nearer the
  // root, so each total is the one a walk up from every file would give
  // (the sums saturate alike in any order).
  std::vector<std::pair<uint64_t, uint32_t>> shared;
  std::vector<Sums> own(visit ? 0 : folders_.size());
  for (uint64_t i = 0; i < index_.link_count(); ++i) {
    const VolumeLink& link = index_.link(i);
    const VolumeEntry& entry = index_.entry(link.record);
    if (!entry_passes(entry, settings_) || !name_passes(index_.name(link), settings_)) continue;
    if (entry.nlink > 1) {
      shared.push_back({link.record, static_cast<uint32_t>(i)});
    } else if (visit) {
      add_link(static_cast<uint32_t>(i), visit);
    } else {
      const uint32_t f = counted_folder_of(static_cast<uint32_t>(i));
      if (f == kNoSlot) continue;
      own[f].size = saturating_add(own[f].size, entry.asize);
      own[f].on_disk = saturating_add(own[f].on_disk, entry.dsize);
      ++own[f].files;
    }
  }
  if (!visit) carry_up(own);
  std::sort(shared.begin(), shared.end());
  for (const auto& [record, link] : shared) add_link(link, visit);
}

// Adds each folder's own sums to it and to every folder above it.
void FolderTotals::carry_up(std::vector<Sums>& own) {
  std::vector<uint32_t> deepest_first;
  // Every folder a walk up from a file can pass: those reachable from the
  // root (the folders above a counted one are counted themselves).
  for (uint32_t f = 0; f < folders_.size(); ++f) {
    if (folders_[f].level < FolderTotal::kUnreachable) deepest_first.push_back(f);
  }
  std::stable_sort(deepest_first.begin(), deepest_first.end(), [&](uint32_t a, uint32_t b) {
    return folders_[a].level > folders_[b].level;
  });
  for (uint32_t f : deepest_first) {
    FolderTotal& folder = folders_[f];
    folder.size = saturating_add(folder.size, own[f].size);
    folder.on_disk = saturating_add(folder.on_disk, own[f].on_disk);
    folder.files += own[f].files;
    // A walk up stops at the root.
    if (folder.record == kRootRecord || folder.parent == kNoSlot) continue;
    Sums& above = own[folder.parent];
    above.size = saturating_add(above.size, own[f].size);
    above.on_disk = saturating_add(above.on_disk, own[f].on_disk);
    above.files += own[f].files;
  }
}

// The counted folder that takes the link's file, or kNoSlot: none, or the
// name lies under an excluded path.
uint32_t FolderTotals::counted_folder_of(uint32_t link_index) const {
  const VolumeLink& link = index_.link(link_index);
  const uint32_t f = slot_of(link.parent);
  if (f == kNoSlot || !folders_[f].counted()) return kNoSlot;
  if (!excluded_names_.empty() && excluded_names_.contains(path_key(index_.name(link))) &&
      path_excluded(paths_.path_of_link(settings_.root_prefix, link_index))) {
    return kNoSlot;
  }
  return f;
}

uint32_t FolderTotals::parent_slot(uint64_t record) const {
  const uint32_t link = paths_.preferred_link(record);
  if (link == IndexPaths::kNoLink) return kNoSlot;
  return slot_of(index_.link(link).parent);
}

bool FolderTotals::path_excluded(const std::optional<std::string>& path) const {
  return path && is_excluded(*path, settings_.excludes);
}

// Gives folder `f` and the folders above it their level and exclusion,
// walking up to the first folder already placed.
void FolderTotals::place(uint32_t f) {
  std::vector<uint32_t> chain;
  uint32_t current = f;
  uint32_t top_level = FolderTotal::kUnreachable;
  bool top_excluded = false;
  while (true) {
    FolderTotal& folder = folders_[current];
    if (folder.level == FolderTotal::kOnStack) break;  // a cycle
    if (folder.level != FolderTotal::kUnknown) {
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
    folder.level = FolderTotal::kOnStack;
    chain.push_back(current);
    if (folder.parent == kNoSlot) break;
    current = folder.parent;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    FolderTotal& folder = folders_[chain[i]];
    if (top_level >= FolderTotal::kUnreachable) {
      folder.level = FolderTotal::kUnreachable;
      continue;
    }
    folder.level = ++top_level;
    folder.excluded = top_excluded ||
                      (!settings_.excludes.empty() &&
                       path_excluded(paths_.path_of(settings_.root_prefix, folder.record)));
    top_excluded = folder.excluded;
  }
}

void FolderTotals::add_link(uint32_t link_index, const Visitor& visit) {
  const VolumeLink& link = index_.link(link_index);
  const uint32_t first = counted_folder_of(link_index);
  uint32_t f = first;
  if (f == kNoSlot) return;
  const VolumeEntry& entry = index_.entry(link.record);
  const uint64_t stamp = link.record + 1;
  bool new_in_root = false;
  // A placed, reachable folder's chain ends at the root without a cycle.
  while (f != kNoSlot) {
    FolderTotal& folder = folders_[f];
    if (folder.stamp == stamp) break;  // the file's other name counted it here and above
    folder.stamp = stamp;
    folder.size = saturating_add(folder.size, entry.asize);
    folder.on_disk = saturating_add(folder.on_disk, entry.dsize);
    ++folder.files;
    if (folder.record == kRootRecord) {
      new_in_root = true;
      break;
    }
    f = folder.parent;
  }
  if (visit) visit(link_index, first, new_in_root);
}

}  // namespace qm
