#include "disk/parent_search.h"

#include <algorithm>

#include "disk/image_path.h"

namespace qm {

Result<FoundParent> open_parent_by_names(const std::string& child_path,
                                         const std::vector<std::string>& names,
                                         const std::string& description, ImageChain& chain) {
  std::vector<std::string> tried;
  for (std::string name : names) {
    if (name.empty()) continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.starts_with("./")) name.erase(0, 2);
    const std::string path = path_beside(child_path, name);
    if (std::find(tried.begin(), tried.end(), path) != tried.end()) continue;
    tried.push_back(path);
    // A file that is not there is looked for under the next name; one the
    // opener refuses for a reason of its own (not the system's) ends the
    // search with that reason.
    if (auto probe = chain.open_file(path); !probe) {
      if (probe.error().kind != ErrorKind::Os) return std::unexpected(probe.error());
      continue;
    }
    auto disk = open_parent_disk(path, chain);
    if (!disk) return std::unexpected(disk.error());
    return FoundParent{std::move(*disk), path};
  }
  std::string message = child_path + ": parent " + description + " not found";
  if (!tried.empty()) {
    message += " (looked for ";
    for (size_t i = 0; i < tried.size(); ++i) message += (i ? ", " : "") + tried[i];
    message += ")";
  }
  return fail(ErrorKind::InvalidData, std::move(message));
}

}  // namespace qm
