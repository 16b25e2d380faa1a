#include "select/path_key.h"

#include <algorithm>
#include <cstring>

namespace qm {

// Text inside the program is already UTF-8 (names and arguments are converted
// on the way in), so the key only folds separators, trims and lowers ASCII.
PathKey path_key(std::string_view path) {
  PathKey key(path);
  for (char& c : key) {
    if (c == '/') {
      c = '\\';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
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

}  // namespace qm
