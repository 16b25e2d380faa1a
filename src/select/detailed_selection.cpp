/*
 * Picks the rows of the detailed report by one of two routes: from the volume index, for files or
 * folders, or from the file table joined with the collected record facts, for files only. Both
 * filter on cheap properties first, rank the survivors, and build paths in ranking order until the
 * limit is reached. Both run inside an allocation guard that turns refused memory into an error
 * result.
 */
#include "select/detailed_selection.h"

#include <algorithm>
#include <unordered_set>

#include "base/allocation.h"
#include "base/ascii.h"
#include "select/detailed_rows.h"
#include "select/folder_totals.h"
#include "select/index_paths.h"
#include "select/path_builder.h"
#include "select/path_key.h"
#include "select/ranking.h"

namespace qm {

namespace {

std::vector<ReportRow> select_file_rows(const VolumeIndex& index, const IndexPaths& paths,
                                        const DetailedSettings& settings) {
  std::vector<RankedRecord> ranked;
  for (uint64_t r = 0; r < index.size(); ++r) {
    if (!passes_filter(index, paths, r, settings)) continue;
    const VolumeEntry& entry = index.entry(r);
    const uint64_t rank = settings.on_disk ? entry.dsize : entry.asize;
    // The threshold applies to the ranking size and is inclusive. A file of 10 bytes that takes
    // 4096 on disk passes a minimum of 4096 only when ranking by bytes on disk.
    if (rank >= settings.min_bytes) ranked.push_back({r, rank});
  }
  // Both sizes are filled in whichever one ranks. The captured references are sound because
  // ranked_rows calls this before it returns.
  return ranked_rows(ranked, paths, settings, [&](uint64_t record, ReportRow& row) {
    const VolumeEntry& entry = index.entry(record);
    row.size = entry.asize;
    row.on_disk = entry.dsize;
    row.has_modified = entry.has_mtime;
    row.modified = entry.mtime;
  });
}

}  // namespace

std::string extension_of(std::string_view name) {
  // A leading dot counts too: ".profile" gives "profile", unlike in is_skipped_file, which sees no
  // extension there. "a.tar.GZ" gives "gz", and a name ending in a dot gives an empty extension.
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
        // Built inside the guard, so that memory refused here is also reported as an error.
        const IndexPaths paths(index);
        if (!settings.folders) return select_file_rows(index, paths, settings);
        return select_folder_rows(index, paths, settings);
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
            // The range test must come before table.at, since the facts may know a record beyond
            // the table's end.
            if (record >= table.size() || known.on_disk < settings.min_bytes) continue;
            const FileTableEntry& entry = table.at(record);
            if (!entry.present || entry.is_directory || entry.is_reparse) continue;
            // On this route the candidate's size is its bytes on disk; it becomes the row's rank,
            // while the row's size is read from the table further down.
            candidates.push_back({record, known.on_disk});
          }
          std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            // The same order as sort_ranked, and independent of the order in which the facts are
            // walked.
            return a.size != b.size ? a.size > b.size : a.record < b.record;
          });
        } else {
          candidates = gather_candidates(table, settings.min_bytes);
        }
        const bool aged = settings.modified_at_most || settings.modified_at_least;
        std::vector<ReportRow> rows;
        std::unordered_set<PathKey> seen;
        for (const Candidate& candidate : candidates) {
          // The limit counts listed rows, not candidates, so a dropped candidate does not use up a
          // place. Stopping early is right only because the candidates are already ranked.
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
            // Missing facts or a missing time fail a candidate only under an age bound; otherwise
            // it is still listed.
            if (!known || !known->has_modified) continue;
            if (settings.modified_at_most && known->modified > *settings.modified_at_most) continue;
            if (settings.modified_at_least && known->modified < *settings.modified_at_least) {
              continue;
            }
          }
          std::optional<std::string> path =
              build_path(table, settings.root_prefix, candidate.record);
          // Must stay the last test: it records the path as seen, so a candidate failing a later
          // test would block another with the same path.
          if (!path || !listed(*path, settings, seen)) continue;
          ReportRow row;
          row.path = std::move(*path);
          row.size = table.at(candidate.record).file_size;
          row.rank = candidate.size;
          // Without facts, the bytes on disk and the time keep the defaults of ReportRow.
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
  // Rows equal in both rank and path key keep their incoming order.
  std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return path_key_less(a.path, b.path);
  });
}

}  // namespace qm
