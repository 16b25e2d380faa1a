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
  PathKey key;
  append_path_key(key, path);
  return key;
}

void append_path_key(std::string& out, std::string_view path) {
  const size_t length = key_length(path);
  const size_t start = out.size();
  out.resize(start + length);
  char* to = out.data() + start;
  for (size_t i = 0; i < length; ++i) to[i] = key_char(path[i]);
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
      word |= uint64_t{static_cast<unsigned char>(key_char(path[i]))} << (8 * (i - at));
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
    if (key_char(a[i]) != key_char(b[i])) return false;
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
