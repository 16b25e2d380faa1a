#include "disk/partition_table.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/checked_math.h"
#include "base/crc32.h"
#include "base/little_endian.h"
#include "ntfs/boot_sector.h"

namespace qm {

namespace {

constexpr uint64_t kMbrSectorSize = 512;
constexpr uint64_t kMbrEntriesOffset = 0x1BE;
constexpr uint64_t kMbrEntrySize = 16;
constexpr uint64_t kSignatureOffset = 0x1FE;
constexpr uint8_t kGptProtectiveType = 0xEE;

constexpr uint8_t kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr uint64_t kGptMinHeaderSize = 92;
constexpr uint64_t kGptMinEntrySize = 128;
constexpr uint32_t kGptSectorSizes[] = {512, 4096};

struct MbrEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t start = 0;  // in sectors, from the sector the entry is relative to
  uint32_t count = 0;  // in sectors
};

MbrEntry mbr_entry(Bytes sector, int slot) {
  const uint64_t at = kMbrEntriesOffset + kMbrEntrySize * static_cast<uint64_t>(slot);
  return {u8_at(sector, at), u8_at(sector, at + 4), u32_at(sector, at + 8),
          u32_at(sector, at + 12)};
}

bool has_boot_signature(Bytes sector) {
  return u8_at(sector, kSignatureOffset) == 0x55 && u8_at(sector, kSignatureOffset + 1) == 0xAA;
}

bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool used(const MbrEntry& entry) { return entry.type != 0 && entry.count != 0; }

bool overlaps(uint64_t offset, uint64_t length, const Partition& other) {
  return offset < other.offset + other.length && other.offset < offset + length;
}

bool overlaps_any(uint64_t offset, uint64_t length, const std::vector<Partition>& kept) {
  return std::any_of(kept.begin(), kept.end(),
                     [&](const Partition& p) { return overlaps(offset, length, p); });
}

// Reads `out` at `offset` when it lies inside the device. Nothing (a read past
// the end, or one the device cannot fill) is damage and gives false; any other
// failure is returned.
Result<bool> read_inside(const ReadAt& read, uint64_t device_size, uint64_t offset,
                         std::span<uint8_t> out) {
  if (!fits(device_size, offset, out.size())) return false;
  auto done = read(offset, out);
  if (done) return true;
  if (done.error().kind == ErrorKind::UnexpectedEof) return false;
  return std::unexpected(done.error());
}

// Which copy of a GPT's header is read: the primary at LBA 1, or the backup
// in the last sector of the device.
enum class GptCopy { kPrimary, kBackup };

// The GPT written in `sector_size`-byte sectors, read from `copy`, if that
// header names its own LBA and it and its entry array are whole and their
// CRC-32s right.
Result<std::optional<PartitionTable>> read_gpt(const ReadAt& read, uint64_t device_size,
                                               uint32_t sector_size, GptCopy copy) {
  const uint64_t device_sectors = device_size / sector_size;
  if (device_sectors < 3) return std::nullopt;  // no room for the MBR, a header and entries
  const uint64_t header_lba = copy == GptCopy::kPrimary ? 1 : device_sectors - 1;
  std::vector<uint8_t> header(sector_size);
  auto got = read_inside(read, device_size, header_lba * sector_size, header);
  if (!got) return std::unexpected(got.error());
  if (!*got || std::memcmp(header.data(), kGptSignature, sizeof kGptSignature) != 0) {
    return std::nullopt;
  }
  const uint64_t header_size = u32_at(header, 12);
  if (header_size < kGptMinHeaderSize || header_size > sector_size) return std::nullopt;
  const uint32_t header_crc = u32_at(header, 16);
  std::vector<uint8_t> zeroed(header.begin(), header.begin() + static_cast<ptrdiff_t>(header_size));
  std::fill(zeroed.begin() + 16, zeroed.begin() + 20, uint8_t{0});
  if (crc32(zeroed) != header_crc) return std::nullopt;
  if (u64_at(header, 24) != header_lba) return std::nullopt;  // this header's own LBA

  const uint64_t array_lba = u64_at(header, 72);
  const uint64_t entry_count = u32_at(header, 80);
  const uint64_t entry_size = u32_at(header, 84);
  const uint32_t array_crc = u32_at(header, 88);
  if (entry_size < kGptMinEntrySize || entry_size % 8 != 0) return std::nullopt;
  const uint64_t array_size = entry_count * entry_size;  // both below 2^32: no overflow
  if (array_size > kMaxGptEntryArray || array_lba < 2 || array_lba >= device_sectors) {
    return std::nullopt;
  }
  std::vector<uint8_t> array(static_cast<size_t>(array_size));
  got = read_inside(read, device_size, array_lba * sector_size, array);
  if (!got) return std::unexpected(got.error());
  if (!*got || crc32(array) != array_crc) return std::nullopt;

  PartitionTable table;
  table.scheme = PartitionScheme::kGpt;
  table.sector_size = sector_size;
  for (uint64_t index = 0; index < entry_count; ++index) {
    const Bytes entry = Bytes(array).subspan(static_cast<size_t>(index * entry_size),
                                             static_cast<size_t>(entry_size));
    Partition partition;
    std::copy_n(entry.begin(), partition.type_guid.size(), partition.type_guid.begin());
    if (std::all_of(partition.type_guid.begin(), partition.type_guid.end(),
                    [](uint8_t b) { return b == 0; })) {
      continue;  // an unused entry
    }
    const uint64_t first = u64_at(entry, 32);
    const uint64_t last = u64_at(entry, 40);  // inclusive
    if (first == 0 || first > last) continue;
    partition.number = static_cast<uint32_t>(index + 1);
    if (last >= device_sectors) {
      if (checked_mul(first, sector_size, partition.offset) &&
          checked_mul(last - first + 1, sector_size, partition.length)) {
        table.past_end.push_back(partition);
      }
      continue;
    }
    partition.offset = first * sector_size;
    partition.length = (last - first + 1) * sector_size;
    if (overlaps_any(partition.offset, partition.length, table.partitions)) continue;
    table.partitions.push_back(partition);
  }
  return table;
}

// Follows the chain of EBRs of the extended partition `extended`, adding its
// logical partitions to `logicals` and numbering them from `next_number` on.
// Each EBR's data entry starts relative to the EBR itself, its link to the
// next EBR relative to the start of the extended partition; both count
// sectors of `unit` bytes.
Status read_logical_partitions(const ReadAt& read, uint64_t device_size,
                               const Partition& extended, uint64_t unit, uint32_t& next_number,
                               std::vector<Partition>& logicals) {
  const uint64_t extended_end = extended.offset + extended.length;
  std::vector<uint64_t> visited;
  uint64_t ebr = extended.offset;
  std::array<uint8_t, kMbrSectorSize> sector{};
  while (next_number < 5 + kMaxLogicalPartitions && visited.size() < kMaxLogicalPartitions) {
    if (!fits(extended_end, ebr, kMbrSectorSize) ||
        std::find(visited.begin(), visited.end(), ebr) != visited.end()) {
      break;
    }
    visited.push_back(ebr);
    auto got = read_inside(read, device_size, ebr, sector);
    if (!got) return std::unexpected(got.error());
    if (!*got || !has_boot_signature(sector)) break;

    // The link is the first extended entry of any slot; every other used
    // entry is a logical partition, numbered in slot order. Slots 0 and 1 are
    // where partitioning tools write; an entry of slots 2 and 3 that does not
    // lie inside the extended partition is taken for stray bytes and gets no
    // number, one of slots 0 and 1 keeps its number though it is left out.
    std::optional<uint64_t> next_ebr;
    for (int slot = 0; slot < 4; ++slot) {
      const MbrEntry entry = mbr_entry(sector, slot);
      if (!used(entry)) continue;
      if (is_extended(entry.type)) {
        if (!next_ebr && entry.start != 0) {
          next_ebr = extended.offset + uint64_t{entry.start} * unit;
        }
        continue;
      }
      const uint64_t offset = ebr + uint64_t{entry.start} * unit;
      const uint64_t length = uint64_t{entry.count} * unit;
      const bool inside = entry.start != 0 && fits(extended_end, offset, length);
      if (slot >= 2 && !inside) continue;
      const uint32_t number = next_number++;
      if (!inside || overlaps_any(offset, length, logicals)) continue;
      logicals.push_back(Partition{number, offset, length, entry.type, {}});
    }
    if (!next_ebr) break;
    ebr = *next_ebr;
  }
  return {};
}

}  // namespace

Result<PartitionTable> read_partition_table(const ReadAt& read, uint64_t device_size,
                                            uint32_t sector_size_hint) {
  std::array<uint8_t, kMbrSectorSize> mbr{};
  auto got = read_inside(read, device_size, 0, mbr);
  if (!got) return std::unexpected(got.error());
  if (!*got || has_ntfs_oem_id(mbr) || !has_boot_signature(mbr)) return PartitionTable{};

  // A boot sector of some other file system has the signature too, but its
  // boot code seldom reads as four entries with valid status bytes.
  MbrEntry entries[4];
  bool any_used = false;
  bool protective = false;
  for (int slot = 0; slot < 4; ++slot) {
    entries[slot] = mbr_entry(mbr, slot);
    if (entries[slot].status != 0x00 && entries[slot].status != 0x80) return PartitionTable{};
    any_used = any_used || used(entries[slot]);
    protective = protective || entries[slot].type == kGptProtectiveType;
  }
  if (!any_used) return PartitionTable{};

  // A protective entry says the disk is a GPT disk, whatever the other slots
  // of a hybrid MBR hold: the primary GPT, else its backup, is the table,
  // and with both damaged the disk lists no partition (never the MBR's
  // slots, which number partitions differently).
  if (protective) {
    const bool hinted = sector_size_hint == kGptSectorSizes[1];
    const uint32_t sizes[] = {hinted ? kGptSectorSizes[1] : kGptSectorSizes[0],
                              hinted ? kGptSectorSizes[0] : kGptSectorSizes[1]};
    for (GptCopy copy : {GptCopy::kPrimary, GptCopy::kBackup}) {
      for (uint32_t sector_size : sizes) {
        auto gpt = read_gpt(read, device_size, sector_size, copy);
        if (!gpt) return std::unexpected(gpt.error());
        if (*gpt) {
          (*gpt)->device_size = device_size;
          return std::move(**gpt);
        }
      }
    }
    PartitionTable none;
    none.scheme = PartitionScheme::kGpt;
    none.device_size = device_size;
    none.sector_size = kMbrSectorSize;
    return none;
  }

  // The MBR's sector numbers count logical sectors: 4096 bytes on a disk
  // that says it has them, else 512 (the MBR itself does not tell).
  const uint64_t unit = sector_size_hint == 4096 ? 4096 : kMbrSectorSize;
  PartitionTable table;
  table.scheme = PartitionScheme::kMbr;
  table.device_size = device_size;
  table.sector_size = static_cast<uint32_t>(unit);
  std::vector<Partition> extended;
  for (int slot = 0; slot < 4; ++slot) {
    const MbrEntry& entry = entries[slot];
    if (!used(entry) || entry.start == 0) continue;
    const uint64_t offset = uint64_t{entry.start} * unit;
    const uint64_t length = uint64_t{entry.count} * unit;
    Partition partition{static_cast<uint32_t>(slot + 1), offset, length, entry.type, {}};
    if (!fits(device_size, offset, length)) {
      table.past_end.push_back(partition);
      continue;
    }
    if (overlaps_any(offset, length, table.partitions)) continue;
    table.partitions.push_back(partition);
    if (is_extended(entry.type)) extended.push_back(partition);
  }

  uint32_t next_number = 5;
  std::vector<Partition> logicals;
  for (const Partition& container : extended) {
    if (auto chain = read_logical_partitions(read, device_size, container, unit, next_number,
                                         logicals);
        !chain) {
      return std::unexpected(chain.error());
    }
  }
  table.partitions.insert(table.partitions.end(), logicals.begin(), logicals.end());
  return table;
}

}  // namespace qm
