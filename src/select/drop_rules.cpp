#include "select/drop_rules.h"

#include <cstddef>

#include "base/ascii.h"
#include "select/path_key.h"

namespace qm {
namespace {

// A system location: up to four upper-case elements below the root. Unused
// trailing elements are empty.
struct SystemLocation {
  std::array<std::string_view, 4> elements;

  constexpr size_t size() const {
    size_t n = 0;
    while (n < elements.size() && !elements[n].empty()) ++n;
    return n;
  }
};

constexpr std::array<SystemLocation, 17> SYSTEM_LOCATIONS = {{
    {{"SYSTEM VOLUME INFORMATION"}},
    {{"RECOVERY"}},
    {{"$RECYCLE.BIN"}},
    {{"WINDOWS", "SYSTEM32", "CONFIG"}},
    {{"WINDOWS", "SYSTEM32", "TASKS"}},
    {{"WINDOWS", "SYSTEM32", "SRU"}},
    {{"WINDOWS", "SYSTEM32", "WDI"}},
    {{"WINDOWS", "SYSTEM32", "WBEM", "MOF"}},
    {{"WINDOWS", "SYSWOW64", "CONFIG"}},
    {{"WINDOWS", "SYSWOW64", "TASKS"}},
    {{"WINDOWS", "SYSWOW64", "SRU"}},
    {{"WINDOWS", "SYSWOW64", "NETWORKLIST"}},
    {{"WINDOWS", "SYSWOW64", "MSDTC"}},
    {{"WINDOWS", "SYSWOW64", "INETSRV", "CONFIG"}},
    {{"WINDOWS", "SYSWOW64", "CONFIGURATION"}},
    {{"WINDOWS", "SYSWOW64", "COM", "DMP"}},
    {{"WINDOWS", "SYSTEM", "WIM"}},
}};

// Dropped when they lie directly in the root directory.
constexpr std::array<std::string_view, 5> ROOT_SYSTEM_FILES = {
    "DUMPSTACK.LOG.TMP", "DUMPSTACK.LOG", "PAGEFILE.SYS", "SWAPFILE.SYS", "HIBERFIL.SYS",
};

// Virtual-machine disk images, left out with --skip-optional.
constexpr std::array<std::string_view, 10> VM_IMAGE_EXTENSIONS = {
    ".vhd", ".vhdx", ".avhd", ".avhdx", ".vmdk", ".vdi", ".qcow", ".qcow2", ".ova", ".ovf",
};

// Splits `text` at every "\" and "/", leaving out empty pieces and pieces
// that are exactly "." or "..".
std::vector<std::string_view> split_elements(std::string_view text) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != "." && piece != "..") elements.push_back(piece);
    start = end + 1;
  }
  return elements;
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
  const std::vector<std::string_view> elements = split_elements(path.substr(root_prefix.size()));
  if (elements.empty()) return false;
  if (elements.front().starts_with('$')) return true;
  if (elements.size() == 1) {
    for (std::string_view name : ROOT_SYSTEM_FILES) {
      if (equals_ascii_upper(elements.front(), name)) return true;
    }
  }
  for (const SystemLocation& location : SYSTEM_LOCATIONS) {
    const size_t length = location.size();
    if (elements.size() < length) continue;
    bool matches = true;
    for (size_t i = 0; i < length && matches; ++i) {
      matches = equals_ascii_upper(elements[i], location.elements[i]);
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

  if (equals_ascii_lower(dotted, ".sys")) return true;
  if (!skip_optional) return false;
  if (equals_ascii_lower(name, "memory.dmp")) return true;
  for (std::string_view extension : VM_IMAGE_EXTENSIONS) {
    if (equals_ascii_lower(dotted, extension)) return true;
  }
  return false;
}

bool is_excluded(std::string_view path, const std::vector<std::string>& excludes) {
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
