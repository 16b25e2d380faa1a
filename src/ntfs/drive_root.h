// Drive-root resolution: turns a root as the user typed it ("c:", "C:\",
// "d:/\/") into the drive letter, the prefix of every reported path and the
// raw volume path. Anything but a letter, a colon and separators is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

struct DriveRoot {
  char letter = 'C';        // upper-case ASCII letter
  std::string root_prefix;  // letter followed by ":\"
  std::string volume_path;  // "\\.\" followed by the letter and ":"
};

Result<DriveRoot> resolve_root(std::string_view root);

}  // namespace qm
