// The NTFS boot sector and the geometry derived from it: sector, cluster and
// file-record sizes and where the $MFT starts. Only the OEM identifier, bytes
// per sector, sectors per cluster, the $MFT cluster, the clusters-per-record
// byte and the volume serial number are read. The sectors-per-cluster byte is
// a count up to 0x80 and above it 2^(256 - byte), as Windows writes clusters
// of 64 KiB to 2 MiB. A geometry that is returned is safe to use: its record
// size lies between 22 and 65536 bytes, a cluster in the power form is at
// most 2 MiB, and its $MFT offset did not overflow.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace qm {

class VolumeReader;

struct NtfsGeometry {
  uint16_t bytes_per_sector = 0;
  uint32_t sectors_per_cluster = 0;  // 1..128, or a power of two from the byte's power form
  uint64_t cluster_size = 0;
  uint64_t record_size = 0;
  int64_t mft_lcn = 0;
  uint64_t mft_offset = 0;
  uint64_t serial_number = 0;  // the volume's serial number (its identity, not checked)
};

inline constexpr size_t kBootSectorSize = 512;

// Whether `sector`, the first bytes of a volume, holds the NTFS OEM
// identifier: the test that tells an NTFS volume from anything else.
bool has_ntfs_oem_id(std::span<const uint8_t> sector);

// Decodes the first 512 bytes of a volume.
Result<NtfsGeometry> parse_boot_sector(std::span<const uint8_t> sector);

// Reads the boot sector at offset 0 and decodes it.
Result<NtfsGeometry> read_boot_geometry(VolumeReader& reader);

}  // namespace qm
