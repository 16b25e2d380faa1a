// Decoding of one $MFT file record into the few facts the scan needs: the
// chosen file name and its parent, the base record, the size of the unnamed
// data stream and the directory and reparse flags.
//
// The decoder never fails and never reads outside the record: every defect of
// a record ends in no result or a shorter attribute walk. It does no I/O and
// keeps no state between records; the only allocation is the growth of the
// caller's reusable name buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qm {

inline constexpr uint64_t kRootRecord = 5;
inline constexpr uint64_t kNoParent = ~uint64_t{0};

struct DecodedRecord {
  std::string name;           // UTF-8; empty for a nameless record
  uint64_t parent = 0;        // record number; kNoParent for a nameless record kept for its data
  uint64_t base_record = 0;   // 0 for a base record
  uint64_t file_size = 0;     // size of the unnamed data stream
  bool is_directory = false;
  bool is_reparse = false;
  uint8_t name_namespace = 0; // namespace byte of the chosen name (for the fold)
};

// Rank of a $FILE_NAME by its namespace byte; higher wins.
int name_priority(uint8_t name_namespace);

// Decodes `record` (exactly one record, which the call fixes up in place) at
// position `record_number` of the $MFT. Returns false when the slot holds no
// usable record; otherwise fills `out`, reusing its name buffer.
bool decode_record(std::span<uint8_t> record, uint64_t record_number, uint32_t bytes_per_sector,
                   DecodedRecord& out);

// Convenience form of the above.
std::optional<DecodedRecord> decode_record(std::span<uint8_t> record, uint64_t record_number,
                                           uint32_t bytes_per_sector);

}  // namespace qm
