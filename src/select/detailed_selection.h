// Selection for the detailed report, from the volume index: files with their
// sizes on disk and modification times, or folders with the totals of the
// files beneath them.
//
// A file passes the filter when it is present, no folder and no symbolic
// link or junction, and its modification time and extension (of its
// preferred name, ASCII case folded) satisfy what the settings ask; a file
// without a time fails any age bound. Files are then ranked by `rank` (the
// bytes on disk with `on_disk`, else the length), thresholded by `min_bytes`,
// given their paths, the drop rules and the duplicate test as the report's
// files are, and cut to `limit`.
//
// A folder's total is the sum over every file that passes the filter and has
// a name beneath it, at any depth, system files included: a file with several
// names inside one folder counts there once. A name inside an excluded
// folder (or a file whose own path is excluded) counts nowhere. Folders are
// listed as files are: ranked by their total, at least `min_bytes`, at most
// `depth` levels below the root (level 0), not a system location or a
// skipped or excluded path, not a duplicate, up to `limit`; a folder whose
// chain does not reach the root is never listed. Rows come in ranking order
// (rank descending, equal ranks by record number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/report_row.h"
#include "ntfs/file_table.h"
#include "ntfs/record_facts.h"
#include "ntfs/volume_index.h"
#include "select/index_paths.h"

namespace qm {

struct DetailedSettings {
  std::string root_prefix;
  uint64_t min_bytes = 1;
  uint64_t limit = 0;
  bool skip_optional = false;
  std::vector<std::string> excludes;
  bool folders = false;
  std::optional<uint64_t> depth;
  bool on_disk = false;
  // Modification time bounds in Unix seconds, both inclusive.
  std::optional<uint64_t> modified_at_most;
  std::optional<uint64_t> modified_at_least;
  std::vector<std::string> extensions;  // lower case, without the dot
};

// The extension of `name`: the text after its last dot, ASCII lower case;
// empty when it has no dot.
std::string extension_of(std::string_view name);

// Whether `record` is a file that passes the filter above (present, no
// folder, no symbolic link or junction, its time and extension as asked).
bool passes_file_filter(const VolumeIndex& index, const IndexPaths& paths, uint64_t record,
                        const DetailedSettings& settings);

// Refused memory is the error "out of memory selecting the largest files".
Result<std::vector<ReportRow>> select_detailed(const VolumeIndex& index,
                                               const DetailedSettings& settings);

// The files of the same settings from the report's file table, for the age
// and extension filters and the sizes on disk without folders: the report's
// candidates (files of at least `min_bytes`, largest first, equal sizes by
// record; with `on_disk`, the files `facts` knows with at least `min_bytes`
// on disk, largest on disk first), each kept when its extension (of the
// name the table holds) and its time in `facts` pass, then given its path,
// the drop rules and the duplicate test as the report's files are, up to
// `limit`. Rows carry the
// bytes on disk and the time `facts` knows. Refused memory is the error
// "out of memory selecting the largest files".
Result<std::vector<ReportRow>> select_table_files(const FileTable& table,
                                                  const RecordFactsCollector& facts,
                                                  const DetailedSettings& settings);

// Whether the table and its facts serve these settings: files, not folders.
// Ranked by their bytes on disk, the candidates are the files `facts` knows
// with at least `min_bytes` on disk: the scan must have kept the names (and
// handed over the records) of every record that claims that much.
inline bool table_serves(const DetailedSettings& settings) { return !settings.folders; }

// Size descending (by `rank`), then path key ascending; a stable sort.
void sort_rows_by_rank(std::vector<ReportRow>& rows);

}  // namespace qm
