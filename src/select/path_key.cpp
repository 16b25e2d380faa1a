#include "select/path_key.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// The byte a path character becomes in its key.
char key_byte(char c) {
  if (c == '/') return '\\';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
  return c;
}

// Length of the key of `path`: the text without its trailing separators.
size_t key_length(std::string_view path) {
  size_t length = path.size();
  while (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
  return length;
}

}  // namespace

// Text inside the program is already UTF-8 (names and arguments are converted
// on the way in), so the key only folds separators, trims and lowers ASCII.
PathKey path_key(std::string_view path) {
  PathKey key;
  append_path_key(key, path);
  return key;
}

void append_path_key(std::string& out, std::string_view path) {
  const size_t length = key_length(path);
  const size_t start = out.size();
  out.resize(start + length);
  char* to = out.data() + start;
  for (size_t i = 0; i < length; ++i) to[i] = key_byte(path[i]);
}

uint64_t path_key_hash(std::string_view path) {
  // The key's bytes, folded on the fly, taken eight at a time into one word
  // and mixed in with a multiply; the last word is padded with zeros and the
  // length mixed in, so keys of different lengths stay apart.
  const size_t length = key_length(path);
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
  for (size_t at = 0; at < length; at += 8) {
    uint64_t word = 0;
    const size_t end = std::min(length, at + 8);
    for (size_t i = at; i < end; ++i) {
      word |= uint64_t{static_cast<unsigned char>(key_byte(path[i]))} << (8 * (i - at));
    }
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  return hash;
}

bool path_keys_equal(std::string_view a, std::string_view b) {
  const size_t length = key_length(a);
  if (key_length(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (key_byte(a[i]) != key_byte(b[i])) return false;
  }
  return true;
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
