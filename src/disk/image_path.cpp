/*
 * Splits a path just after its last separator, so folder and file name joined give the path back;
 * the work is on the text alone.
 */
#include "disk/image_path.h"

namespace qm {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

size_t folder_length(const std::string& path) {
  // `i` is one past the character tested, so the unsigned count ends at 0 without wrapping:
  // "a/b\c.vhd" gives 4.
  for (size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) return i;
  }
  return 0;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string folder_of(const std::string& path) { return path.substr(0, folder_length(path)); }

std::string file_name_of(const std::string& path) { return path.substr(folder_length(path)); }

bool is_absolute_path(const std::string& path) {
  if (!path.empty() && is_separator(path[0])) return true;
  // No separator is needed after the colon: "C:disk.vmdk" counts as absolute.
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

std::string path_beside(const std::string& image_path, const std::string& name) {
  if (is_absolute_path(name)) return name;
  return folder_of(image_path) + name;
}

}  // namespace qm
