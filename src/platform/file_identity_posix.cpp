// File identities on POSIX: stat's device and inode.
#include <sys/stat.h>

#include "platform/file_identity.h"

namespace qm {

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace qm
