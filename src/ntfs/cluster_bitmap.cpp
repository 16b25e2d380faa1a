/*
 * Takes a volume's size from its boot sector and its free space from the clear bits of $Bitmap.
 * read_volume_space sets the size first, then locates record 6 through the $MFT extents, fixes it
 * up, decodes its runs and feeds the bitmap through them piece by piece to count_clear_bits. The
 * size therefore survives each early return of the space, while the free bytes stay unset until
 * the last piece was counted.
 */
#include "ntfs/cluster_bitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "base/checked_math.h"
#include "base/little_endian.h"
#include "ntfs/data_runs.h"
#include "ntfs/fixup.h"
#include "ntfs/volume_reader.h"

namespace qm {

namespace {

constexpr uint64_t kTotalSectorsOffset = 0x28;
constexpr uint64_t kPieceBytes = uint64_t{1} << 20;

}  // namespace

uint64_t count_clear_bits(std::span<const uint8_t> bytes, uint64_t bits) {
  const uint64_t whole = std::min<uint64_t>(bits / 8, bytes.size());
  uint64_t set = 0;
  for (uint64_t i = 0; i < whole; ++i) set += static_cast<uint64_t>(std::popcount(bytes[i]));
  uint64_t counted = whole * 8;
  // A last partial byte counts by its low bits alone: for 12 bits over the bytes FF 05, the first
  // byte gives 8 set bits, the mask 0x0F leaves 2 in the second, and 12 - 10 = 2 are clear.
  if (whole < bytes.size() && bits % 8 != 0) {
    const unsigned rest = static_cast<unsigned>(bits % 8);
    const uint8_t mask = static_cast<uint8_t>((1u << rest) - 1);
    set += static_cast<uint64_t>(std::popcount(static_cast<uint8_t>(bytes[whole] & mask)));
    counted += rest;
  }
  return counted - set;
}

uint64_t volume_clusters(std::span<const uint8_t> boot_sector, const NtfsGeometry& geometry) {
  if (boot_sector.size() < kBootSectorSize || geometry.sectors_per_cluster == 0) return 0;
  return u64_at(boot_sector, kTotalSectorsOffset) / geometry.sectors_per_cluster;
}

Result<VolumeSpace> read_volume_space(VolumeReader& reader, const NtfsGeometry& geometry,
                                      const MftMap& map) {
  std::array<uint8_t, kBootSectorSize> sector{};
  if (Status read = reader.read_exact_at(0, sector); !read) return std::unexpected(read.error());
  VolumeSpace space;
  const uint64_t clusters = volume_clusters(sector, geometry);
  space.volume_bytes = saturating_mul(clusters, geometry.cluster_size);
  if (map.record_count <= kBitmapRecord) return space;

  auto unknown_on_eof = [&](const Error& error) -> Result<VolumeSpace> {
    if (error.kind == ErrorKind::UnexpectedEof) return space;
    return std::unexpected(error);
  };
  std::vector<uint8_t> record(static_cast<size_t>(geometry.record_size));
  Result<bool> found = read_through_extents(reader, map.extents, geometry.cluster_size,
                                            kBitmapRecord * geometry.record_size, record);
  if (!found) return unknown_on_eof(found.error());
  if (!*found || !apply_fixup(record, fixup_stride(record, geometry.bytes_per_sector))) {
    return space;
  }
  Result<DataRuns> runs = decode_data_runs(record);
  if (!runs) return space;
  const uint64_t bytes = clusters / 8 + (clusters % 8 != 0 ? 1 : 0);
  if (runs->data_size < bytes) return space;

  std::vector<uint8_t> piece(static_cast<size_t>(std::min(kPieceBytes, std::max<uint64_t>(bytes, 1))));
  uint64_t free_clusters = 0;
  for (uint64_t at = 0; at < bytes; at += piece.size()) {
    const uint64_t length = std::min<uint64_t>(piece.size(), bytes - at);
    std::span<uint8_t> part(piece.data(), static_cast<size_t>(length));
    Result<bool> held = read_through_extents(reader, runs->extents, geometry.cluster_size, at, part);
    if (!held) return unknown_on_eof(held.error());
    if (!*held) return space;
    // The last byte may hold bits past the last cluster, which must not count as free. With
    // 10,000,001 clusters the bitmap takes 1,250,001 bytes; the second piece has 201,425 of them,
    // or 1,611,400 bits, but only 1,611,393 clusters remain, so 7 bits are left out.
    free_clusters += count_clear_bits(part, std::min(clusters - at * 8, length * 8));
  }
  space.free_bytes = saturating_mul(free_clusters, geometry.cluster_size);
  return space;
}

}  // namespace qm
