// The ntfs-3g library's listing of a test image (NAME.export beside each
// built image, written by tools/image_builder/dump_main.cpp), read back as
// plain structs: one entry per record (folder or not, reparse point or not,
// length, bytes on disk, modification time, sequence number) and one link per name (record,
// parent folder, name). A name holding a line feed runs on over the next
// lines of the listing. `links` of an entry counts the names that point to
// it. A listing that cannot be opened or read gives no view.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::e2e {

struct LibraryEntry {
  bool is_directory = false;
  bool is_reparse = false;
  uint64_t asize = 0;
  uint64_t on_disk = 0;
  int64_t mtime = 0;  // Unix seconds, negative before 1970
  uint64_t sequence = 0;  // the record's sequence number
  int links = 0;
};

struct LibraryLink {
  uint64_t record = 0;
  uint64_t parent = 0;
  std::string name;
};

struct LibraryVolume {
  std::map<uint64_t, LibraryEntry> entries;
  std::vector<LibraryLink> links;
};

std::optional<LibraryVolume> read_library_view(const std::string& path);

}  // namespace qm::e2e
