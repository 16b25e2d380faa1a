#include "select/path_builder.h"

#include <algorithm>

#include "ntfs/record.h"

namespace qm {

namespace {

bool ends_in_separator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

}  // namespace

std::optional<std::string> build_path(const FileTable& table, std::string_view root_prefix,
                                      uint64_t record) {
  const uint64_t count = table.size();
  // A walk visits present entries only, and every one lies below
  // stored_count(): more steps than that can only be a cycle, however many
  // entries a damaged $MFT size claims.
  const uint64_t most_steps = std::min(count, table.stored_count());
  // First walk, from the file up: check the chain and measure the path. A
  // name is joined with a "\" unless the text before it (its parent's name,
  // or the root prefix for the top name) already ends in a separator; names
  // carrying separators or a colon are joined as plain text.
  size_t length = root_prefix.size();
  uint64_t steps = 0;
  uint64_t current = record;
  std::string_view below;  // the name one step further down the chain
  while (current != kRootRecord) {
    if (++steps > most_steps) return std::nullopt;
    if (current >= count) return std::nullopt;
    const FileTableEntry& entry = table.at(current);
    if (!entry.present) return std::nullopt;
    const std::string_view name = table.name(entry);
    if (name.empty()) return std::nullopt;
    length += name.size();
    if (!below.empty() && !ends_in_separator(name)) ++length;
    below = name;
    current = entry.parent;
  }
  if (!below.empty() && !ends_in_separator(root_prefix)) ++length;

  // Second walk over the same, now known good, chain: the names go in from
  // the end of the path backwards, so the only allocation is the path itself.
  std::string path(length, '\0');
  size_t end = length;
  current = record;
  while (current != kRootRecord) {
    const FileTableEntry& entry = table.at(current);
    const std::string_view name = table.name(entry);
    end -= name.size();
    name.copy(path.data() + end, name.size());
    current = entry.parent;
    const std::string_view above =
        current == kRootRecord ? root_prefix : table.name(table.at(current));
    if (!ends_in_separator(above)) path[--end] = '\\';
  }
  root_prefix.copy(path.data(), root_prefix.size());
  return path;
}

}  // namespace qm
