// What the files and the folders of the detailed report share on their way
// to rows: the filter a file must pass (present, no folder, no symbolic link
// or junction, its time and the extension of its preferred name as the
// settings ask), the test a path must pass to be listed (the drop rules, the
// excludes, no duplicate), and the ranking of records into rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/report_row.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"
#include "select/index_paths.h"
#include "select/path_key.h"

namespace qm {

struct RankedRecord {
  uint64_t record = 0;
  uint64_t rank = 0;
};

// Sorts by rank, highest first, equal ranks by record.
void sort_ranked(std::vector<RankedRecord>& ranked);

// Whether `record` passes the settings' file filter.
bool passes_filter(const VolumeIndex& index, const IndexPaths& paths, uint64_t record,
                   const DetailedSettings& settings);

// Whether a path survives the drop rules and is new to `seen`.
bool listed(const std::string& path, const DetailedSettings& settings,
            std::unordered_set<PathKey>& seen);

// `ranked` sorted, highest first, as rows: those with a path that is listed,
// at most settings.limit of them (0: no limit). `fill(record, row)` gives a
// row its numbers beyond its path and rank.
template <typename Fill>
std::vector<ReportRow> ranked_rows(std::vector<RankedRecord>& ranked, const IndexPaths& paths,
                                   const DetailedSettings& settings, Fill&& fill) {
  sort_ranked(ranked);
  std::vector<ReportRow> rows;
  std::unordered_set<PathKey> seen;
  for (const RankedRecord& candidate : ranked) {
    if (settings.limit > 0 && rows.size() >= settings.limit) break;
    std::optional<std::string> path = paths.path_of(settings.root_prefix, candidate.record);
    if (!path || !listed(*path, settings, seen)) continue;
    ReportRow row;
    row.path = std::move(*path);
    fill(candidate.record, row);
    row.rank = candidate.rank;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qm
