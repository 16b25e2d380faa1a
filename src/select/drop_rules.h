// The rules that leave a candidate path out of the report: system locations
// (always), system files by name or extension (always), memory dumps and
// virtual-machine images (with --skip-optional), and the user's exclusions.
// All are pure predicates; comparisons fold ASCII case only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

bool is_system_location(std::string_view path, std::string_view root_prefix);
bool is_skipped_file(std::string_view path, bool skip_optional);
bool is_excluded(std::string_view path, const std::vector<std::string>& excludes);

}  // namespace qm
