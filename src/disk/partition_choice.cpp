/*
 * Narrows a device to the byte range of one NTFS volume. `locate_volume` does the reading: it
 * decodes the partition table, tests the first sector of each partition, and hands both results to
 * `choose_partition`, which does no I/O and decides from them alone. The two lists are matched by
 * index, so they must stay in step. An empty choice means the whole device, which is different
 * from an error.
 */
#include "disk/partition_choice.h"

#include <array>
#include <cstdio>

#include "base/checked_math.h"
#include "ntfs/boot_sector.h"
#include "ntfs/volume_reader.h"

namespace qm {

namespace {

// Number 2 for drive C gives "--partition C:=2", used both to quote the request and to suggest
// one.
std::string option_text(const PartitionRequest& request, uint32_t number) {
  return "--partition " + std::string(1, request.letter) + ":=" + std::to_string(number);
}

std::unexpected<Error> invalid_input(std::string message) {
  return fail(ErrorKind::InvalidInput, std::move(message));
}

std::unexpected<Error> past_end_error(const PartitionTable& table, const Partition& cut,
                                      const PartitionRequest& request) {
  // The sum saturates because offset and length come from the disk's own table, and for a
  // partition past the end nothing has bounded their sum; wrapping would report an end near zero.
  return fail(ErrorKind::InvalidData,
              "partition " + std::to_string(cut.number) + " of " + request.path +
                  " runs past the end of the disk (it ends at byte " +
                  std::to_string(saturating_add(cut.offset, cut.length)) + ", the disk has " +
                  std::to_string(table.device_size) + ")");
}

}  // namespace

std::string size_text(uint64_t bytes) {
  // 1023 stays "1023 B", while 1536 becomes "1.5 KiB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 1023.96 MiB shows as 1.0 GiB, not as 1024.0 MiB.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    // The bound on `unit` is never what limits a real size: the largest 64-bit count is about 16
    // EiB, which the last unit holds.
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

Result<std::optional<Partition>> choose_partition(const PartitionTable& table,
                                                  const std::vector<bool>& ntfs,
                                                  const PartitionRequest& request) {
  if (table.scheme == PartitionScheme::kNone) {
    if (request.number) {
      return invalid_input(option_text(request, *request.number) + ": " + request.path +
                           " is not a partitioned disk");
    }
    return std::optional<Partition>{};
  }

  if (request.number) {
    for (size_t i = 0; i < table.partitions.size(); ++i) {
      if (table.partitions[i].number != *request.number) continue;
      // A flag list shorter than the table counts as "not NTFS" for the partitions it does not
      // reach.
      if (i >= ntfs.size() || !ntfs[i]) {
        return invalid_input(option_text(request, *request.number) + ": partition " +
                             std::to_string(*request.number) + " of " + request.path +
                             " is not NTFS");
      }
      return std::optional<Partition>{table.partitions[i]};
    }
    // Looked up after the partitions that fit, so a number the table does list gets the message
    // about the cut disk rather than "has no partition".
    for (const Partition& cut : table.past_end) {
      if (cut.number == *request.number) return past_end_error(table, cut, request);
    }
    return invalid_input(option_text(request, *request.number) + ": " + request.path +
                         " has no partition " + std::to_string(*request.number));
  }

  std::vector<Partition> found;
  for (size_t i = 0; i < table.partitions.size() && i < ntfs.size(); ++i) {
    if (ntfs[i]) found.push_back(table.partitions[i]);
  }
  if (found.empty()) {
    // A disk cut short (a partial copy): its table still lists what is cut
    // off, most likely the volume that was wanted.
    if (!table.past_end.empty()) {
      // Only the first cut partition in table order is named, and its content is unknown, since
      // its first sector is not tested.
      return past_end_error(table, table.past_end.front(), request);
    }
    return fail(ErrorKind::InvalidData, "no NTFS partition on " + request.path);
  }
  // A single candidate needs no request; with two or more the code refuses to guess.
  if (found.size() == 1) return std::optional<Partition>{found.front()};

  std::string message = request.path + " holds " + std::to_string(found.size()) +
                        " NTFS partitions: ";
  // Two matches read like "1 (100.0 MiB at byte 1048576), 3 (99.4 GiB at byte 122683392)", and the
  // closing hint offers the first of them.
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) message += ", ";
    message += std::to_string(found[i].number) + " (" + size_text(found[i].length) +
               " at byte " + std::to_string(found[i].offset) + ")";
  }
  message += "; choose one with " + option_text(request, found.front().number);
  return invalid_input(std::move(message));
}

Result<VolumeExtent> locate_volume(VolumeReader& disk, const PartitionRequest& request) {
  // A device whose size the system does not tell cannot have its table
  // checked against its end: it is taken for a volume.
  PartitionTable table;
  if (auto size = disk.device_size()) {
    auto decoded = read_partition_table(
        [&disk](uint64_t offset, std::span<uint8_t> out) { return disk.read_exact_at(offset, out); },
        *size, disk.logical_sector_size());
    if (!decoded) return std::unexpected(decoded.error());
    table = std::move(*decoded);
  }

  std::vector<bool> ntfs;
  for (const Partition& partition : table.partitions) {
    std::array<uint8_t, kBootSectorSize> sector{};
    bool holds_ntfs = false;
    // A partition too short for a boot sector is not read at all, as the read would run into
    // whatever follows it.
    if (partition.length >= sector.size()) {
      auto read = disk.read_exact_at(partition.offset, sector);
      // A device that ends early only makes this partition not NTFS. Any other failure stops the
      // search, because skipping an unreadable partition could leave another as the sole match and
      // have it chosen silently.
      if (!read && read.error().kind != ErrorKind::UnexpectedEof) {
        return std::unexpected(read.error());
      }
      holds_ntfs = read && has_ntfs_oem_id(sector);
    }
    // Pushed exactly once per partition, whatever the outcome, to keep `ntfs[i]` beside
    // `table.partitions[i]`.
    ntfs.push_back(holds_ntfs);
  }

  auto chosen = choose_partition(table, ntfs, request);
  if (!chosen) return std::unexpected(chosen.error());
  // No partition was chosen because there is no table: offset 0 without a length covers the device
  // to its end.
  if (!*chosen) return VolumeExtent{};
  return VolumeExtent{(*chosen)->offset, (*chosen)->length};
}

}  // namespace qm
