#include "select/detailed_selection.h"

#include <algorithm>
#include <unordered_set>

#include "base/allocation.h"
#include "base/ascii.h"
#include "base/checked_math.h"
#include "ntfs/record.h"
#include "select/drop_rules.h"
#include "select/folder_totals.h"
#include "select/index_paths.h"
#include "select/path_builder.h"
#include "select/path_key.h"
#include "select/ranking.h"

namespace qm {

namespace {

struct RankedRecord {
  uint64_t record = 0;
  uint64_t rank = 0;
};

void sort_ranked(std::vector<RankedRecord>& ranked) {
  std::sort(ranked.begin(), ranked.end(), [](const RankedRecord& a, const RankedRecord& b) {
    return a.rank != b.rank ? a.rank > b.rank : a.record < b.record;
  });
}

// Whether a path survives the drop rules.
bool kept_by_rules(const std::string& path, const DetailedSettings& settings) {
  return !is_system_location(path, settings.root_prefix) &&
         !is_skipped_file(path, settings.skip_optional) && !is_excluded(path, settings.excludes);
}

// Whether a path survives the drop rules and is new to `seen`.
bool listed(const std::string& path, const DetailedSettings& settings,
            std::unordered_set<PathKey>& seen) {
  return kept_by_rules(path, settings) && seen.insert(path_key(path)).second;
}

// How rows that reach one path key are told apart: files are the same file
// seen twice, folders are records of their own (two folders whose names
// differ only in case are two folders).
enum class SamePathKey { kDuplicate, kDistinct };

// `ranked` sorted, highest first, as rows: those with a path that is listed,
// at most settings.limit of them (0: no limit). `fill(record, row)` gives a
// row its numbers beyond its path and rank.
template <typename Fill>
std::vector<ReportRow> ranked_rows(std::vector<RankedRecord>& ranked, const IndexPaths& paths,
                                   const DetailedSettings& settings, SamePathKey same_key,
                                   Fill&& fill) {
  sort_ranked(ranked);
  std::vector<ReportRow> rows;
  std::unordered_set<PathKey> seen;
  for (const RankedRecord& candidate : ranked) {
    if (settings.limit > 0 && rows.size() >= settings.limit) break;
    std::optional<std::string> path = paths.path_of(settings.root_prefix, candidate.record);
    if (!path) continue;
    if (same_key == SamePathKey::kDistinct ? !kept_by_rules(*path, settings)
                                           : !listed(*path, settings, seen)) {
      continue;
    }
    ReportRow row;
    row.path = std::move(*path);
    fill(candidate.record, row);
    row.rank = candidate.rank;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ReportRow> select_file_rows(const VolumeIndex& index, const IndexPaths& paths,
                                        const DetailedSettings& settings) {
  std::vector<RankedRecord> ranked;
  for (uint64_t r = 0; r < index.size(); ++r) {
    if (!passes_filter(index, paths, r, settings)) continue;
    const VolumeEntry& entry = index.entry(r);
    const uint64_t rank = settings.on_disk ? entry.dsize : entry.asize;
    if (rank >= settings.min_bytes) ranked.push_back({r, rank});
  }
  auto fill = [&](uint64_t record, ReportRow& row) {
    const VolumeEntry& entry = index.entry(record);
    row.size = entry.asize;
    row.on_disk = entry.dsize;
    row.has_modified = entry.has_mtime;
    row.modified = entry.mtime;
  };
  return ranked_rows(ranked, paths, settings, SamePathKey::kDuplicate, fill);
}

// The folders the settings list, in ranking order.
std::vector<ReportRow> folder_rows(const FolderTotals& totals, const VolumeIndex& index,
                                   const IndexPaths& paths, const DetailedSettings& settings) {
  std::vector<RankedRecord> ranked;
  for (const FolderTotal& folder : totals.folders()) {
    if (!folder.counted()) continue;
    if (settings.depth && folder.level > *settings.depth) continue;
    if (index.entry(folder.record).is_reparse) continue;
    const uint64_t rank = settings.on_disk ? folder.on_disk : folder.size;
    if (rank >= settings.min_bytes) ranked.push_back({folder.record, rank});
  }
  auto fill = [&](uint64_t record, ReportRow& row) {
    const FolderTotal& folder = totals.folders()[totals.slot_of(record)];
    row.size = folder.size;
    row.on_disk = folder.on_disk;
    row.files = folder.files;
  };
  return ranked_rows(ranked, paths, settings, SamePathKey::kDistinct, fill);
}

}  // namespace

std::string extension_of(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  std::string out;
  if (dot == std::string_view::npos) return out;
  for (char c : name.substr(dot + 1)) out.push_back(ascii_lower(c));
  return out;
}

Result<std::vector<ReportRow>> select_detailed(const VolumeIndex& index,
                                               const DetailedSettings& settings) {
  return guard_allocation(
      "out of memory selecting the largest files", [&]() -> Result<std::vector<ReportRow>> {
        const IndexPaths paths(index);
        if (!settings.folders) return select_file_rows(index, paths, settings);
        FolderTotals totals(index, paths, settings);
        totals.add_files();
        return folder_rows(totals, index, paths, settings);
      });
}

Result<std::vector<ReportRow>> select_table_files(const FileTable& table,
                                                  const RecordFactsCollector& facts,
                                                  const DetailedSettings& settings) {
  return guard_allocation(
      "out of memory selecting the largest files", [&]() -> Result<std::vector<ReportRow>> {
        std::vector<Candidate> candidates;
        if (settings.on_disk) {
          for (const auto& [record, known] : facts.bases()) {
            if (record >= table.size() || known.on_disk < settings.min_bytes) continue;
            const FileTableEntry& entry = table.at(record);
            if (!entry.present || entry.is_directory || entry.is_reparse) continue;
            candidates.push_back({record, known.on_disk});
          }
          std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.size != b.size ? a.size > b.size : a.record < b.record;
          });
        } else {
          candidates = gather_candidates(table, settings.min_bytes);
        }
        const bool aged = settings.modified_at_most || settings.modified_at_least;
        std::vector<ReportRow> rows;
        std::unordered_set<PathKey> seen;
        for (const Candidate& candidate : candidates) {
          if (settings.limit > 0 && rows.size() >= settings.limit) break;
          if (!settings.extensions.empty()) {
            const std::string extension = extension_of(table.name(candidate.record));
            if (std::find(settings.extensions.begin(), settings.extensions.end(), extension) ==
                settings.extensions.end()) {
              continue;
            }
          }
          const std::optional<RecordFacts> known = facts.facts_of(candidate.record);
          if (aged) {
            if (!known || !known->has_modified) continue;
            if (settings.modified_at_most && known->modified > *settings.modified_at_most) continue;
            if (settings.modified_at_least && known->modified < *settings.modified_at_least) {
              continue;
            }
          }
          std::optional<std::string> path =
              build_path(table, settings.root_prefix, candidate.record);
          if (!path || !listed(*path, settings, seen)) continue;
          ReportRow row;
          row.path = std::move(*path);
          row.size = table.at(candidate.record).file_size;
          row.rank = candidate.size;
          if (known) {
            row.on_disk = known->on_disk;
            row.modified = known->modified;
            row.has_modified = known->has_modified;
          }
          rows.push_back(std::move(row));
        }
        return rows;
      });
}

void sort_rows_by_rank(std::vector<ReportRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (path_key_less(a.path, b.path)) return true;
    if (path_key_less(b.path, a.path)) return false;
    return a.path < b.path;  // folders whose names differ only in case
  });
}

}  // namespace qm
