// The folders of the detailed report: every present folder's totals (bytes,
// bytes on disk, files) over the files that pass the filter and have a name
// beneath it, at any depth, a file with several names inside one folder
// counted there once; names inside an excluded folder count nowhere. The
// rows are the folders that reach the root within `depth` levels, ranked and
// listed as files are (detailed_selection.h).
#pragma once

#include <vector>

#include "base/report_row.h"
#include "ntfs/volume_index.h"
#include "select/detailed_selection.h"
#include "select/index_paths.h"

namespace qm {

std::vector<ReportRow> select_folder_rows(const VolumeIndex& index, const IndexPaths& paths,
                                          const DetailedSettings& settings);

}  // namespace qm
