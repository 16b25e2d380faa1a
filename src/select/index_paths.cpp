/*
 * Picks one preferred link for each record, then builds paths by climbing from a link through the
 * preferred links of the folders above it. The constructor makes the choice once; path_of starts
 * from that choice, while path_of_link starts from whichever link the caller names. A chain that
 * does not reach the root yields no path.
 */
#include "select/index_paths.h"

#include "base/ascii.h"
#include "ntfs/record.h"

namespace qm {

namespace {

bool ends_in_separator(std::string_view text) {
  return !text.empty() && is_separator(text.back());
}

}  // namespace

IndexPaths::IndexPaths(const VolumeIndex& index)
    : index_(index) {
  preferred_.resize(static_cast<size_t>(index.size()));
  const uint64_t links = index.link_count();
  for (uint64_t i = 0; i < links; ++i) {
    const VolumeLink& link = index.link(i);
    // Slots hold the link index plus one: link 0 is stored as 1, and a zero slot wraps to
    // 0xFFFFFFFF.
    uint32_t& held = preferred_[static_cast<size_t>(link.record)];
    const uint32_t chosen = held - 1;
    // The comparison is strict, so among links of equal priority the first in index order stays.
    if (chosen == kNoLink ||
        name_priority(static_cast<uint8_t>(link.name_namespace)) >
            name_priority(static_cast<uint8_t>(index.link(chosen).name_namespace))) {
      held = static_cast<uint32_t>(i) + 1;
    }
  }
}

std::optional<std::string> IndexPaths::path_of(std::string_view root_prefix,
                                               uint64_t record) const {
  if (record == kRootRecord) return std::string(root_prefix);
  const uint32_t link = preferred_link(record);
  if (link == kNoLink) return std::nullopt;
  return path_of_link(root_prefix, link);
}

std::optional<std::string> IndexPaths::path_of_link(std::string_view root_prefix,
                                                    uint32_t first) const {
  // The names from the bottom up; more steps than records can only be a cycle.
  std::vector<std::string_view> names;
  uint32_t link = first;
  const uint64_t most_steps = index_.size();
  while (true) {
    // With 3 records, a fourth name gathered ends the climb.
    if (link == kNoLink || names.size() > most_steps) return std::nullopt;
    const VolumeLink& current = index_.link(link);
    const std::string_view name = index_.name(current);
    if (name.empty()) return std::nullopt;
    names.push_back(name);
    const uint64_t parent = current.parent;
    if (parent == kRootRecord) break;
    // The range test must come first, as it guards the lookup of the parent's entry.
    if (parent >= index_.size() || !index_.entry(parent).present) return std::nullopt;
    link = preferred_link(parent);
  }
  std::string path(root_prefix);
  std::string_view above = root_prefix;
  for (size_t i = names.size(); i-- > 0;) {
    if (!ends_in_separator(above)) path.push_back('\\');
    path += names[i];
    above = names[i];
  }
  return path;
}

}  // namespace qm
