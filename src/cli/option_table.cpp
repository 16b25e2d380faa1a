/*
 * Holds the constant table of command-line options and looks rows up in it. parse_options calls
 * find_option for each argument it reads as an option or root, and uses the row's value kind to
 * decide whether and how the next argument is read; help_text walks the same rows through
 * option_table. The rows are constant data with static storage, so the spans and pointers handed
 * out stay valid for the whole run and nobody frees them. A row alone stores nothing: the parser
 * picks the setting by the row's name.
 */
#include "cli/option_table.h"

#include <array>

namespace qm {
namespace {

using enum OptionValue;

// In the order the help lists them. One line of meaning each, without a
// final full stop; a yes/no value is V.
constexpr std::array OPTIONS = {
    OptionInfo{"--root", "", "ROOT", kText, "C:\\",
               "a drive root to scan (C:, C:\\, c:/); a plain argument is one too", "D:\\"},
    OptionInfo{"--min-bytes", "", "N", kNumber, "314572800 = 300 MiB",
               "report only files (or folders) of N bytes or more; N is above 0", "524288000",
               true},
    OptionInfo{"--limit", "", "N", kNumber, "300",
               "report at most N files (or folders); 0 means no bound", "20", true},
    OptionInfo{"--skip-optional", "", "V", kSwitch, "off",
               "also leave out memory dumps and virtual-machine disk images when V is 1, y, "
               "yes or true",
               "1", true},
    OptionInfo{"--exclude", "", "PATH", kText, "",
               "leave out PATH and everything beneath it; may be repeated", "C:\\Backups"},
    OptionInfo{"--device", "", "L:=PATH", kText, "",
               "scan the device, disk or image file PATH as drive L", "E:=disk.img"},
    OptionInfo{"--partition", "", "L:=N", kText, "the disk's only NTFS partition",
               "scan partition N of drive L's disk", "E:=3"},
    OptionInfo{"--verify-image", "", "", kNone, "",
               "check an E01 image's stored MD5 and SHA-1 before its scan", ""},
    OptionInfo{"--threads", "", "N", kNumber, "the cores it may run on, at most 16",
               "use N threads (1 to 64): read the $MFT ahead of its decoding and inflate "
               "compressed images' chunks (E01, qcow2, VMDK) side by side; 1 reads and "
               "inflates in turn",
               "4"},
    OptionInfo{"--format", "", "F", kText, "jsonl",
               "jsonl (JSON lines), text (a table), csv (a spreadsheet's file), ncdu (the "
               "whole volume for ncdu and gdu) or html (the whole volume as one page)",
               "text"},
    OptionInfo{"--folders", "", "V", kYesNo, "no",
               "rank folders by the total of every file beneath them", "yes", true},
    OptionInfo{"--depth", "", "N", kNumber, "any depth",
               "with --folders, list only folders at most N levels below the root", "2", true},
    OptionInfo{"--types", "", "V", kYesNo, "no",
               "rank extensions by the total of their files", "yes", true},
    OptionInfo{"--on-disk", "", "V", kYesNo, "no",
               "rank, threshold and total the bytes files take on disk", "yes", true},
    OptionInfo{"--older-than", "", "DAYS", kNumber, "",
               "keep only files last modified at least DAYS whole days ago", "365", true},
    OptionInfo{"--newer-than", "", "DAYS", kNumber, "",
               "keep only files last modified at most DAYS whole days ago", "7", true},
    OptionInfo{"--ext", "", "LIST", kText, "",
               "keep only files whose extension is in the comma-separated LIST", "iso,mkv",
               true},
    OptionInfo{"--compare", "", "OLD", kText, "",
               "compare the root's volume with OLD, an earlier export of it: what was added, "
               "removed, grown, shrunk or moved, most bytes first",
               "c-june.json"},
    OptionInfo{"--output", "", "PATH", kText, "standard output",
               "write the output to the file PATH instead", "c.json"},
    OptionInfo{"--version", "", "", kNone, "", "print the version and exit", ""},
    OptionInfo{"--help", "-h", "", kNone, "", "print this help and exit", ""},
};

}  // namespace

// The order of the rows is visible to callers, since the help prints them as they come; the lookup
// does not depend on it as long as names are unique.
std::span<const OptionInfo> option_table() { return OPTIONS; }

const OptionInfo* find_option(std::string_view arg) {
  for (const OptionInfo& option : OPTIONS) {
    // Rows without a short name hold an empty one. Without the emptiness test an empty argument
    // would match the first such row, --root, and swallow the next argument as its value.
    if (arg == option.name || (!option.short_name.empty() && arg == option.short_name)) {
      return &option;
    }
  }
  // Null does not mean an error yet: parse_options takes such an argument as a root unless it
  // begins with '-'. So "--limit=20" ends up as an unknown argument, while "D:" becomes a root.
  return nullptr;
}

}  // namespace qm
