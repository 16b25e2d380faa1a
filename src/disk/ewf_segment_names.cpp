/*
 * Builds a segment's path by replacing the last three characters of the first one's, in decimal up
 * to 99 and in letters after that.
 */
#include "disk/ewf_segment_names.h"

namespace qm {

std::optional<std::string> ewf_segment_path(const std::string& first_path, uint32_t number) {
  if (number == 0 || number > kEwfMaxSegments || first_path.size() < 4) return std::nullopt;
  const size_t dot = first_path.size() - 4;
  const char letter = first_path[dot + 1];
  const bool upper = letter == 'E' || letter == 'S';
  if (first_path[dot] != '.' || (!upper && letter != 'e' && letter != 's') ||
      first_path.compare(dot + 2, 2, "01") != 0) {
    return std::nullopt;
  }
  const char a = upper ? 'A' : 'a';
  const char z = upper ? 'Z' : 'z';
  std::string extension(3, '0');
  if (number <= 99) {
    extension[0] = letter;
    extension[1] = static_cast<char>('0' + number / 10);
    extension[2] = static_cast<char>('0' + number % 10);
  } else {
    // Segment 100 gives k 0 and EAA; segment 776 gives k 676, which moves the first letter on and
    // gives FAA.
    const uint32_t k = number - 100;
    // E has 21 letters after it, S only 7.
    if (k / (26 * 26) > static_cast<uint32_t>(z - letter)) return std::nullopt;
    extension[0] = static_cast<char>(letter + k / (26 * 26));
    extension[1] = static_cast<char>(a + (k / 26) % 26);
    extension[2] = static_cast<char>(a + k % 26);
  }
  return first_path.substr(0, dot + 1) + extension;
}

}  // namespace qm
