// The image description: a text file with one command per line that says
// what to create on a freshly formatted volume. `#` starts a comment; blank
// lines are skipped; fields are separated by white space, and a field may be
// wrapped in double quotes to hold spaces (inside quotes \n stands for a
// line feed, \" for a quotation mark and \\ for a backslash). Paths are relative to the volume
// root with `/` separators and UTF-8 names. Sizes are bytes with an optional
// K, M or G suffix (powers of 1024).
//
//   dir PATH
//   file PATH SIZE [written|sparse]      (written is the default)
//   link EXISTING NEWPATH                 (a hard link)
//   dosname PATH SHORTNAME                (a DOS name beside the long name)
//   symlink PATH TARGET                   (a symbolic-link reparse point)
//   delete PATH
//   resize PATH SIZE                      (grown by writing, or cut short)
//   rename PATH NEWPATH                   (a new name, the old one deleted:
//                                          the record stays)
//   fragmented PATH SIZE                  (data spread over many runs)
//   many DIR COUNT SIZE                   (DIR/f000001 ... of SIZE bytes)
//   mftgap                                (the $MFT's next growth starts a
//                                          new extent)
//   holes N                               (every free cluster taken but for
//                                          holes of N clusters, one cluster
//                                          apart, until the end)
//   mtime PATH YYYY-MM-DDTHH:MM:SS        (the modification time, UTC, from
//                                          1601 on)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::tools {

struct Command {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
};

struct ParsedDescription {
  std::vector<Command> commands;
  std::string error;  // empty on success; "line N: ..." otherwise
};

// Splits and checks the description text (verbs and argument counts).
ParsedDescription parse_description(std::string_view text);

// "4096", "64K", "3M", "1G" -> bytes; nothing for anything else.
std::optional<uint64_t> parse_size(std::string_view text);

}  // namespace qm::tools
