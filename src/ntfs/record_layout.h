// The on-disk layout of a FILE record that more than one decoder reads: the
// header fields, the attribute type codes, the attribute header's fields, and
// the walk over a record's attributes. Offsets are in bytes from the start of
// the record or the attribute; every field is little-endian.
#pragma once

#include <cstdint>
#include <span>

#include "base/little_endian.h"

namespace qm::record_layout {

// FILE record header; a record shorter than kMinRecordLength is not decoded.
inline constexpr uint64_t kMinRecordLength = 64;
inline constexpr uint64_t kFirstAttributeOffset = 0x14;  // u16
inline constexpr uint64_t kFlagsOffset = 0x16;           // u8, low byte of the u16 flags
inline constexpr uint64_t kSequenceOffset = 0x10;        // u16 sequence number
inline constexpr uint64_t kBaseRecordOffset = 0x20;      // u64 file reference
inline constexpr uint8_t kFlagInUse = 0x01;
inline constexpr uint8_t kFlagDirectory = 0x02;

// Attribute type codes; kEndOfAttributes ends the list.
inline constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;
inline constexpr uint32_t kStandardInformationType = 0x10;
inline constexpr uint32_t kAttributeListType = 0x20;
inline constexpr uint32_t kFileNameType = 0x30;
inline constexpr uint32_t kDataType = 0x80;
inline constexpr uint32_t kIndexAllocationType = 0xA0;
inline constexpr uint32_t kReparsePointType = 0xC0;

// Attribute header, common part.
inline constexpr uint64_t kAttributeTypeOffset = 0x00;    // u32
inline constexpr uint64_t kAttributeLengthOffset = 0x04;  // u32, the whole attribute
inline constexpr uint64_t kNonResidentOffset = 0x08;      // u8, 0: resident
inline constexpr uint64_t kNameLengthOffset = 0x09;       // u8, 0: unnamed
// Resident form.
inline constexpr uint64_t kValueLengthOffset = 0x10;      // u32
inline constexpr uint64_t kValueOffsetOffset = 0x14;      // u16, from the attribute
inline constexpr uint64_t kResidentHeaderLength = 0x16;   // through the value offset
// Non-resident form.
inline constexpr uint64_t kLowestVcnOffset = 0x10;        // u64
inline constexpr uint64_t kRunListOffsetOffset = 0x20;    // u16, from the attribute
inline constexpr uint64_t kAllocatedSizeOffset = 0x28;    // u64, valid in the first piece
inline constexpr uint64_t kDataSizeOffset = 0x30;         // u64
inline constexpr uint64_t kNonResidentHeaderLength = 0x40;

// $FILE_NAME value: the file attribute flags, the name's length in UTF-16
// units, its namespace and its characters.
inline constexpr uint64_t kFileNameFlagsOffset = 56;      // u32
inline constexpr uint64_t kFileNameLengthOffset = 64;     // u8
inline constexpr uint64_t kFileNameNamespaceOffset = 65;  // u8
inline constexpr uint64_t kFileNameCharsOffset = 66;
inline constexpr uint64_t kFileNameMinValue = 66;
inline constexpr uint32_t kReparseFileAttribute = 0x400;
// Name namespaces: POSIX 0, Win32 1, DOS 2, a name that is both Win32 and DOS 3.
inline constexpr uint8_t kWin32Namespace = 1;
inline constexpr uint8_t kDosNamespace = 2;

// An attribute header holds at least its type, length and form fields.
inline constexpr uint64_t kMinAttributeLength = 16;

// Walks the attributes of `record` from the one at `first`: calls
// visit(offset, type, length) for each attribute before the end marker, as
// long as `header_bytes` (at least kMinAttributeLength) from its start lie in
// the record and its length is at least kMinAttributeLength and within the
// record; stops at the first attribute that fails this, or when visit returns
// false. Each decoder passes the header it needs of every attribute it looks
// at: the rule of where the walk ends is that decoder's own.
template <typename Visit>
void for_each_attribute(std::span<const uint8_t> record, uint64_t first, uint64_t header_bytes,
                        Visit&& visit) {
  const uint64_t size = record.size();
  uint64_t p = first;
  while (fits(size, p, header_bytes)) {
    const uint32_t type = u32_at(record, p + kAttributeTypeOffset);
    if (type == kEndOfAttributes) return;
    const uint64_t length = u32_at(record, p + kAttributeLengthOffset);
    if (length < kMinAttributeLength || !fits(size, p, length)) return;
    if (!visit(p, type, length)) return;
    p += length;
  }
}

// The caller has checked that four bytes are there.
inline bool has_file_signature(const uint8_t* record) {
  return record[0] == 'F' && record[1] == 'I' && record[2] == 'L' && record[3] == 'E';
}

}  // namespace qm::record_layout
