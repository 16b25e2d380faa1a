// ASCII character helpers for command-line text and paths: case folding in
// the ASCII range only (every other byte, UTF-8 included, is left as it is),
// letters, and the two path separators "\" and "/".
#pragma once

#include <cstddef>
#include <string_view>

namespace qm {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

// True when `text`, lower-cased in the ASCII range, equals `lower`.
constexpr bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// True when `text`, upper-cased in the ASCII range, equals `upper`.
constexpr bool equals_ascii_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace qm
