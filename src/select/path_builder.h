// Path reconstruction: follows a record's parent references up to the root
// directory (record 5) and joins the names below the scan's root prefix.
// Chains that are broken, leave the table or run in a circle give no path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ntfs/file_table.h"

namespace qm {

std::optional<std::string> build_path(const FileTable& table, std::string_view root_prefix,
                                      uint64_t record);

}  // namespace qm
