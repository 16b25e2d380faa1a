// The scan of one root: resolve it, open its volume, read the boot sector and
// the $MFT map, build the file table and select the largest files. Every
// resource of the scan is released when it returns, on success and error.
// With a progress line the scan starts it for the root and tells it how the
// read of the $MFT goes; it never clears it (the driver does, before it
// writes anything).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"
#include "cli/progress.h"

namespace qm {

Result<std::vector<LargeFile>> scan_root(const std::string& root, const ScanOptions& options,
                                         ProgressLine* progress = nullptr);

}  // namespace qm
