#include "select/path_builder.h"

#include <algorithm>
#include <vector>

#include "ntfs/record.h"

namespace qm {

std::optional<std::string> build_path(const FileTable& table, std::string_view root_prefix,
                                      uint64_t record) {
  const uint64_t count = table.size();
  // A walk visits present entries only, and every one lies below
  // stored_count(): more steps than that can only be a cycle, however many
  // entries a damaged $MFT size claims.
  const uint64_t most_steps = std::min(count, table.stored_count());
  // Names are views into the table's arena; the only copy is the final path.
  std::vector<std::string_view> names;
  uint64_t steps = 0;
  uint64_t current = record;
  while (current != kRootRecord) {
    if (++steps > most_steps) return std::nullopt;
    if (current >= count) return std::nullopt;
    const FileTableEntry& entry = table.at(current);
    if (!entry.present) return std::nullopt;
    const std::string_view name = table.name(entry);
    if (name.empty()) return std::nullopt;
    names.push_back(name);
    current = entry.parent;
  }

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
