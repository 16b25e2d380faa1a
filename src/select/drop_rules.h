// The rules that leave a candidate path out of the report: system locations
// (always), system files by name or extension (always), memory dumps and
// virtual-machine images (with --skip-optional), and the user's exclusions.
// All are pure predicates; comparisons fold ASCII case only. The tables
// below are the whole of what the first three leave out; the README's
// "What is left out, and why" and the manual page list them, and a test
// holds the README to them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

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

// Left out with everything beneath them, always.
inline constexpr std::array<SystemLocation, 17> SYSTEM_LOCATIONS = {{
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

// A first element below the root that begins with this is left out, with
// everything beneath it, always: the volume's metadata files and $Extend.
inline constexpr char METADATA_PREFIX = '$';

// Left out when they lie directly in the root directory, always.
inline constexpr std::array<std::string_view, 5> ROOT_SYSTEM_FILES = {
    "DUMPSTACK.LOG.TMP", "DUMPSTACK.LOG", "PAGEFILE.SYS", "SWAPFILE.SYS", "HIBERFIL.SYS",
};

// Files with this extension are left out anywhere, always.
inline constexpr std::string_view SYSTEM_FILE_EXTENSION = ".sys";

// With --skip-optional: files of this name anywhere, and virtual-machine
// disk images by extension.
inline constexpr std::string_view MEMORY_DUMP_NAME = "memory.dmp";
inline constexpr std::array<std::string_view, 10> VM_IMAGE_EXTENSIONS = {
    ".vhd", ".vhdx", ".avhd", ".avhdx", ".vmdk", ".vdi", ".qcow", ".qcow2", ".ova", ".ovf",
};

bool is_system_location(std::string_view path, std::string_view root_prefix);
bool is_skipped_file(std::string_view path, bool skip_optional);
bool is_excluded(std::string_view path, const std::vector<std::string>& excludes);

}  // namespace qm
