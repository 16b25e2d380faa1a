/*
 * Picks the largest files of a table in two passes: the first looks at sizes alone and sorts, the
 * second resolves paths in that order and stops once enough are accepted. select_files does not
 * sort, so its result is the largest files only if the candidates arrive in order. ranks_before
 * orders finished files, which carry no record number, by size and path.
 */
#include "select/ranking.h"

#include <algorithm>
#include <unordered_set>

#include "base/allocation.h"
#include "select/drop_rules.h"
#include "select/path_builder.h"
#include "select/path_key.h"

namespace qm {

std::vector<Candidate> gather_candidates(const FileTable& table, uint64_t min_bytes) {
  // Entries outside the allocated pages are fresh, hence not present: only
  // the stored entries are walked, and only their fixed-size fields are read.
  const uint64_t end = table.size();
  std::vector<Candidate> candidates;
  table.for_each_stored([&](uint64_t record, const FileTableEntry& entry) {
    if (record < end && is_reportable_file(entry, min_bytes)) {
      candidates.push_back(Candidate{record, entry.file_size});
    }
  });
  // Candidates were gathered in ascending record order, so a stable sort by
  // size alone leaves equal sizes by record number.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
  return candidates;
}

std::vector<LargeFile> select_files(const FileTable& table, std::string_view root_prefix,
                                    const std::vector<Candidate>& candidates, uint64_t limit,
                                    bool skip_optional, const std::vector<std::string>& excludes) {
  std::vector<LargeFile> accepted;
  std::unordered_set<PathKey> seen;
  for (const Candidate& candidate : candidates) {
    // The limit counts accepted files, not visited ones: with limit 2 and the first candidate
    // dropped, the third is still tried. Testing it here avoids building a path that would not be
    // used.
    if (limit > 0 && accepted.size() >= limit) break;
    std::optional<std::string> path = build_path(table, root_prefix, candidate.record);
    if (!path) continue;
    if (is_system_location(*path, root_prefix)) continue;
    if (is_skipped_file(*path, skip_optional)) continue;
    if (is_excluded(*path, excludes)) continue;
    // Of two paths with one key, such as "C:\A" and "C:/a", the first visited stays, which is
    // never the smaller. Dropped paths do not reach `seen`.
    if (!seen.insert(path_key(*path)).second) continue;
    accepted.push_back(LargeFile{std::move(*path), candidate.size});
  }
  return accepted;
}

Result<std::vector<LargeFile>> largest_files(const FileTable& table, std::string_view root_prefix,
                                             uint64_t min_bytes, uint64_t limit,
                                             bool skip_optional,
                                             const std::vector<std::string>& excludes) {
  // Both passes run inside the lambda so that the guard covers their allocations.
  return guard_allocation(
      "out of memory selecting the largest files", [&]() -> Result<std::vector<LargeFile>> {
        const std::vector<Candidate> candidates = gather_candidates(table, min_bytes);
        return select_files(table, root_prefix, candidates, limit, skip_optional, excludes);
      });
}

// Files with equal sizes and equal keys rank neither way, as a sort's comparison requires.
bool ranks_before(const LargeFile& a, const LargeFile& b) {
  if (a.size != b.size) return a.size > b.size;
  return path_key_less(a.path, b.path);
}

}  // namespace qm
