#include "ntfs/boot_sector.h"

#include <array>
#include <cstring>

#include "base/checked_math.h"
#include "base/little_endian.h"
#include "ntfs/volume_reader.h"

namespace qm {

namespace {

constexpr uint8_t kNtfsOemId[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
constexpr uint64_t kOemIdOffset = 0x03;
constexpr uint64_t kBytesPerSectorOffset = 0x0B;
constexpr uint64_t kSectorsPerClusterOffset = 0x0D;
constexpr uint64_t kMftLcnOffset = 0x30;
constexpr uint64_t kClustersPerRecordOffset = 0x40;
constexpr uint64_t kSerialNumberOffset = 0x48;

// A record must hold its header up to the first-attribute offset, and one
// record buffer must stay small enough to allocate without thought.
constexpr uint64_t kMinRecordSize = 22;
constexpr uint64_t kMaxRecordSize = 65536;

// Windows formats clusters of up to 2 MiB; a larger one is nothing it makes.
constexpr uint64_t kMaxClusterSize = uint64_t{2} << 20;

std::unexpected<Error> invalid(const char* message) {
  return fail(ErrorKind::InvalidData, message);
}

// The clusters-per-record byte: a positive count of clusters, or the negative
// exponent of a power of two. 0 means nothing, nor does 2^64 or more.
Result<uint64_t> record_size_from(int8_t clusters_per_record, uint64_t cluster_size) {
  uint64_t size = 0;
  if (clusters_per_record > 0) {
    // With the cluster size parse_boot_sector passes, this is at most 127 * 65535 * 255, about
    // 2.1e9, so it cannot overflow. 2 clusters of 4096 bytes give 8192.
    size = static_cast<uint64_t>(clusters_per_record) * cluster_size;
  } else if (clusters_per_record < 0) {
    // The byte 0xF6 is -10 and gives 1 << 10 = 1024 bytes, whatever the cluster size. A shift by
    // 64 or more is undefined, so the exponent is checked before it is used.
    const int exponent = -static_cast<int>(clusters_per_record);
    if (exponent >= 64) return invalid("invalid MFT record size");
    size = uint64_t{1} << exponent;
  } else {
    return invalid("invalid MFT record size");
  }
  if (size < kMinRecordSize || size > kMaxRecordSize) return invalid("invalid MFT record size");
  return size;
}

// The sectors-per-cluster byte: a plain count up to 0x80; above that, as
// Windows writes clusters of 64 KiB and more, 2^(256 - byte) sectors, the
// negative exponent of the clusters-per-record byte. 0 means nothing, and
// the power form may not give a cluster over 2 MiB.
Result<uint32_t> sectors_per_cluster_from(uint8_t stored, uint16_t bytes_per_sector) {
  if (stored == 0) return invalid("invalid NTFS boot sector");
  if (stored <= 0x80) return uint32_t{stored};
  const int exponent = 256 - int{stored};
  // 2^22 sectors of even one byte is over 2 MiB.
  if (exponent > 21) return invalid("invalid NTFS boot sector");
  const uint32_t sectors = uint32_t{1} << exponent;
  if (uint64_t{sectors} * bytes_per_sector > kMaxClusterSize) {
    return invalid("invalid NTFS boot sector");
  }
  return sectors;
}

}  // namespace

bool has_ntfs_oem_id(std::span<const uint8_t> sector) {
  return fits(sector.size(), kOemIdOffset, sizeof kNtfsOemId) &&
         std::memcmp(sector.data() + kOemIdOffset, kNtfsOemId, sizeof kNtfsOemId) == 0;
}

Result<NtfsGeometry> parse_boot_sector(std::span<const uint8_t> sector) {
  if (sector.size() < kBootSectorSize) {
    return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
  }
  if (!has_ntfs_oem_id(sector)) return invalid("volume is not NTFS");

  NtfsGeometry geometry;
  geometry.bytes_per_sector = u16_at(sector, kBytesPerSectorOffset);
  if (geometry.bytes_per_sector == 0) return invalid("invalid NTFS boot sector");
  auto sectors_per_cluster =
      sectors_per_cluster_from(u8_at(sector, kSectorsPerClusterOffset), geometry.bytes_per_sector);
  if (!sectors_per_cluster) return std::unexpected(sectors_per_cluster.error());
  geometry.sectors_per_cluster = *sectors_per_cluster;
  geometry.cluster_size =
      uint64_t{geometry.bytes_per_sector} * uint64_t{geometry.sectors_per_cluster};

  const auto clusters_per_record = static_cast<int8_t>(u8_at(sector, kClustersPerRecordOffset));
  auto record_size = record_size_from(clusters_per_record, geometry.cluster_size);
  if (!record_size) return std::unexpected(record_size.error());
  geometry.record_size = *record_size;

  geometry.mft_lcn = static_cast<int64_t>(u64_at(sector, kMftLcnOffset));
  if (geometry.mft_lcn < 0) return invalid("invalid MFT LCN");
  if (!checked_mul(static_cast<uint64_t>(geometry.mft_lcn), geometry.cluster_size,
                   geometry.mft_offset)) {
    return invalid("invalid MFT LCN");
  }
  geometry.serial_number = u64_at(sector, kSerialNumberOffset);
  return geometry;
}

Result<NtfsGeometry> read_boot_geometry(VolumeReader& reader) {
  std::array<uint8_t, kBootSectorSize> sector{};
  if (auto read = reader.read_exact_at(0, sector); !read) return std::unexpected(read.error());
  return parse_boot_sector(sector);
}

}  // namespace qm
