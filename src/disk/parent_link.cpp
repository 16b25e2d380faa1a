/*
 * Opens a parent through open_parent_disk and pairs it with its size, rewording errors of kind Os.
 */
#include "disk/parent_link.h"

#include "disk/image_path.h"

namespace qm {

Result<OpenedParent> open_parent_beside(const std::string& image_path, const std::string& name,
                                        const char* what, ImageChain& chain) {
  const std::string parent_path = path_beside(image_path, name);
  auto disk = open_parent_disk(parent_path, chain);
  if (!disk) {
    // The reworded error is InvalidData, so an outer link in the chain passes it on without adding
    // its own name.
    if (disk.error().kind != ErrorKind::Os) return std::unexpected(disk.error());
    return fail(ErrorKind::InvalidData,
                image_path + ": " + what + " " + parent_path + ": " + error_text(disk.error()));
  }
  auto size = (*disk)->size();
  if (!size) return std::unexpected(size.error());
  return OpenedParent{std::move(*disk), *size};
}

}  // namespace qm
