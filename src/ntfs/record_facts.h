// The modification times and sizes on disk of the records the scan keeps the
// names of (files at or above its threshold, extension records, records
// with an attribute list), for the detailed report's filters and columns
// without the whole-volume index: each such record's raw bytes are decoded
// once more, with the export's decoder, as the scan reads them.
//
// A file's bytes on disk are the clusters of its own record's runs plus
// those of every extension record that names it as its base; its time is
// the one of its base record's $STANDARD_INFORMATION. Only records handed to
// `add` are known; any other gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace qm {

struct RecordFacts {
  uint64_t on_disk = 0;
  uint64_t modified = 0;  // seconds since 1601 (base/file_time.h)
  bool has_modified = false;
};

class RecordFactsCollector {
 public:
  RecordFactsCollector(uint64_t cluster_size, uint32_t bytes_per_sector)
      : cluster_size_(cluster_size), bytes_per_sector_(bytes_per_sector) {}

  // Decodes the raw record `raw` (not fixed up) of number `record`.
  void add(uint64_t record, std::span<const uint8_t> raw);
  // Adds the extension records' clusters to their bases; call once, after the last add.
  void finish();
  // What is known of base record `record`.
  std::optional<RecordFacts> facts_of(uint64_t record) const;
  // Every base record known, with its facts, in no particular order.
  std::vector<std::pair<uint64_t, RecordFacts>> bases() const;

 private:
  struct Known {
    uint64_t base_record = 0;
    uint64_t clusters = 0;
    uint64_t modified = 0;
    bool has_modified = false;
  };
  uint64_t cluster_size_;
  uint32_t bytes_per_sector_;
  std::vector<uint8_t> slot_;
  std::unordered_map<uint64_t, Known> known_;
};

}  // namespace qm
