// The space by type: the files of a volume index grouped by the extension of
// their preferred name (ASCII lower case, "" for none), each group with the
// total of its files' lengths and bytes on disk and their number. Files are
// counted as the root's folder total counts them (FolderTotals): every file
// that passes the filter and has a name below the root, once, system files
// included, so the groups add up to the root's total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"

namespace qm {

struct TypeTotal {
  std::string ext;
  uint64_t size = 0;
  uint64_t on_disk = 0;
  uint64_t files = 0;
  bool operator==(const TypeTotal&) const = default;
};

// Adds the groups of `from` to those of `into`, both in ext order (as
// select_types gives them), which `into` stays in.
void merge_types(std::vector<TypeTotal>& into, const std::vector<TypeTotal>& from);

// Every group of the index under the settings (threshold and limit
// ignored), in ext order. Refused memory is the error "out of memory
// selecting the largest files".
Result<std::vector<TypeTotal>> select_types(const VolumeIndex& index,
                                            const DetailedSettings& settings);

// Ranks the groups by their size (on disk with `on_disk`) descending, equal
// ones by ext; drops those below `min_bytes` and keeps at most `limit`
// (0: all).
void rank_types(std::vector<TypeTotal>& types, bool on_disk, uint64_t min_bytes, uint64_t limit);

}  // namespace qm
