/*
 * Works out from the metadata how many entries the disk needs, then turns block numbers into table
 * indexes and reads those entries through the page cache.
 */
#include "disk/vhdx_bat.h"

#include "base/little_endian.h"

namespace qm {

Result<VhdxBat> VhdxBat::open(ReadFileAt read, const VhdxRegions& regions,
                              const VhdxMetadata& metadata, const std::string& path,
                              CacheBudget& budget) {
  const uint64_t chunk_ratio =
      (uint64_t{1} << 23) * metadata.logical_sector_size / metadata.block_size;
  const uint64_t blocks = (metadata.virtual_size + metadata.block_size - 1) / metadata.block_size;
  // With 512-byte sectors and 32 MiB blocks the ratio is 2^32 / 2^25 = 128. A disk of 300 blocks
  // then needs 300 + 299 / 128 = 302 entries, or 3 * 129 = 387 with a parent.
  uint64_t entries = blocks + (blocks ? (blocks - 1) / chunk_ratio : 0);
  if (metadata.has_parent) entries = (blocks + chunk_ratio - 1) / chunk_ratio * (chunk_ratio + 1);
  if (entries * 8 > regions.bat_length) {
    return fail(ErrorKind::InvalidData, path + ": VHDX BAT is smaller than the disk");
  }
  const size_t pages = table_pages(budget, entries * 8);
  return VhdxBat(TableCache(std::move(read), regions.bat_offset, entries * 8, pages), chunk_ratio);
}

Result<VhdxBatEntry> VhdxBat::entry(uint64_t index) {
  auto bytes = table_.entry(index * 8, 8);
  if (!bytes) return std::unexpected(bytes.error());
  const uint64_t raw = u64_at(*bytes, 0);
  return VhdxBatEntry{raw & 7, (raw >> 20) * kVhdxMib};
}

Result<VhdxBatEntry> VhdxBat::payload(uint64_t block) {
  return entry(block + block / chunk_ratio_);
}

Result<VhdxBatEntry> VhdxBat::sector_bitmap(uint64_t block) {
  const uint64_t chunk = block / chunk_ratio_;
  // At ratio 128, block 130 is in chunk 1, whose bitmap entry is 2 * 129 - 1 = 257; its payload
  // entry is 130 + 1 = 131.
  return entry((chunk + 1) * (chunk_ratio_ + 1) - 1);
}

}  // namespace qm
