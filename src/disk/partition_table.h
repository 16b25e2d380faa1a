// Partition tables of whole disks: the MBR with its extended partitions and
// their chain of logical partitions, and the GPT behind a protective MBR.
//
// The decoder reads the disk only through the callback it is given and only
// inside the device's size; every table field is checked against the bytes
// read before it is used. A device whose first sector is an NTFS boot sector
// is a volume, whatever else it holds, and has no table. A damaged entry (one
// that reaches past the end of the device, overlaps a partition kept before
// it, or lies outside its extended partition) is left out. An MBR with a
// protective 0xEE entry (also a hybrid one, whose other slots list some GPT
// partitions) stands for a GPT: the primary GPT is read (header at LBA 1),
// and when its header or entry array is damaged (wrong CRC-32, a field out of
// range) the backup (header in the last sector, entries where it says); with
// both damaged the table is a GPT without partitions, never the MBR's slots.
// Each EBR of the chain of logical partitions may hold its partition and its
// link in any of its four slots; the chain stops at a sector without the boot
// signature, at an EBR it has already visited and after kMaxLogicalPartitions
// links, so no input loops.
//
// Partitions are numbered as Linux numbers them: MBR primaries 1 to 4 by their
// slot, logical partitions from 5 in chain order (and slot order within an
// EBR), GPT entries by their index from 1. A left-out entry keeps its number
// to itself, but for an entry in slot 2 or 3 of an EBR that lies outside the
// extended partition, which Linux takes for stray bytes and does not number.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace qm {

enum class PartitionScheme { kNone, kMbr, kGpt };

struct Partition {
  uint32_t number = 0;
  uint64_t offset = 0;  // bytes from the start of the device
  uint64_t length = 0;  // bytes, never 0
  uint8_t mbr_type = 0;                 // MBR partition type; 0 in a GPT
  std::array<uint8_t, 16> type_guid{};  // GPT partition type, as stored; zero in an MBR
};

struct PartitionTable {
  PartitionScheme scheme = PartitionScheme::kNone;
  uint32_t sector_size = 0;  // logical sector size the table is written in
  std::vector<Partition> partitions;  // in number order
  // Entries left out because they run past the end of the device (a disk
  // cut short), with their numbers, for the message that says so.
  std::vector<Partition> past_end;
  uint64_t device_size = 0;
};

// Fills all of `out` with device bytes from `offset`, or fails.
using ReadAt = std::function<Status(uint64_t offset, std::span<uint8_t> out)>;

inline constexpr uint32_t kMaxLogicalPartitions = 256;
// The largest GPT entry array read (8192 entries of 128 bytes).
inline constexpr uint64_t kMaxGptEntryArray = 1 << 20;

// Decodes the table of a device of `device_size` bytes. A read that runs past
// the end counts as damage; any other failed read is returned.
// `sector_size_hint` is the logical sector size the device reports (a
// virtual disk's header), tried first for a GPT; 0 when unknown, and the
// GPT is looked for in 512-byte, then 4096-byte sectors. An MBR (and its
// EBRs) counts 4096-byte sectors when the hint says 4096, else 512-byte ones.
Result<PartitionTable> read_partition_table(const ReadAt& read, uint64_t device_size,
                                            uint32_t sector_size_hint = 0);

}  // namespace qm
