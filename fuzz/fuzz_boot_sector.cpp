// Boot-sector decoding: any 512 bytes give an error or a geometry that keeps
// the promises of its header (record size 22..65536, a cluster of the
// sectors-per-cluster byte's power form at most 2 MiB, no offset overflow).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/boot_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sector(data, data + size);  // exact size, so overreads are caught
  qm::Result<qm::NtfsGeometry> geometry = qm::parse_boot_sector(sector);
  if (!geometry) return 0;
  if (size < qm::kBootSectorSize) __builtin_trap();
  if (geometry->record_size < 22 || geometry->record_size > 65536) __builtin_trap();
  if (geometry->mft_lcn < 0 || geometry->cluster_size == 0) __builtin_trap();
  if (geometry->cluster_size !=
      uint64_t{geometry->bytes_per_sector} * geometry->sectors_per_cluster) {
    __builtin_trap();
  }
  if (sector[0x0D] > 0x80 && geometry->cluster_size > (uint64_t{2} << 20)) __builtin_trap();
  return 0;
}
