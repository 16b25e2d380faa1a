// UTF-8 <-> UTF-16LE conversion for names handed to and read from the
// library. The tools convert names themselves so that the result does not
// depend on the process locale, and apart from the scanner's own conversion
// (src/base/utf.h): the dump is the independent view the scanner's names are
// checked against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::tools {

// Converts UTF-8 text to UTF-16 units; returns false on malformed input.
bool utf8_to_utf16(std::string_view text, std::vector<uint16_t>& out);

// Converts UTF-16 units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const uint16_t* units, size_t count);

}  // namespace qm::tools
