// Conversions between UTF-16 and UTF-8.
//
// Names on the volume and arguments on Windows are UTF-16; text inside the
// program is UTF-8. Lenient decoding turns every unpaired surrogate into
// U+FFFD; strict decoding reports it instead, for command-line arguments that
// must be rejected rather than changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// Appends the UTF-8 form of `units` little-endian UTF-16 code units stored in
// `bytes` to `out` (no more units than `bytes` holds). Unpaired
// surrogates become U+FFFD; a high surrogate followed by a non-low unit gives
// U+FFFD and the following unit is decoded on its own.
void append_utf16le_as_utf8(std::span<const uint8_t> bytes, size_t units, std::string& out);

// Converts native UTF-16 text; nullopt when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);

// Converts UTF-8 to UTF-16; invalid byte sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text` (not
// empty), or 0 when it does not begin with one. Encoded surrogates, overlong
// forms and values above U+10FFFF are not well formed.
size_t utf8_sequence_length(std::string_view text);

// How many bytes a malformed sequence at the start of `text` (not empty)
// covers, to be replaced by one U+FFFD: a whole encoded surrogate
// (ED A0..BF xx) counts as one character, anything else as its lead byte
// plus the continuation bytes that follow it, up to the length the lead byte
// announces.
size_t utf8_malformed_length(std::string_view text);

// Appends the UTF-8 encoding of one code point (which must be a scalar value).
void append_code_point(uint32_t code_point, std::string& out);

}  // namespace qm
