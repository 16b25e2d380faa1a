// The volume's size and free space. The size is the boot sector's count of
// sectors (the 64-bit field at 0x28) in whole clusters; the free space is
// read from the cluster bitmap, $Bitmap (record 6): the clear bits of its
// unnamed $DATA, one a cluster, counted over the volume's clusters only.
//
// The bitmap is read in pieces of a fixed size through its data runs. A
// $Bitmap record that is damaged, runs that do not hold every cluster's bit,
// or a piece past the end of the volume leave the free space unknown; a
// failed read is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_map.h"

namespace qm {

class VolumeReader;

inline constexpr uint64_t kBitmapRecord = 6;

struct VolumeSpace {
  uint64_t volume_bytes = 0;
  std::optional<uint64_t> free_bytes;
};

// The clear bits among the first `bits` bits of `bytes` (least significant
// bit first); bits beyond `bytes` are not counted.
uint64_t count_clear_bits(std::span<const uint8_t> bytes, uint64_t bits);

// The volume's clusters by its boot sector (the first 512 bytes): total
// sectors / sectors per cluster; 0 when the sector is too short or the
// geometry holds no cluster.
uint64_t volume_clusters(std::span<const uint8_t> boot_sector, const NtfsGeometry& geometry);

Result<VolumeSpace> read_volume_space(VolumeReader& reader, const NtfsGeometry& geometry,
                                      const MftMap& map);

}  // namespace qm
