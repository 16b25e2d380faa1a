// The pieces of the $MFT's unnamed $DATA when its runs outgrow record 0: the
// attribute list of record 0 names every piece (its first VCN and the record
// that holds it), and the pieces joined in VCN order give the whole map.
//
// Decoding here never fails: a malformed list entry ends the list, and a
// piece that cannot be used (out of order, overlapping, leaving a gap, in a
// record seen before, or in a record that cannot be read or holds no such
// piece) ends the join. The extents joined up to that point stand: they are
// what the $MFT's first pieces say, and the scan reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ntfs/data_runs.h"

namespace qm {

// One attribute-list entry of an unnamed $DATA: where the piece begins in
// clusters of the stream, and the record that holds it.
struct DataPieceRef {
  uint64_t first_vcn = 0;
  uint64_t record = 0;
  bool operator==(const DataPieceRef&) const = default;
};

// The unnamed $DATA entries of an attribute list's value, in stored order.
// Stops at the first entry whose length is too short for an entry header or
// runs past the value. At most one entry per 26 bytes (an entry header) of
// the value.
std::vector<DataPieceRef> data_pieces_of_attribute_list(std::span<const uint8_t> list);

// Every record other than 0 that an attribute list's entries name, whatever
// the attribute, in ascending order and each once; same stopping rule.
std::vector<uint64_t> records_of_attribute_list(std::span<const uint8_t> list);

// Where a fixed-up record keeps its $ATTRIBUTE_LIST's value.
struct AttributeListValue {
  bool found = false;
  bool resident = false;
  std::span<const uint8_t> bytes;  // resident: the value, inside the record
  std::vector<MftExtent> runs;     // non-resident: the value's clusters
  uint64_t data_size = 0;          // non-resident: the value's length in bytes
};

AttributeListValue find_attribute_list(std::span<const uint8_t> record);

// The runs of the unnamed non-resident $DATA attribute of a fixed-up record
// whose lowest VCN is `first_vcn`; nothing when the record holds none.
std::optional<std::vector<MftExtent>> decode_data_piece(std::span<const uint8_t> record,
                                                        uint64_t first_vcn);

// Reads the piece of `ref` through the extents joined so far; nothing when
// the record is not covered by them, cannot be read or holds no such piece.
using ReadDataPiece = std::function<std::optional<std::vector<MftExtent>>(
    const DataPieceRef& ref, const std::vector<MftExtent>& known)>;

// Joins record 0's own runs (the piece at VCN 0) with the pieces the list
// names, in order of their first VCN: each must begin where the extents
// before it end and lie in a record not read before. Entries for VCN 0 in
// record 0 are record 0's own piece. The first piece that breaks a rule ends
// the join.
std::vector<MftExtent> join_data_pieces(std::vector<MftExtent> first_piece,
                                        std::vector<DataPieceRef> refs,
                                        const ReadDataPiece& read_piece);

}  // namespace qm
