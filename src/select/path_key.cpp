#include "select/path_key.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace qm {

namespace {

// The byte a path character becomes in its key. Text inside the program is
// already UTF-8 (names and arguments are converted on the way in), so the key
// only folds separators and lowers ASCII.
char key_char(char c) { return c == '/' ? '\\' : ascii_lower(c); }

// Length of the key of `path`: the text without its trailing separators.
size_t key_length(std::string_view path) {
  size_t length = path.size();
  while (length > 0 && is_separator(path[length - 1])) --length;
  return length;
}

}  // namespace

PathKey path_key(std::string_view path) {
  PathKey key(path.substr(0, key_length(path)));
  for (char& c : key) c = key_char(c);
  return key;
}

bool key_less(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  if (common > 0) {
    // memcmp compares as unsigned char, which is the key order.
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0;
  }
  return a.size() < b.size();
}

bool path_key_less(std::string_view a, std::string_view b) {
  const size_t length_a = key_length(a);
  const size_t length_b = key_length(b);
  const size_t common = std::min(length_a, length_b);
  for (size_t i = 0; i < common; ++i) {
    const auto byte_a = static_cast<unsigned char>(key_char(a[i]));
    const auto byte_b = static_cast<unsigned char>(key_char(b[i]));
    if (byte_a != byte_b) return byte_a < byte_b;
  }
  return length_a < length_b;
}

}  // namespace qm
