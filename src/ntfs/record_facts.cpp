/*
 * Keeps one entry per decoded record in a hash map and sums clusters per file. add fills the map,
 * finish folds extension clusters into their bases, and facts_of and bases convert clusters to
 * bytes on reading. Before finish, a base shows only its own clusters.
 */
#include "ntfs/record_facts.h"

#include <algorithm>

#include "base/checked_math.h"
#include "base/file_time.h"
#include "ntfs/export_record.h"

namespace qm {

void RecordFactsCollector::add(uint64_t record, std::span<const uint8_t> raw) {
  // The decoder needs a writable record and raw is read-only, so it works on a copy in the reused
  // slot_.
  slot_.assign(raw.begin(), raw.end());
  ExportRecord decoded;
  if (!decode_export_record(slot_, record, bytes_per_sector_, decoded)) return;
  if (decoded.is_directory && decoded.base_record == 0) return;
  Known& known = known_[record];
  known.base_record = decoded.base_record;
  known.clusters = decoded.clusters;
  known.has_modified = decoded.has_modified;
  known.modified = decoded.has_modified ? seconds_of_filetime(decoded.modified) : 0;
}

void RecordFactsCollector::finish() {
  std::vector<std::pair<uint64_t, uint64_t>> extensions;  // (base, clusters)
  for (const auto& [record, known] : known_) {
    if (known.base_record != 0 && known.base_record != record) {
      extensions.push_back({known.base_record, known.clusters});
    }
  }
  for (const auto& [base, clusters] : extensions) {
    auto it = known_.find(base);
    // An extension whose base is absent, such as a directory's, or is itself an extension adds
    // nothing.
    if (it != known_.end() && it->second.base_record == 0) {
      it->second.clusters = saturating_add(it->second.clusters, clusters);
    }
  }
}

std::optional<RecordFacts> RecordFactsCollector::facts_of(uint64_t record) const {
  auto it = known_.find(record);
  if (it == known_.end() || it->second.base_record != 0) return std::nullopt;
  // With 4096-byte clusters, 3 clusters give 12288 bytes.
  return RecordFacts{saturating_mul(it->second.clusters, cluster_size_), it->second.modified,
                     it->second.has_modified};
}

std::vector<std::pair<uint64_t, RecordFacts>> RecordFactsCollector::bases() const {
  std::vector<std::pair<uint64_t, RecordFacts>> out;
  for (const auto& [record, known] : known_) {
    // facts_of has a value here, as the record is known and its base is 0.
    if (known.base_record == 0) out.push_back({record, *facts_of(record)});
  }
  return out;
}

}  // namespace qm
