#include "select/ranking.h"

#include <algorithm>
#include <unordered_set>

#include "base/allocation.h"
#include "select/drop_rules.h"
#include "select/path_builder.h"
#include "select/path_key.h"

namespace qm {
namespace {

// The byte a path character becomes in its key.
unsigned char key_byte(char c) {
  if (c == '/') return '\\';
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  return static_cast<unsigned char>(c);
}

// Length of the key of `path`: the text without its trailing separators.
size_t key_length(std::string_view path) {
  size_t length = path.size();
  while (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
  return length;
}

// key_less(path_key(a), path_key(b)) without building either key; the merged
// list of all roots is sorted with this, so it must not allocate.
bool path_key_less(std::string_view a, std::string_view b) {
  const size_t length_a = key_length(a);
  const size_t length_b = key_length(b);
  const size_t common = std::min(length_a, length_b);
  for (size_t i = 0; i < common; ++i) {
    const unsigned char byte_a = key_byte(a[i]);
    const unsigned char byte_b = key_byte(b[i]);
    if (byte_a != byte_b) return byte_a < byte_b;
  }
  return length_a < length_b;
}

}  // namespace

std::vector<Candidate> gather_candidates(const FileTable& table, uint64_t min_bytes) {
  // Entries outside the allocated pages are fresh, hence not present: only
  // the stored entries are walked, and only their fixed-size fields are read.
  const uint64_t end = table.size();
  std::vector<Candidate> candidates;
  table.for_each_stored([&](uint64_t record, const FileTableEntry& entry) {
    if (record < end && entry.present && !entry.is_directory && !entry.is_reparse &&
        entry.file_size >= min_bytes) {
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
    if (limit > 0 && accepted.size() >= limit) break;
    std::optional<std::string> path = build_path(table, root_prefix, candidate.record);
    if (!path) continue;
    if (is_system_location(*path, root_prefix)) continue;
    if (is_skipped_file(*path, skip_optional)) continue;
    if (is_excluded(*path, excludes)) continue;
    if (!seen.insert(path_key(*path)).second) continue;
    accepted.push_back(LargeFile{std::move(*path), candidate.size});
  }
  return accepted;
}

Result<std::vector<LargeFile>> largest_files(const FileTable& table, std::string_view root_prefix,
                                             uint64_t min_bytes, uint64_t limit,
                                             bool skip_optional,
                                             const std::vector<std::string>& excludes) {
  return guard_allocation(
      "out of memory selecting the largest files", [&]() -> Result<std::vector<LargeFile>> {
        const std::vector<Candidate> candidates = gather_candidates(table, min_bytes);
        return select_files(table, root_prefix, candidates, limit, skip_optional, excludes);
      });
}

bool ranks_before(const LargeFile& a, const LargeFile& b) {
  if (a.size != b.size) return a.size > b.size;
  return path_key_less(a.path, b.path);
}

}  // namespace qm
