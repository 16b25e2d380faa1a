// Which file a path names, whatever its spelling: two paths name the same
// file exactly when their identities are equal. On POSIX that is the device
// and inode of what `stat` finds (links followed); on Windows the volume
// serial number and file index that GetFileInformationByHandle gives for the
// file the path opens (links and junctions followed). A path that names
// nothing openable (it does not exist, or is refused) has no identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace qm
