// The space by type: the files of a volume index grouped by the extension of
// their preferred name (ASCII lower case, "" for none), each group with the
// total of its files' lengths and bytes on disk and their number. Files are
// counted as the root's folder total counts them (FolderTotals): every file
// that passes the filter and has a name below the root, once, system files
// included, so the groups add up to the root's total.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"
#include "select/index_paths.h"

namespace qm {

struct TypeTotal {
  std::string ext;
  uint64_t size = 0;
  uint64_t on_disk = 0;
  uint64_t files = 0;
  bool operator==(const TypeTotal&) const = default;
};

// Groups files as they come, by extension.
class TypeTally {
 public:
  void add(std::string ext, uint64_t size, uint64_t on_disk);
  // The groups, in ext order.
  std::vector<TypeTotal> sorted() &&;

 private:
  std::unordered_map<std::string, TypeTotal> groups_;
};

// The extension of the preferred name of the file `link` names (that of
// `link` itself when the file has no preferred name).
std::string preferred_extension(const VolumeIndex& index, const IndexPaths& paths, uint32_t link);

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
