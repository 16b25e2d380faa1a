// Run-list decoding: the first input byte chooses between a bare run area
// (decoded into runs and summed into allocated clusters) and a whole record
// whose unnamed non-resident $DATA is looked up first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/data_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) {
    std::vector<qm::MftExtent> extents = qm::decode_run_list(bytes);
    if (extents.size() > bytes.size()) __builtin_trap();  // every run takes a header byte
    // The allocated clusters are those of the decoded runs that have an offset
    // field; never more than all of them (short of saturation).
    uint64_t all = 0;
    for (const qm::MftExtent& extent : extents) {
      if (__builtin_add_overflow(all, extent.clusters, &all)) all = ~uint64_t{0};
    }
    if (qm::allocated_clusters(bytes) > all) __builtin_trap();
  } else {
    qm::Result<qm::DataRuns> runs = qm::decode_data_runs(bytes);
    if (runs && runs->extents.size() > bytes.size()) __builtin_trap();
  }
  return 0;
}
