// Which part of an opened device is the NTFS volume to scan: the whole device
// when it is a volume (it has no partition table, or its first sector is an
// NTFS boot sector), else the one NTFS partition of its table, or the one the
// user chose with --partition. A partition holds NTFS when its first sector
// holds the NTFS OEM identifier. Owns the messages that say why no choice
// could be made; they name the device as the user gave it. A partition the
// table lists past the end of the disk (a copy cut short) is named with
// where it ends and how long the disk is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/partition_table.h"

namespace qm {

class VolumeReader;

struct PartitionRequest {
  std::string path;                // the device as the user named it
  char letter = 'C';               // the drive the scan reports
  std::optional<uint32_t> number;  // the partition asked for, if any
};

// Where the volume lies on the device: from `offset`, `length` bytes long,
// or to the end of the device when there is no length.
struct VolumeExtent {
  uint64_t offset = 0;
  std::optional<uint64_t> length;
};

// The choice from a decoded table and, per partition of it, whether it holds
// NTFS (`ntfs[i]` belongs to `table.partitions[i]`): no partition for a
// device without a table, else the chosen one or an error.
Result<std::optional<Partition>> choose_partition(const PartitionTable& table,
                                                  const std::vector<bool>& ntfs,
                                                  const PartitionRequest& request);

// Decodes the table of the device `disk` reads (a reader of the whole device)
// and the first sector of each partition, and makes the choice.
Result<VolumeExtent> locate_volume(VolumeReader& disk, const PartitionRequest& request);

// A size as the messages show it: one decimal in the largest binary unit
// that keeps it at 1 or more ("99.4 GiB", "600.0 MiB"), or bytes below 1 KiB.
std::string size_text(uint64_t bytes);

}  // namespace qm
