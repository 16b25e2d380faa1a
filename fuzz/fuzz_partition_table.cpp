// Partition-table decoding: any disk (the input is the whole device, its
// size the input's) gives an error-free table whose partitions lie inside
// the device, are not empty, carry distinct numbers and do not overlap,
// except logical partitions inside their extended one. The reads stay
// inside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "disk/partition_table.h"

namespace {

bool is_extended(const qm::Partition& p) {
  return p.mbr_type == 0x05 || p.mbr_type == 0x0F || p.mbr_type == 0x85;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> disk(data, data + size);  // exact size, so overreads are caught
  size_t reads = 0;
  qm::ReadAt read = [&](uint64_t offset, std::span<uint8_t> out) -> qm::Status {
    ++reads;
    if (offset > disk.size() || out.size() > disk.size() - offset) __builtin_trap();
    std::memcpy(out.data(), disk.data() + offset, out.size());
    return {};
  };
  qm::Result<qm::PartitionTable> table = qm::read_partition_table(read, disk.size());
  if (!table) __builtin_trap();  // only a failed read is an error, and none fails here
  if (reads > 2 * qm::kMaxLogicalPartitions + 8) __builtin_trap();

  std::set<uint32_t> numbers;
  for (const qm::Partition& p : table->partitions) {
    if (p.length == 0 || p.offset > size || p.length > size - p.offset) __builtin_trap();
    if (!numbers.insert(p.number).second || p.number == 0) __builtin_trap();
  }
  for (size_t i = 0; i < table->partitions.size(); ++i) {
    for (size_t j = i + 1; j < table->partitions.size(); ++j) {
      const qm::Partition& a = table->partitions[i];
      const qm::Partition& b = table->partitions[j];
      const bool overlap = a.offset < b.offset + b.length && b.offset < a.offset + a.length;
      if (overlap && !is_extended(a) && !is_extended(b)) __builtin_trap();
    }
  }
  return 0;
}
