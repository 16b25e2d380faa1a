// Path keys: the comparison form of a path, used for exclusions, duplicates
// and ranking ties. A key has every "/" turned into "\", trailing "\" removed
// and ASCII capitals lowered; every other byte is kept, so non-ASCII text
// compares exactly. Keys order bytewise, a proper prefix first.
#pragma once

#include <string>
#include <string_view>

namespace qm {

using PathKey = std::string;

PathKey path_key(std::string_view path);

// Key order: lexicographic by unsigned byte, shorter prefix first.
bool key_less(std::string_view a, std::string_view b);

// key_less(path_key(a), path_key(b)) without building either key; the merged
// list of all roots is sorted with this, so it does not allocate.
bool path_key_less(std::string_view a, std::string_view b);

}  // namespace qm
