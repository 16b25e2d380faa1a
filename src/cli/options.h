// Command-line options: turns the argument list into ScanOptions, or into a
// request for the usage text or the version, or into one option error.
// --format ncdu exports a whole volume: it takes exactly one root, and the
// options that choose files or folders (--min-bytes, --limit,
// --skip-optional, --folders, --depth, --on-disk, --older-than, --newer-than,
// --ext, --types) are errors beside it. --format html shows one root's whole
// volume too, narrowed as --folders is: --min-bytes, --limit, --folders,
// --depth and --types are errors beside it. --depth needs --folders; --types
// and --folders exclude each other. --output names the file every format is
// written to instead of standard output. Names are looked up in the option
// table (option_table.h), which says how each value is read: yes/no values
// (--folders, --types, --on-disk) take 1, y, yes, true, on and 0, n, no,
// false, off in any ASCII case and nothing else; --skip-optional keeps its
// switch (on for 1, y, yes, true, off otherwise). --ext items lose the blanks
// around them and one leading dot, and none may be empty. --older-than above
// --newer-than is an error: no file can match both. --compare takes exactly
// one root and no --format ncdu.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

inline constexpr std::string_view kUsage =
    "Usage: quillmoss.exe --root C:\\ --min-bytes 524288000 --limit 200 --skip-optional 1 "
    "[--exclude PATH]...";

// What the run writes on standard output: the JSON-lines report (the
// default), the same report as a table for people, or the whole volume as a
// disk-usage browser's JSON export.
// CSV is the detailed report for spreadsheets; HTML a page that shows the
// whole volume of one root.
enum class OutputFormat { kJsonLines, kText, kNcdu, kCsv, kHtml };

// The program's version, from the build.
#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif
inline constexpr std::string_view kVersion = QM_VERSION;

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
  OutputFormat format = OutputFormat::kJsonLines;
  // --folders: rank folders by the total of the files beneath them; --depth
  // lists only folders at most that many levels below the root.
  bool folders = false;
  std::optional<uint64_t> depth;
  // --types: rank extensions by the total of their files instead.
  bool types = false;
  // --threads: the threads that inflate compressed images' chunks, and
  // whether the $MFT is read ahead of its decoding (more than one); none
  // given: the cores the process may run on, at most 16.
  std::optional<unsigned> threads;
  // Set by the driver, not by an option: false for a root read beside
  // others, whose progress is not shown.
  bool show_progress = true;
  // --on-disk: rank, threshold and total the bytes files take on disk.
  bool on_disk = false;
  // --older-than / --newer-than DAYS: keep files last modified at least /
  // at most that many whole days before the run started.
  std::optional<uint64_t> older_than_days;
  std::optional<uint64_t> newer_than_days;
  // --ext LIST: keep files whose extension (ASCII lower case, no dot) is in it.
  std::vector<std::string> extensions;
  // --output PATH: the file the output goes to; empty for standard output.
  std::string output_path;
  // --compare OLD: the earlier export of the root's volume that the scan is
  // compared with; empty for no comparison.
  std::string compare_path;
  // --verify-image: before a drive's image is scanned, every chunk is read
  // and the media's hashes compared with those the image stores.
  bool verify_image = false;
};

// Whether the run needs the detailed report (sizes on disk, times, every
// link, folder totals): any of the options above, or --format csv, which
// always carries those columns. Without them the report and the text view
// come from the fast scan, exactly as before.
bool wants_detailed_report(const ScanOptions& options);

struct ParsedCommand {
  bool show_help = false;
  bool show_version = false;
  ScanOptions options;
};

Result<ParsedCommand> parse_options(const std::vector<std::string>& args);

}  // namespace qm
