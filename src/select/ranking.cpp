#include "select/ranking.h"

#include <algorithm>
#include <cstddef>

#include "base/allocation.h"
#include "select/drop_rules.h"
#include "select/duplicate_set.h"
#include "select/path_builder.h"
#include "select/path_key.h"

namespace qm {
namespace {

// How far ahead of the candidate being visited its successors' entries and
// names are fetched.
constexpr size_t kEntryAhead = 16;
constexpr size_t kNameAhead = 8;

}  // namespace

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
  // Largest first, equal sizes by record number. Record numbers are unique,
  // so this is the order a stable sort by size alone gives (candidates were
  // gathered by record number), without the stable sort's buffer.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.size != b.size ? a.size > b.size : a.record < b.record;
  });
  return candidates;
}

std::vector<LargeFile> select_files(const FileTable& table, std::string_view root_prefix,
                                    const std::vector<Candidate>& candidates, uint64_t limit,
                                    bool skip_optional, const std::vector<std::string>& excludes) {
  // The list and the duplicate set are sized once, for every candidate that
  // can be accepted.
  const uint64_t most = limit > 0 ? std::min<uint64_t>(limit, candidates.size()) : candidates.size();
  std::vector<LargeFile> accepted;
  accepted.reserve(static_cast<size_t>(most));
  DuplicateSet seen(most);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    if (limit > 0 && accepted.size() >= limit) break;
    // Candidates come in size order, so their entries and names lie all over
    // the table: fetch the entry some candidates ahead, and the name of one
    // whose entry was fetched before, while this one's path is built.
    if (i + kEntryAhead < candidates.size()) {
      __builtin_prefetch(&table.at(candidates[i + kEntryAhead].record));
    }
    if (i + kNameAhead < candidates.size()) {
      __builtin_prefetch(table.name(candidates[i + kNameAhead].record).data());
    }
    std::optional<std::string> path = build_path(table, root_prefix, candidate.record);
    if (!path) continue;
    // The duplicate test comes last; its slot is fetched while the rules run.
    const uint64_t hash = DuplicateSet::key_hash(*path);
    seen.prefetch(hash);
    if (is_system_location(*path, root_prefix)) continue;
    if (is_skipped_file(*path, skip_optional)) continue;
    if (is_excluded(*path, excludes)) continue;
    if (!seen.add(*path, hash, accepted)) continue;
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

void sort_by_rank(std::vector<LargeFile>& files) {
  const size_t count = files.size();
  if (count < 2) return;

  // The order by size alone, equal sizes in list order. A single scan's list
  // is in that order already.
  struct Place {
    uint64_t size;
    size_t index;
  };
  std::vector<Place> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = Place{files[i].size, i};
  auto by_size = [](const Place& a, const Place& b) {
    return a.size != b.size ? a.size > b.size : a.index < b.index;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_size)) {
    std::sort(order.begin(), order.end(), by_size);
  }

  // Files of equal size go by key. Each run of equal sizes folds its keys
  // once, into one buffer reused from run to run, and sorts by those.
  std::string keys;
  std::vector<size_t> key_start;
  std::vector<size_t> by_key;
  std::vector<Place> run;
  for (size_t first = 0; first < count;) {
    size_t last = first + 1;
    while (last < count && order[last].size == order[first].size) ++last;
    const size_t length = last - first;
    if (length > 1) {
      keys.clear();
      key_start.clear();
      for (size_t i = first; i < last; ++i) {
        key_start.push_back(keys.size());
        append_path_key(keys, files[order[i].index].path);
      }
      key_start.push_back(keys.size());
      auto key_of = [&](size_t at) {
        return std::string_view(keys).substr(key_start[at], key_start[at + 1] - key_start[at]);
      };
      by_key.resize(length);
      for (size_t i = 0; i < length; ++i) by_key[i] = i;
      // Within a run the places are in list order, so ties on the key keep it.
      std::sort(by_key.begin(), by_key.end(), [&](size_t a, size_t b) {
        // string_view compares bytes as unsigned char, shorter prefix
        // first: the key order, in one pass.
        const int by_bytes = key_of(a).compare(key_of(b));
        return by_bytes != 0 ? by_bytes < 0 : a < b;
      });
      run.assign(order.begin() + static_cast<ptrdiff_t>(first),
                 order.begin() + static_cast<ptrdiff_t>(last));
      for (size_t i = 0; i < length; ++i) order[first + i] = run[by_key[i]];
    }
    first = last;
  }

  // Moves every file to its place, cycle by cycle: no file is copied and no
  // second list is made. A place whose index is its own is done.
  for (size_t start = 0; start < count; ++start) {
    if (order[start].index == start) continue;
    LargeFile held = std::move(files[start]);
    size_t at = start;
    while (true) {
      const size_t from = order[at].index;
      order[at].index = at;
      if (from == start) {
        files[at] = std::move(held);
        break;
      }
      files[at] = std::move(files[from]);
      at = from;
    }
  }
}

}  // namespace qm
