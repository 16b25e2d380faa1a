// The walk up a parent chain: from a record through its parents to the root
// directory (record 5), the entries a path of that record is made of. Path
// building reads the names it passes; the scan's name re-read walks the same
// entries to give back the names a path needs, so both go through this one
// walk and cannot disagree on where a chain ends.
//
// A chain ends at the root (whole), or broken: at a record outside the table,
// at an entry that is not present, at an entry without a name, or after more
// steps than the table has stored entries (which only a cycle can take).
#pragma once

#include <algorithm>
#include <cstdint>

#include "ntfs/file_table.h"
#include "ntfs/record.h"

namespace qm {

// Calls visit(record) for every present entry of the chain from `record`, the
// root excluded, before the walk reads that entry's name; visit may return
// false to end the walk there. Returns whether the walk reached the root.
template <typename Visit>
bool walk_parent_chain(const FileTable& table, uint64_t record, Visit&& visit) {
  const uint64_t count = table.size();
  // A walk visits present entries only, and every one lies below
  // stored_count(): more steps than that can only be a cycle, however many
  // entries a damaged $MFT size claims.
  const uint64_t most_steps = std::min(count, table.stored_count());
  uint64_t steps = 0;
  uint64_t current = record;
  while (current != kRootRecord) {
    if (++steps > most_steps) return false;
    if (current >= count) return false;
    if (!table.at(current).present) return false;
    if (!visit(current)) return false;
    const FileTableEntry& entry = table.at(current);
    if (table.name(entry).empty()) return false;
    current = entry.parent;
  }
  return true;
}

}  // namespace qm
