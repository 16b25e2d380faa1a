// Small NTFS images for end-to-end cases, made by the real tools: mkntfs
// formats the image and ntfscp copies each file into its root directory.
// An image is made once under its name and shared by every test process
// (made under a lock, then renamed into place); change the name when its
// contents change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::e2e {

struct ImageFile {
  std::string name;  // in the root directory
  uint64_t size = 0;
};

struct NtfsImage {
  std::string path;   // empty when it could not be made
  std::string error;  // why not
};

NtfsImage ntfs_image(const std::string& name, uint64_t volume_bytes,
                     const std::vector<ImageFile>& files);

}  // namespace qm::e2e
