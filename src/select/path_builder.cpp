#include "select/path_builder.h"

#include "base/ascii.h"
#include "ntfs/parent_chain.h"

namespace qm {

namespace {

bool ends_in_separator(std::string_view text) {
  return !text.empty() && is_separator(text.back());
}

}  // namespace

std::optional<std::string> build_path(const FileTable& table, std::string_view root_prefix,
                                      uint64_t record) {
  // First walk, from the file up: check the chain and measure the path. A
  // name is joined with a "\" unless the text before it (its parent's name,
  // or the root prefix for the top name) already ends in a separator; names
  // carrying separators or a colon are joined as plain text.
  size_t length = root_prefix.size();
  std::string_view below;  // the name one step further down the chain
  const bool whole = walk_parent_chain(table, record, [&](uint64_t current) {
    const std::string_view name = table.name(current);
    length += name.size();
    if (!below.empty() && !ends_in_separator(name)) ++length;
    below = name;
    return true;
  });
  if (!whole) return std::nullopt;
  if (!below.empty() && !ends_in_separator(root_prefix)) ++length;

  // Second walk over the same chain, now known whole: the names go in from
  // the end of the path backwards, so the only allocation is the path itself.
  std::string path(length, '\0');
  size_t end = length;
  walk_parent_chain(table, record, [&](uint64_t current) {
    const FileTableEntry& entry = table.at(current);
    const std::string_view name = table.name(entry);
    end -= name.size();
    name.copy(path.data() + end, name.size());
    const std::string_view above =
        entry.parent == kRootRecord ? root_prefix : table.name(entry.parent);
    if (!ends_in_separator(above)) path[--end] = '\\';
    return true;
  });
  root_prefix.copy(path.data(), root_prefix.size());
  return path;
}

}  // namespace qm
