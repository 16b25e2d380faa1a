// The layout of an Expert Witness (EWF version 1, E01) image: what one walk
// through all its segment files finds, and all the reader keeps of them.
//
// The walk starts at the first segment (the file given, already open) and
// goes on through the names beside it (ewf_segment_names.h) until the one
// whose sections end with `done`. Each segment's number must be its place;
// its section descriptors are followed from the file header, each one's
// Adler-32 checked and every step forward in the file (a step back or in
// place is a loop); the volume section gives the geometry, every table
// section (with its table2 copy) the chunks it lists (in a sectors section
// before it, or, as the EnCase 1 and SMART writers keep them, in the table
// section itself after its entries), and the hash and
// digest sections the stored hashes. A missing segment, a section that
// leaves its file, a table damaged in both copies or too few chunks for the
// media is an error naming the segment. Every file but the first is closed
// again before the walk goes on, so the walk holds at most two open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/ewf_sections.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

// One table section and its table2 copy, and the chunks they list.
struct EwfTableGroup {
  uint64_t table = 0;  // offset of the table section's data; 0: none
  uint64_t table_size = 0;
  uint64_t table2 = 0;  // of the table2 copy; 0: none
  uint64_t table2_size = 0;
  uint64_t data_end = 0;  // where the chunk data the entries point into ends
  uint32_t entry_count = 0;
  uint64_t first_chunk = 0;  // the image's number of the group's first chunk
};

struct EwfSegment {
  std::string path;
  uint64_t size = 0;
  uint64_t first_chunk = 0;
  uint64_t chunk_count = 0;
  std::vector<EwfTableGroup> groups;
};

struct EwfLayout {
  EwfVolume volume;
  std::vector<EwfSegment> segments;
  EwfHashes hashes;
  std::string hash_error;  // a hash or digest section that fails its check
};

// Walks the image whose first segment `first` was opened from `path`; the
// other segments are opened with `open_file`.
Result<EwfLayout> walk_ewf_segments(Device& first, const std::string& path,
                                    const OpenFile& open_file);

// Reads `out` from a segment file at `offset`; a file that ends first is
// the error "PATH is truncated".
Status read_ewf_segment(Device& file, const std::string& path, uint64_t offset,
                        std::span<uint8_t> out);

}  // namespace qm
