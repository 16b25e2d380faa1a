// The data runs of the $MFT's own unnamed non-resident $DATA attribute, as
// stored in record 0: a list of (first cluster, length) extents in stored
// order, and the attribute's data size; and the clusters any attribute's runs
// allocate. Decoding stops quietly at the first
// run that is malformed or overruns the attribute; the runs before it stand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace qm {

struct MftExtent {
  int64_t lcn = 0;        // first cluster; negative extents are never read
  uint64_t clusters = 0;  // may be 0
  bool operator==(const MftExtent&) const = default;
};

struct DataRuns {
  std::vector<MftExtent> extents;
  uint64_t data_size = 0;
};

// Decodes the run list in a run area (the bytes from the attribute's run
// list offset to its end).
std::vector<MftExtent> decode_run_list(std::span<const uint8_t> run_area);

// The cluster the first run of a run area starts at, when that run holds
// clusters (it has an offset field, a length, and lies at cluster 0 or
// later); the runs after it are not decoded.
std::optional<int64_t> first_run_cluster(std::span<const uint8_t> run_area);

// Clusters that the runs of a run area allocate: every run with a cluster
// number, not the sparse ones (no offset field). Saturates at 2^64 - 1; stops
// like decode_run_list.
uint64_t allocated_clusters(std::span<const uint8_t> run_area);

// Finds the first unnamed non-resident $DATA attribute of a fixed-up record
// and decodes its runs.
Result<DataRuns> decode_data_runs(std::span<const uint8_t> record);

}  // namespace qm
