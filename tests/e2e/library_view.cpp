/*
 * Splits each line of the listing at its tabs into entries and links, and counts the links per
 * record once all lines are in.
 */
#include "e2e/library_view.h"

#include <fstream>

namespace qm::e2e {

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    // At the last field tab is npos and substr stops at the line's end, so even an empty line
    // gives one (empty) field.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::optional<LibraryVolume> read_library_view(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  LibraryVolume volume;
  std::string line;
  while (std::getline(in, line)) {
    const auto f = split_tabs(line);
    if (f[0] == "entry" && f.size() == 8) {
      LibraryEntry& e = volume.entries[std::stoull(f[1])];
      e.is_directory = f[2] == "1";
      e.is_reparse = f[3] == "1";
      e.asize = std::stoull(f[4]);
      e.on_disk = std::stoull(f[5]);
      e.mtime = std::stoll(f[6]);
      e.sequence = std::stoull(f[7]);
    } else if (f[0] == "link" && f.size() == 5) {
      volume.links.push_back({std::stoull(f[1]), std::stoull(f[2]), f[4]});
    } else if (!volume.links.empty() && f.size() == 1) {
      // Blank lines count too: "a", "" and "b" rejoin as a name with two line feeds.
      volume.links.back().name += "\n" + line;
    } else {
      return std::nullopt;
    }
  }
  // A linked record without an entry line gets a default entry here.
  for (const LibraryLink& link : volume.links) ++volume.entries[link.record].links;
  return volume;
}

}  // namespace qm::e2e
