// Decoding of one $MFT file record for the whole-volume export: every link
// (each $FILE_NAME but a DOS alias of a Win32 name beside it in the same
// record), the modification time, the sizes of the unnamed data stream and
// the space that the record's streams and index take on disk.
//
// This is a decoder of its own, beside the report's: the report's hot loop
// reads only what a ranking needs and stays as fast as it is. Like that one,
// it never fails and never reads outside the record; every defect ends in no
// result or a shorter attribute walk. It does no I/O and keeps no state
// between records; it allocates only when the caller's reusable list of
// links grows. Names are left where they lie in the fixed-up record, for the
// caller to convert straight into its own storage.
//
// A non-resident stream's length is read only from its first piece (lowest
// VCN 0), the one whose header holds it; later pieces, in this or other
// records, give no length. The space a non-resident stream or index takes on
// disk is counted from the runs of each of its pieces: the clusters of every
// run that is not sparse. For a healthy stream that is its allocated size, or
// for a compressed or sparse one the total allocated size of its header;
// where a header claims more than its runs hold (the bad-cluster stream of
// $BadClus spans the whole volume and holds nothing), the runs win. A
// resident stream takes nothing: it lives inside the record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qm {

struct ExportLink {
  uint64_t parent = 0;        // record number of the folder that holds the name
  uint64_t name_offset = 0;   // byte offset of the UTF-16LE name in the record
  uint16_t name_units = 0;    // its length in UTF-16 code units
  uint8_t name_namespace = 0;
  bool reparse_flag = false;  // the name's file attributes mark a reparse point
};

struct ExportRecord {
  uint64_t base_record = 0;  // 0 for a base record
  uint16_t sequence = 0;     // the header's sequence number
  bool is_directory = false;
  bool has_reparse_point = false;  // a $REPARSE_POINT attribute
  bool has_reparse_tag = false;    // ... whose value gave `reparse_tag`
  uint32_t reparse_tag = 0;
  // A non-resident $REPARSE_POINT value (first piece, 4 bytes or more) holds
  // its tag in its first 4 bytes, at the start of this cluster; the caller
  // reads it.
  bool has_reparse_cluster = false;
  uint64_t reparse_cluster = 0;
  bool has_modified = false;       // a $STANDARD_INFORMATION gave `modified`
  uint64_t modified = 0;           // last modification, FILETIME (100 ns since 1601)
  bool has_data = false;           // the first piece of the unnamed $DATA is here
  uint64_t data_size = 0;          // its length (not for a directory)
  uint64_t clusters = 0;           // allocated by the $DATA and $INDEX_ALLOCATION runs here
  std::vector<ExportLink> links;
};

// Decodes `record` (exactly one record, which the call fixes up in place) at
// position `record_number` of the $MFT. Returns false when the slot holds no
// record in use; otherwise fills `out`, reusing its list of links.
bool decode_export_record(std::span<uint8_t> record, uint64_t record_number,
                          uint32_t bytes_per_sector, ExportRecord& out);

// Whether a reparse point with this tag stands for another entry (a
// symbolic link, a junction): the tag's name-surrogate bit. Other reparse
// points (cloud placeholders, compressed or deduplicated files) are ordinary
// files and folders with contents of their own.
bool is_name_surrogate(uint32_t reparse_tag);

}  // namespace qm
