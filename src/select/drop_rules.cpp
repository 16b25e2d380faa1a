#include "select/drop_rules.h"

#include <cstddef>

#include "base/ascii.h"
#include "select/path_key.h"

namespace qm {
namespace {

// The elements of `text` split at every "\" and "/", leaving out empty
// pieces and pieces that are exactly "." or "..": the first `wanted` of them
// (at most kKept), and how many there are, counted up to `wanted` + 1. The
// text after that is not looked at.
struct LeadingElements {
  static constexpr size_t kKept = 4;
  std::array<std::string_view, kKept> first;
  size_t count = 0;
};

LeadingElements leading_elements(std::string_view text, size_t wanted) {
  LeadingElements elements;
  size_t start = 0;
  while (start <= text.size() && elements.count <= wanted) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != "." && piece != "..") {
      if (elements.count < wanted) elements.first[elements.count] = piece;
      ++elements.count;
    }
    start = end + 1;
  }
  return elements;
}

// Whether some system location begins with the element `first`.
bool begins_a_location(std::string_view first) {
  for (const SystemLocation& location : SYSTEM_LOCATIONS) {
    if (equals_ascii_upper(first, location.elements[0])) return true;
  }
  return false;
}

// The last element of `text` by the same splitting, or empty when none.
std::string_view last_element(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end;
    while (start > 0 && !is_separator(text[start - 1])) --start;
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != "." && piece != "..") return piece;
    if (start == 0) break;
    end = start - 1;
  }
  return {};
}

}  // namespace

bool is_system_location(std::string_view path, std::string_view root_prefix) {
  if (!path.starts_with(root_prefix)) return false;
  // The first element and whether there is only one decide most paths; the
  // rest of the path is split only under a location's first element, and
  // only into the four elements that the deepest location has.
  const std::string_view below_root = path.substr(root_prefix.size());
  LeadingElements elements = leading_elements(below_root, 1);
  if (elements.count == 0) return false;
  if (elements.first[0].starts_with(METADATA_PREFIX)) return true;
  if (elements.count == 1) {
    for (std::string_view name : ROOT_SYSTEM_FILES) {
      if (equals_ascii_upper(elements.first[0], name)) return true;
    }
  }
  if (!begins_a_location(elements.first[0])) return false;
  elements = leading_elements(below_root, LeadingElements::kKept);
  static_assert(LeadingElements::kKept >= std::tuple_size_v<decltype(SystemLocation::elements)>);
  for (const SystemLocation& location : SYSTEM_LOCATIONS) {
    const size_t length = location.size();
    if (elements.count < length) continue;
    bool matches = true;
    for (size_t i = 0; i < length && matches; ++i) {
      matches = equals_ascii_upper(elements.first[i], location.elements[i]);
    }
    if (matches) return true;
  }
  return false;
}

bool is_skipped_file(std::string_view path, bool skip_optional) {
  const std::string_view name = last_element(path);
  if (name.empty()) return false;

  // No extension without a "." or when the only "." leads the name (".profile");
  // a name ending in "." has the empty extension, "." when dotted.
  std::string_view dotted;
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) dotted = name.substr(dot);

  if (equals_ascii_lower(dotted, SYSTEM_FILE_EXTENSION)) return true;
  if (!skip_optional) return false;
  if (equals_ascii_lower(name, MEMORY_DUMP_NAME)) return true;
  for (std::string_view extension : VM_IMAGE_EXTENSIONS) {
    if (equals_ascii_lower(dotted, extension)) return true;
  }
  return false;
}

bool is_excluded(std::string_view path, const std::vector<std::string>& excludes) {
  if (excludes.empty()) return false;
  const PathKey key = path_key(path);
  for (const std::string& entry : excludes) {
    const PathKey excluded = path_key(entry);
    if (excluded.empty()) continue;
    if (key == excluded) return true;
    if (key.size() > excluded.size() && key.starts_with(excluded) &&
        key[excluded.size()] == '\\') {
      return true;
    }
  }
  return false;
}

}  // namespace qm
