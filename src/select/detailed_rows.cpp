/*
 * Decides which records may become report rows and in what order. Records are first filtered on
 * their index entry and then sorted by rank; a path is tested last, when it has been built. The
 * set of seen paths belongs to the caller and lasts for one selection.
 */
#include "select/detailed_rows.h"

#include "select/drop_rules.h"

namespace qm {

void sort_ranked(std::vector<RankedRecord>& ranked) {
  std::sort(ranked.begin(), ranked.end(), [](const RankedRecord& a, const RankedRecord& b) {
    // The record number breaks ties, so the result is the same on every run although std::sort is
    // not stable.
    return a.rank != b.rank ? a.rank > b.rank : a.record < b.record;
  });
}

bool passes_filter(const VolumeIndex& index, const IndexPaths& paths, uint64_t record,
                   const DetailedSettings& settings) {
  const VolumeEntry& entry = index.entry(record);
  if (!entry.present || entry.is_directory || entry.is_reparse) return false;
  // Tests whether a bound is present, not its value, so a bound of 0 still applies.
  if (settings.modified_at_most || settings.modified_at_least) {
    if (!entry.has_mtime) return false;
    if (settings.modified_at_most && entry.mtime > *settings.modified_at_most) return false;
    if (settings.modified_at_least && entry.mtime < *settings.modified_at_least) return false;
  }
  if (!settings.extensions.empty()) {
    const uint32_t link = paths.preferred_link(record);
    if (link == IndexPaths::kNoLink) return false;
    const std::string extension = extension_of(index.name(index.link(link)));
    // The comparison is exact, so the settings must hold extensions in lower case and without the
    // dot.
    if (std::find(settings.extensions.begin(), settings.extensions.end(), extension) ==
        settings.extensions.end()) {
      return false;
    }
  }
  return true;
}

// Whether a path survives the drop rules and is new to `seen`.
bool listed(const std::string& path, const DetailedSettings& settings,
            std::unordered_set<PathKey>& seen) {
  if (is_system_location(path, settings.root_prefix)) return false;
  if (is_skipped_file(path, settings.skip_optional)) return false;
  if (is_excluded(path, settings.excludes)) return false;
  // The insertion comes last, so a dropped path is never recorded. Asking twice about one path
  // gives false the second time, so each candidate is tested once, and the higher ranked of two
  // equal paths wins.
  return seen.insert(path_key(path)).second;
}

}  // namespace qm
