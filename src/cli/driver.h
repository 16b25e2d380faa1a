// The run driver: parses the options, scans every root in order, merges the
// results, stable-sorts them by the ranking order, cuts them to the limit and
// writes the report. It prints every error and chooses the exit status:
// 0 for a report or help (the usage line on standard error, the full help
// on standard output), 1 for an option or scan error, 101 for a failed
// write of the report. Nothing reaches standard output before every root is
// scanned. With a progress line (standard error is a terminal) the line is
// erased after every scan, before any message, report or next root. With
// --format ncdu the one root is indexed instead and written whole as the
// export, after the index is complete; with --format html it is indexed
// the same way (with the volume's free space) and written as the page.
// --types 1 groups the files of every root's index by extension, adds the
// roots' groups up and ranks them. The detailed report (folders, sizes
// on disk, age and extension filters, CSV) indexes every root the same way
// and selects its rows from each index. With --output the output file is
// created before anything is scanned, once PATH is found to be none of the
// files the roots name (check_output_apart: one message, status 1, nothing
// created), and replaces PATH only when the whole output is written. When
// standard error is a terminal (a progress line is given) and nothing
// passed, one line there says what was asked for. With
// --verify-image each root's image is checked before its scan, and the
// outcome written to standard error; a failed check ends the run there with
// status 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/scan_root.h"
#include "platform/console.h"

namespace qm {

using ScanFunction =
    std::function<Result<std::vector<LargeFile>>(const std::string& root, const ScanOptions&)>;

using IndexFunction =
    std::function<Result<IndexedVolume>(const std::string& root, const ScanOptions&)>;

// Returns the exit status. `index` serves --format ncdu; without one the
// driver indexes with index_root, without a progress line.
int run(const std::vector<std::string>& args, const ScanFunction& scan, OutputStream& out,
        OutputStream& err, ProgressLine* progress = nullptr, const IndexFunction& index = {});

}  // namespace qm
