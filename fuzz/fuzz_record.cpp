// File-record decoding: the first input byte picks the record number (so that
// the root record's special case is reached) and the sector size; the rest is
// one raw record, decoded twice to check that the reused name buffer does not
// carry anything from one record to the next.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t record_number = data[0] & 0x0F;
  const uint32_t sector = (data[0] & 0x10) ? 4096 : 512;
  std::vector<uint8_t> first(data + 1, data + size);
  std::vector<uint8_t> second = first;
  qm::DecodedRecord reused;
  reused.name = "left over from an earlier record";
  const bool found = qm::decode_record(first, record_number, sector, reused);
  std::optional<qm::DecodedRecord> fresh = qm::decode_record(second, record_number, sector);
  if (found != fresh.has_value()) __builtin_trap();
  if (found && (reused.name != fresh->name || reused.file_size != fresh->file_size ||
                reused.parent != fresh->parent)) {
    __builtin_trap();
  }
  return 0;
}
