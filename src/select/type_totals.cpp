/*
 * Adds up a volume's files by extension and orders the groups for a report. select_types runs each
 * file through a TypeTally and returns the groups in ext order; merge_types joins two such lists
 * in one pass. rank_types then filters, sorts by bytes and cuts. Merging depends on ext order, so
 * it has to come before ranking, which gives that order up.
 */
#include "select/type_totals.h"

#include <algorithm>

#include "base/allocation.h"
#include "base/checked_math.h"
#include "select/folder_totals.h"
#include "select/index_paths.h"

namespace qm {

namespace {

void add_numbers(TypeTotal& to, const TypeTotal& from) {
  to.size = saturating_add(to.size, from.size);
  to.on_disk = saturating_add(to.on_disk, from.on_disk);
  to.files = saturating_add(to.files, from.files);
}

}  // namespace

void TypeTally::add(std::string ext, uint64_t size, uint64_t on_disk) {
  // The key is a copy of ext, so ext is still whole when a new group takes it over as its own
  // field.
  auto [at, added] = groups_.try_emplace(ext);
  if (added) at->second.ext = std::move(ext);
  add_numbers(at->second, TypeTotal{{}, size, on_disk, 1});
}

std::vector<TypeTotal> TypeTally::sorted() && {
  std::vector<TypeTotal> types;
  types.reserve(groups_.size());
  for (auto& [ext, group] : groups_) types.push_back(std::move(group));
  std::sort(types.begin(), types.end(),
            [](const TypeTotal& a, const TypeTotal& b) { return a.ext < b.ext; });
  return types;
}

std::string preferred_extension(const VolumeIndex& index, const IndexPaths& paths, uint32_t link) {
  const uint32_t preferred = paths.preferred_link(index.link(link).record);
  return extension_of(index.name(index.link(preferred == IndexPaths::kNoLink ? link : preferred)));
}

void merge_types(std::vector<TypeTotal>& into, const std::vector<TypeTotal>& from) {
  std::vector<TypeTotal> merged;
  merged.reserve(into.size() + from.size());
  size_t i = 0, j = 0;
  // With "a", "c" in `into` and "b", "c" in `from`, this takes a, then b, then one c holding both
  // sums.
  while (i < into.size() || j < from.size()) {
    if (j == from.size() || (i < into.size() && into[i].ext < from[j].ext)) {
      merged.push_back(std::move(into[i++]));
    } else if (i == into.size() || from[j].ext < into[i].ext) {
      merged.push_back(from[j++]);
    } else {
      merged.push_back(std::move(into[i++]));
      add_numbers(merged.back(), from[j++]);
    }
  }
  into = std::move(merged);
}

Result<std::vector<TypeTotal>> select_types(const VolumeIndex& index,
                                            const DetailedSettings& settings) {
  return guard_allocation(
      "out of memory selecting the largest files", [&]() -> Result<std::vector<TypeTotal>> {
        const IndexPaths paths(index);
        FolderTotals totals(index, paths, settings);
        TypeTally tally;
        totals.add_files([&](uint32_t link, uint32_t, bool new_in_root) {
          // A file with several names would otherwise be added to its group once per name.
          if (!new_in_root) return;
          const VolumeEntry& entry = index.entry(index.link(link).record);
          tally.add(preferred_extension(index, paths, link), entry.asize, entry.dsize);
        });
        return std::move(tally).sorted();
      });
}

void rank_types(std::vector<TypeTotal>& types, bool on_disk, uint64_t min_bytes, uint64_t limit) {
  auto rank = [on_disk](const TypeTotal& t) { return on_disk ? t.on_disk : t.size; };
  // The threshold and the ranking use the same number, so a group is never kept for one measure
  // and ordered by the other.
  std::erase_if(types, [&](const TypeTotal& t) { return rank(t) < min_bytes; });
  std::stable_sort(types.begin(), types.end(), [&](const TypeTotal& a, const TypeTotal& b) {
    return rank(a) != rank(b) ? rank(a) > rank(b) : a.ext < b.ext;
  });
  if (limit > 0 && types.size() > limit) types.resize(static_cast<size_t>(limit));
}

}  // namespace qm
