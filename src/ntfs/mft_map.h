// The map of the $MFT: its extents on the volume and how many record slots it
// holds, read from $MFT record 0 at the position the boot sector gives.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_runs.h"

namespace qm {

class VolumeReader;

struct MftMap {
  std::vector<MftExtent> extents;
  uint64_t data_size = 0;
  uint64_t record_count = 0;
};

// A table of fewer records than this holds no files: the scan ends empty.
inline constexpr uint64_t kMinRecordCount = 6;

// ceil(data_size / record_size), the sum saturating instead of wrapping.
uint64_t record_count_for(uint64_t data_size, uint64_t record_size);

Result<MftMap> map_mft(VolumeReader& reader, const NtfsGeometry& geometry);

}  // namespace qm
