// The scan of one root: resolve it, open its volume, read the boot sector and
// the $MFT map, build the file table and select the largest files. Every
// resource of the scan is released when it returns, on success and error.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "cli/options.h"

namespace qm {

Result<std::vector<LargeFile>> scan_root(const std::string& root, const ScanOptions& options);

}  // namespace qm
