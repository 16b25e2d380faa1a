#include "select/path_builder.h"

#include <vector>

#include "ntfs/parent_chain.h"

namespace qm {

std::optional<std::string> build_path(const FileTable& table, std::string_view root_prefix,
                                      uint64_t record) {
  // Names are views into the table's arena; the only copy is the final path.
  std::vector<std::string_view> names;
  const bool whole = walk_parent_chain(table, record, [&](uint64_t current) {
    names.push_back(table.name(current));
    return true;
  });
  if (!whole) return std::nullopt;

  size_t length = root_prefix.size();
  for (std::string_view name : names) length += name.size() + 1;
  std::string path;
  path.reserve(length);
  path.append(root_prefix);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // Names carrying separators or a colon are joined as plain text.
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path.push_back('\\');
    path.append(*it);
  }
  return path;
}

}  // namespace qm
