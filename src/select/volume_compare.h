// The comparison of a volume with an earlier export of it: what was added,
// removed, grown, shrunk or moved, or how the folders' totals changed.
//
// Files are matched by identity (record and sequence number equal) when
// `by_identity`, else by path (ASCII case folded). A file that is counted
// (see export_listing.h; on the volume: it passes the detailed report's
// filter and no --exclude names it) on one side only is added or removed; on
// both, it moved when its identity matched and no path it had is its path
// now, else it grew or shrank when its ranked bytes changed. A file counts
// once, whatever its number of names; on the volume by its preferred name.
// Every change involves bytes: an added file its size, a removed one what it
// was, a grown or shrunk one the difference, a moved one the larger of the
// two; changes of at least `min_bytes` whose path (the current one, or the
// old one of a removed file) the drop rules keep are listed, most bytes
// first (equal ones by path key), up to `limit` (0: no limit).
//
// With `folders`: every folder's total is the detailed report's folder total
// on each side (a folder missing on one side is 0 there), folders are matched
// by path, and those whose total changed by at least `min_bytes`, at most
// `depth` levels below the root and kept by the drop rules are listed by how
// much it changed. A moved subtree leaves its old folders and joins its new
// ones. The totals of the root then and now close either listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"
#include "select/export_listing.h"

namespace qm {

enum class ChangeKind { kAdded, kRemoved, kGrown, kShrunk, kMoved, kFolder };

struct ChangeRow {
  ChangeKind kind = ChangeKind::kAdded;
  uint64_t size = 0;  // now
  uint64_t was = 0;   // then
  std::string path;   // now (then, for a removed file)
  std::string from;   // a moved file's path then
  uint64_t rank = 0;  // the bytes involved
  bool operator==(const ChangeRow&) const = default;
};

struct Comparison {
  std::vector<ChangeRow> rows;
  uint64_t total_then = 0;
  uint64_t total_now = 0;
};

// Refused memory is the error "out of memory comparing with the earlier export".
Result<Comparison> compare_with_export(const VolumeIndex& index, const ExportListing& old,
                                       const DetailedSettings& settings, bool by_identity);

}  // namespace qm
