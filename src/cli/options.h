// Command-line options: turns the argument list into ScanOptions, or into a
// request for the usage text, or into one option error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

inline constexpr std::string_view kUsage =
    "Usage: quillmoss.exe --root C:\\ --min-bytes 524288000 --limit 200 --skip-optional 1 "
    "[--exclude PATH]...";

struct ScanOptions {
  std::vector<std::string> roots;
  std::vector<std::string> excludes;
  uint64_t min_bytes = 314572800;
  uint64_t limit = 300;
  bool skip_optional = false;
  // --device LETTER:=PATH: drive letter (upper case) to the device or image
  // file that a scan of that drive opens instead of its raw volume.
  std::map<char, std::string> devices;
  // --partition LETTER:=N: drive letter (upper case) to the number of the
  // partition of its device (a whole disk) that a scan of that drive reads.
  std::map<char, uint32_t> partitions;
};

struct ParsedCommand {
  bool show_help = false;
  ScanOptions options;
};

Result<ParsedCommand> parse_options(const std::vector<std::string>& args);

}  // namespace qm
