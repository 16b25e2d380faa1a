// Paths of the files an image names beside itself: parents, extents,
// segments, backing files.
//
// Images written on Windows store names with backslashes (".\parent.vhdx",
// "..\base\disk.vmdk"), those written elsewhere with slashes; both are
// separators here, on every platform, so an image made on one system opens on
// the other. A name that is absolute (it starts with a separator, or with a
// drive letter and a colon) is used as it is; any other is resolved against
// the folder of the image that names it.
#pragma once

#include <string>

namespace qm {

// The folder part of `path`, up to and including its last separator; empty
// when the path has none.
std::string folder_of(const std::string& path);

// The last component of `path`: everything after its last separator.
std::string file_name_of(const std::string& path);

bool is_absolute_path(const std::string& path);

// `name` as it is when absolute, else joined to the folder of `image_path`.
std::string path_beside(const std::string& image_path, const std::string& name);

}  // namespace qm
