// The chunk tables of one E01 segment, loaded for reading: for each table
// group, the table's header and the entries the media uses, from the table
// section or, when that fails its checks, from its table2 copy.
//
// A table is read as it streams past, 64 KiB at a time: every entry counts
// toward its Adler-32 (when the section keeps one) and the entry count must
// match the group's, but only the entries of chunks below `media_chunks`
// are kept, plus the one after the last of them (where that chunk's stored
// bytes end). A group whose chunks all lie past the media keeps none. So
// what is held is sized by the media, never by a table's entry count alone.
// A group whose table and table2 both fail is the error "SEGMENT: chunk
// table is damaged in table and table2 (WHY)".
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "disk/ewf_layout.h"
#include "disk/ewf_sections.h"
#include "platform/device.h"

namespace qm {

struct EwfGroupTable {
  EwfTableHeader header;
  // The header's bytes, then the entries kept (4 bytes each), so that
  // ewf_table_entry reads them as it reads a whole table.
  std::vector<uint8_t> data;
};

Result<std::vector<EwfGroupTable>> load_ewf_tables(Device& file, const EwfSegment& segment,
                                                   uint64_t media_chunks);

}  // namespace qm
