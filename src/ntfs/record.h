// Decoding of one $MFT file record into the few facts the scan needs: the
// chosen file name and its parent, the base record, the size of the unnamed
// data stream and the directory and reparse flags.
//
// The decoder never fails and never reads outside the record: every defect of
// a record ends in no result or a shorter attribute walk. It does no I/O and
// keeps no state between records; the only allocation is the growth of the
// caller's reusable name buffer. The scan's hot loop decodes the facts first
// and converts the chosen name from UTF-16 only when it keeps that name.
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
  bool has_attribute_list = false;  // an $ATTRIBUTE_LIST: pieces may live in extension records
  // Bytes allocated to the record's non-resident $DATA streams, named ones
  // too, as their first pieces' headers claim: never less than the clusters
  // those pieces' runs hold (sparse and compressed streams claim more).
  uint64_t allocated = 0;
};

// Where the chosen name lies in the fixed-up record: `units` UTF-16 code
// units from byte `offset`; no units for a nameless record.
struct NameLocation {
  uint64_t offset = 0;
  uint64_t units = 0;
};

// Rank of a $FILE_NAME by its namespace byte; higher wins.
int name_priority(uint8_t name_namespace);

// Decodes `record` (exactly one record, which the call fixes up in place) at
// position `record_number` of the $MFT. Returns false when the slot holds no
// usable record; otherwise fills `out`, reusing its name buffer.
bool decode_record(std::span<uint8_t> record, uint64_t record_number, uint32_t bytes_per_sector,
                   DecodedRecord& out);

// The same decoding without the name: fills every field of `out` but leaves
// `out.name` empty, and tells where the chosen name lies in `record`.
bool decode_record_facts(std::span<uint8_t> record, uint64_t record_number,
                         uint32_t bytes_per_sector, DecodedRecord& out, NameLocation& name);

// Replaces `out` with the UTF-8 form of the name at `name` in the record
// that `decode_record_facts` decoded.
void decode_name(std::span<const uint8_t> record, const NameLocation& name, std::string& out);

// Convenience form of the above.
std::optional<DecodedRecord> decode_record(std::span<uint8_t> record, uint64_t record_number,
                                           uint32_t bytes_per_sector);

}  // namespace qm
