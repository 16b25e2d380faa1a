// The on-disk layout of a FILE record that more than one decoder reads: the
// header fields, the attribute type codes and the attribute header's fixed
// part. Offsets are in bytes from the start of the record or the attribute;
// every field is little-endian.
#pragma once

#include <cstdint>

namespace qm::record_layout {

// FILE record header.
inline constexpr uint64_t kFirstAttributeOffset = 0x14;  // u16
inline constexpr uint64_t kFlagsOffset = 0x16;           // u8, low byte of the u16 flags
inline constexpr uint64_t kBaseRecordOffset = 0x20;      // u64 file reference
inline constexpr uint8_t kFlagInUse = 0x01;
inline constexpr uint8_t kFlagDirectory = 0x02;

// Attribute type codes; kEndOfAttributes ends the list.
inline constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;
inline constexpr uint32_t kAttributeListType = 0x20;
inline constexpr uint32_t kFileNameType = 0x30;
inline constexpr uint32_t kDataType = 0x80;
inline constexpr uint32_t kReparsePointType = 0xC0;

// An attribute header holds at least its type, length and form fields.
inline constexpr uint64_t kMinAttributeLength = 16;

// The caller has checked that four bytes are there.
inline bool has_file_signature(const uint8_t* record) {
  return record[0] == 'F' && record[1] == 'I' && record[2] == 'L' && record[3] == 'E';
}

}  // namespace qm::record_layout
