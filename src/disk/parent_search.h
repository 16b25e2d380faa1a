// Finding the parent of a differencing disk (VHD, VHDX) from the names the
// child stores for it, in the order the child's format gives them: the first
// name that opens is the parent, opened as the next link of the chain; a
// name that does not open is skipped. Names are resolved with path_beside,
// backslashes read as separators and a leading "./" dropped (so that a
// chain that comes back to an image names it by the same path). None opening is the error
// "PATH: parent DESCRIPTION not found (looked for A, B)".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

struct FoundParent {
  std::unique_ptr<Device> disk;
  std::string path;  // the path it was opened by
};

Result<FoundParent> open_parent_by_names(const std::string& child_path,
                                         const std::vector<std::string>& names,
                                         const std::string& description, ImageChain& chain);

}  // namespace qm
