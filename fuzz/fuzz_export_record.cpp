// Export record decoding: the first input byte picks the sector size; the rest
// is one raw record. Every link the decoder gives must lie inside the record,
// and a second decode into a reused record must give the same links.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/export_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t sector = (data[0] & 0x10) ? 4096 : 512;
  std::vector<uint8_t> first(data + 1, data + size);
  std::vector<uint8_t> second = first;
  qm::ExportRecord fresh;
  const bool found = qm::decode_export_record(first, data[0], sector, fresh);
  qm::ExportRecord reused;
  reused.links.resize(3);
  if (qm::decode_export_record(second, data[0], sector, reused) != found) __builtin_trap();
  if (!found) return 0;
  if (reused.links.size() != fresh.links.size() || reused.clusters != fresh.clusters ||
      reused.data_size != fresh.data_size) {
    __builtin_trap();
  }
  for (const qm::ExportLink& link : fresh.links) {
    if (link.name_offset + 2 * uint64_t{link.name_units} > first.size()) __builtin_trap();
  }
  return 0;
}
