// The update-sequence fixup with any stride: the first two input bytes give
// the sector size, the rest is the record. On failure the record must be
// unchanged; on success only the last two bytes of each stride may change.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/fixup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t sector = data[0] | (data[1] << 8);
  const std::vector<uint8_t> original(data + 2, data + size);
  std::vector<uint8_t> record = original;
  const uint32_t stride = qm::fixup_stride(record, sector);
  qm::Status status = qm::apply_fixup(record, stride);
  if (!status) {
    if (record != original) __builtin_trap();
    return 0;
  }
  for (size_t i = 0; i < record.size(); ++i) {
    const bool sector_end = stride >= 2 && (i % stride) >= stride - 2;
    if (record[i] != original[i] && !sector_end) __builtin_trap();
  }
  return 0;
}
