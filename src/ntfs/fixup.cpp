#include "ntfs/fixup.h"

#include <algorithm>

#include "base/little_endian.h"

namespace qm {

namespace {

constexpr uint64_t kArrayOffsetField = 4;
constexpr uint64_t kArrayCountField = 6;
constexpr uint64_t kMinRecordLength = 8;
// NTFS protects every 512 bytes of a record, whatever the sector size.
constexpr uint32_t kProtectedBlock = 512;

}  // namespace

uint32_t fixup_stride(std::span<const uint8_t> record, uint32_t bytes_per_sector) {
  if (bytes_per_sector <= kProtectedBlock) return bytes_per_sector;
  const uint16_t count = u16_at(record, kArrayCountField);
  if (count >= 1 && uint64_t{count} - 1 == record.size() / kProtectedBlock) return kProtectedBlock;
  return bytes_per_sector;
}

Status apply_fixup(std::span<uint8_t> record, uint32_t stride) {
  const uint64_t length = record.size();
  if (length < kMinRecordLength) return fail(ErrorKind::InvalidData, "invalid file record");

  const uint64_t offset = u16_at(record, kArrayOffsetField);
  const uint64_t count = u16_at(record, kArrayCountField);
  if (count == 0 || offset + 2 * count > length) {
    return fail(ErrorKind::InvalidData, "invalid update sequence array");
  }
  if (count == 1) return {};
  // Each stride ends in a two-byte slot; a stride below 2 has no room for it.
  if (stride < 2) return fail(ErrorKind::InvalidData, "invalid update sequence array");

  const uint64_t sectors = std::min<uint64_t>(count - 1, length / stride);
  for (uint64_t k = 1; k <= sectors; ++k) {
    const uint64_t slot = k * stride - 2;
    record[slot] = record[offset + 2 * k];
    record[slot + 1] = record[offset + 2 * k + 1];
  }
  return {};
}

}  // namespace qm
