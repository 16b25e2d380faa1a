// Path keys: the comparison form of a path, used for exclusions, duplicates
// and ranking ties. A key has every "/" turned into "\", trailing "\" removed
// and ASCII capitals lowered; every other byte is kept, so non-ASCII text
// compares exactly. Keys order bytewise, a proper prefix first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

using PathKey = std::string;

PathKey path_key(std::string_view path);
// Appends the key of `path` to `out`, so that many keys can share one buffer.
void append_path_key(std::string& out, std::string_view path);

// A hash of path_key(path) and the equality of two paths' keys, computed
// without building either key.
uint64_t path_key_hash(std::string_view path);
bool path_keys_equal(std::string_view a, std::string_view b);

// Key order: lexicographic by unsigned byte, shorter prefix first.
bool key_less(std::string_view a, std::string_view b);

// key_less(path_key(a), path_key(b)) without building either key, so that a
// comparison does not allocate.
bool path_key_less(std::string_view a, std::string_view b);

}  // namespace qm
