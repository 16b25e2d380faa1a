// The on-disk structures of an Expert Witness (EWF version 1, E01) segment
// file, decoded from bytes already read: the 13-byte file header, the 76-byte
// section descriptors that chain the sections of a segment, the volume (or
// disk, or data) section with the media geometry, the table sections that
// locate the chunks, and the hash and digest sections with the media's MD5
// and SHA-1.
//
// Every decoder reads only the span it is given, checks the Adler-32 that
// the format keeps beside each structure, and returns a plain struct or the
// reason the bytes are not one (a short sentence without the path: the
// reader puts the segment's path in front). Nothing here reads a file or
// allocates by a field's value: the table's entries are read by index from
// the span that holds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"

namespace qm {

inline constexpr uint64_t kEwfFileHeaderSize = 13;
inline constexpr uint64_t kEwfSectionDescriptorSize = 76;
inline constexpr uint64_t kEwfTableHeaderSize = 24;
// The largest chunk read: 64 MiB of media.
inline constexpr uint64_t kEwfMaxChunkSize = 64ull << 20;

// The file header: the signature and the segment's number (1 for .E01).
Result<uint16_t> decode_ewf_file_header(Bytes header);

struct EwfSection {
  std::string type;  // "header", "volume", "sectors", "table", "done", ...
  uint64_t next = 0;  // offset of the next descriptor in the segment file
  uint64_t size = 0;  // of the whole section, this descriptor included
};

// One descriptor (its 76 bytes).
Result<EwfSection> decode_ewf_section(Bytes descriptor);

struct EwfVolume {
  uint32_t chunk_count = 0;
  uint32_t sectors_per_chunk = 0;
  uint32_t bytes_per_sector = 0;
  uint64_t sector_count = 0;
  uint64_t chunk_size = 0;  // sectors_per_chunk * bytes_per_sector
  uint64_t media_size = 0;  // sector_count * bytes_per_sector
};

// The data of a volume, disk or data section (after its descriptor): the
// 1052-byte layout, or the 94-byte one of the oldest writers. The geometry
// must be whole: a sector of 512 to 65536 bytes (a power of two), a chunk of
// at most kEwfMaxChunkSize, and as many chunks as the media fills.
Result<EwfVolume> decode_ewf_volume(Bytes data);

struct EwfTableHeader {
  uint32_t entry_count = 0;
  uint64_t base_offset = 0;  // added to every entry's offset
  // Whether the entries (4 bytes each after the header) are followed by an
  // Adler-32 of them in the section given.
  bool has_entry_checksum = false;
};

// The header of a table or table2 section's data (`head`: its first bytes,
// at least the header's 24), checked against the size of the whole data,
// `data_size`: the entries must fit in it.
Result<EwfTableHeader> decode_ewf_table_header(Bytes head, uint64_t data_size);

// Checks the entries' own Adler-32 when the section keeps one.
Status check_ewf_table_entries(Bytes data, const EwfTableHeader& header);
// The same check for a reader that sums the entries as they stream past:
// `sum` is their Adler-32, `stored` the one the section keeps after them.
Status check_ewf_table_sum(uint32_t sum, uint32_t stored);

// Entry `index` of the table whose section data is `data` (index below the
// header's entry count): the offset of the chunk in its segment file and
// whether it is compressed (the top bit).
struct EwfTableEntry {
  uint64_t offset = 0;
  bool compressed = false;
};
EwfTableEntry ewf_table_entry(Bytes data, const EwfTableHeader& header, uint32_t index);

struct EwfHashes {
  std::optional<std::array<uint8_t, 16>> md5;
  std::optional<std::array<uint8_t, 20>> sha1;
};

// The data of a hash section (MD5) or of a digest section (MD5 and SHA-1).
// A hash that is all zeros was not computed and is left out.
Result<EwfHashes> decode_ewf_hash(Bytes data);
Result<EwfHashes> decode_ewf_digest(Bytes data);

}  // namespace qm
