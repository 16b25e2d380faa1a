#include "ntfs/mft_map.h"

#include <vector>

#include "base/checked_math.h"
#include "ntfs/fixup.h"
#include "ntfs/volume_reader.h"

namespace qm {

uint64_t record_count_for(uint64_t data_size, uint64_t record_size) {
  if (record_size == 0) return 0;
  return saturating_add(data_size, record_size - 1) / record_size;
}

Result<MftMap> map_mft(VolumeReader& reader, const NtfsGeometry& geometry) {
  // The boot-sector checks bound the record size; this buffer is one record.
  std::vector<uint8_t> record(geometry.record_size, 0);
  if (auto read = reader.read_exact_at(geometry.mft_offset, record); !read) {
    return std::unexpected(read.error());
  }
  if (auto fixed = apply_fixup(record, fixup_stride(record, geometry.bytes_per_sector)); !fixed) {
    return std::unexpected(fixed.error());
  }
  auto runs = decode_data_runs(record);
  if (!runs) return std::unexpected(runs.error());

  MftMap map;
  map.extents = std::move(runs->extents);
  map.data_size = runs->data_size;
  map.record_count = record_count_for(map.data_size, geometry.record_size);
  return map;
}

}  // namespace qm
