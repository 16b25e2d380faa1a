/*
 * Reduces one raw FILE record to a DecodedRecord in a single attribute walk. decode_record_facts
 * repairs the bytes in place, resets the output, then lets helpers pick out what they need: sizes
 * go straight into the output, while file names compete in a Walk and the winner is settled after
 * the last attribute. The name is handed on as an offset and a length, so decode_name has to run
 * on the same repaired bytes.
 */
#include "ntfs/record.h"

#include "base/checked_math.h"
#include "base/little_endian.h"
#include "base/utf.h"
#include "ntfs/fixup.h"
#include "ntfs/record_layout.h"

namespace qm {

namespace {

using namespace record_layout;

// The state of one attribute walk: the chosen name so far and the facts
// gathered from the attributes seen.
struct Walk {
  bool have_name = false;
  int name_rank = 0;
  // Flags of the winning name only: a $FILE_NAME that loses on rank cannot mark the record as a
  // reparse point.
  uint32_t name_flags = 0;
  bool saw_reparse_point = false;
  NameLocation name;
};

void take_data(std::span<const uint8_t> record, uint64_t p, DecodedRecord& out) {
  const uint64_t length = record.size();
  if (out.is_directory || u8_at(record, p + kNameLengthOffset) != 0) return;
  if (u8_at(record, p + kNonResidentOffset) != 0) {
    // The walk guarantees as little as 16 bytes of an attribute, and this field ends at byte 0x38,
    // so an attribute near the record's end needs its own check.
    if (p + kDataSizeOffset + 8 > length) return;
    out.file_size = u64_at(record, p + kDataSizeOffset);
  } else {
    if (p + kValueLengthOffset + 4 > length) return;
    out.file_size = u32_at(record, p + kValueLengthOffset);
  }
}

// A non-resident $DATA stream's first piece claims its allocation.
void take_allocation(std::span<const uint8_t> record, uint64_t p, DecodedRecord& out) {
  if (u8_at(record, p + kNonResidentOffset) == 0) return;
  if (p + kAllocatedSizeOffset + 8 > record.size()) return;
  // Later pieces of a split stream start at a non-zero VCN and hold no valid allocated size, so
  // only the first piece is counted.
  if (u64_at(record, p + kLowestVcnOffset) != 0) return;
  const uint64_t claimed = u64_at(record, p + kAllocatedSizeOffset);
  out.allocated = saturating_add(out.allocated, claimed);
}

void take_file_name(std::span<const uint8_t> record, uint64_t p, Walk& walk, DecodedRecord& out) {
  const uint64_t length = record.size();
  if (p + kResidentHeaderLength > length || u8_at(record, p + kNonResidentOffset) != 0) return;
  const uint64_t value_length = u32_at(record, p + kValueLengthOffset);
  const uint64_t q = p + u16_at(record, p + kValueOffsetOffset);
  // A value of at least 66 bytes puts the flags, length and namespace read below inside the
  // record.
  if (q + value_length > length || value_length < kFileNameMinValue) return;
  const uint64_t units = u8_at(record, q + kFileNameLengthOffset);
  // A name of 10 units needs 66 + 20 = 86 bytes of value; with fewer, the whole name is dropped
  // rather than cut.
  if (kFileNameCharsOffset + 2 * units > value_length) return;

  const uint8_t name_namespace = u8_at(record, q + kFileNameNamespaceOffset);
  const int rank = name_priority(name_namespace);
  // An equal rank keeps the earlier name, so with several Win32 names the first one also decides
  // the parent.
  if (walk.have_name && rank <= walk.name_rank) return;

  walk.have_name = true;
  walk.name_rank = rank;
  walk.name_flags = u32_at(record, q + kFileNameFlagsOffset);
  out.parent = record_number_of(u64_at(record, q));
  out.name_namespace = name_namespace;
  walk.name = NameLocation{q + kFileNameCharsOffset, units};
}

}  // namespace

// A DOS short name (namespace 2, rank 1) loses to a Win32 name (rank 3) in whichever order the two
// are met, and stands only when no better name turns up.
int name_priority(uint8_t name_namespace) {
  switch (name_namespace) {
    case 0: return 2;  // POSIX
    case 1: return 3;  // Win32
    case 3: return 3;  // Win32 and DOS
    default: return 1; // DOS and undefined values
  }
}

bool decode_record_facts(std::span<uint8_t> record, uint64_t record_number,
                         uint32_t bytes_per_sector, DecodedRecord& out, NameLocation& name) {
  const uint64_t length = record.size();
  if (length < kMinRecordLength || !has_file_signature(record.data())) return false;
  // Has to come before the field reads below: until then the last two bytes of each stride hold a
  // check value instead of their data.
  if (!apply_fixup(record, fixup_stride(record, bytes_per_sector))) return false;
  const uint8_t flags = record[kFlagsOffset];
  if ((flags & kFlagInUse) == 0) return false;

  out.name.clear();
  out.parent = 0;
  out.base_record = record_number_of(u64_at(record, kBaseRecordOffset));
  out.file_size = 0;
  // Set before the walk, because take_data skips directories by it.
  out.is_directory = (flags & kFlagDirectory) != 0;
  out.is_reparse = false;
  out.name_namespace = 0;
  out.has_attribute_list = false;
  out.allocated = 0;
  name = NameLocation{};

  Walk walk;
  // Every attribute needs only its common header here: each field beyond it
  // is checked where it is read.
  for_each_attribute(record, u16_at(record, kFirstAttributeOffset), kMinAttributeLength,
                     [&](uint64_t p, uint32_t type, uint64_t) {
                       switch (type) {
                         case kFileNameType: take_file_name(record, p, walk, out); break;
                         case kDataType:
                           take_data(record, p, out);
                           take_allocation(record, p, out);
                           break;
                         case kReparsePointType: walk.saw_reparse_point = true; break;
                         case kAttributeListType: out.has_attribute_list = true; break;
                         default: break;
                       }
                       return true;
                     });

  out.is_reparse = walk.saw_reparse_point;
  if (walk.have_name) {
    if (walk.name_flags & kReparseFileAttribute) out.is_reparse = true;
    name = walk.name;
    return true;
  }
  if (record_number == kRootRecord) {
    // The root counts as its own parent, so it is kept even without a readable name.
    out.parent = kRootRecord;
    return true;
  }
  // A base record without a name of its own may get one from its extension
  // records when the table is finished; an extension record without a name
  // matters only for the piece of data it carries.
  if (out.base_record == 0 || out.file_size != 0) {
    out.parent = kNoParent;
    return true;
  }
  // By now the record and the output have both been changed, so after false neither holds what the
  // caller passed in.
  return false;
}

void decode_name(std::span<const uint8_t> record, const NameLocation& name, std::string& out) {
  out.clear();
  if (name.units == 0 || name.offset + 2 * name.units > record.size()) return;
  append_utf16le_as_utf8(record.subspan(name.offset, 2 * name.units), name.units, out);
}

bool decode_record(std::span<uint8_t> record, uint64_t record_number, uint32_t bytes_per_sector,
                   DecodedRecord& out) {
  NameLocation name;
  if (!decode_record_facts(record, record_number, bytes_per_sector, out, name)) return false;
  decode_name(record, name, out.name);
  return true;
}

std::optional<DecodedRecord> decode_record(std::span<uint8_t> record, uint64_t record_number,
                                           uint32_t bytes_per_sector) {
  DecodedRecord decoded;
  if (!decode_record(record, record_number, bytes_per_sector, decoded)) return std::nullopt;
  return decoded;
}

}  // namespace qm
