// The whole volume as a disk-usage browser's JSON export (format 1.2):
//
//   [1,2,{"progname":"quillmoss","progver":V,"timestamp":T,"serial":S},
//   [{"name":"C:\\",...},child,...]]
//
// A folder is an array of its own entry followed by its children; any other
// entry is an object. Entries carry "asize" (the unnamed stream's length) and
// "dsize" (the bytes on disk) when they are not 0, "mtime" (Unix seconds; 0
// for a time before 1970) when the record has one, "ino" (the record number)
// and "seq" (the record's sequence number: with the record, an identity that
// survives renames and moves and changes when the record is reused), and a
// file with more than
// one link carries "hlnkc":true and "nlink" in each of its folders, so that
// a browser counts it once. "serial" is the volume's serial number, 16
// hexadecimal digits, when the scan read it. Excluded paths are written as
// {"name":N,"excluded":"pattern"} and the reparse points the index leaves
// closed (symbolic links, junctions) as entries with "notreg":true; neither
// is descended into.
//
// The tree comes from the parent references of the links: children are
// grouped by folder once, in time linear in the number of links, and the
// tree is written with an explicit stack, whatever its depth. Each folder is
// written once, even where a damaged volume makes a cycle. Records that no
// folder reached from the root holds (broken parent chains, folders in a
// cycle of their own) are written in one top-level folder named
// kOrphanFolderName, so that the totals still add up; the name holds
// characters no NTFS name can hold (':' is the stream separator, and '<' and
// '>' are forbidden too), and should a POSIX name on the volume still match
// it, more ':' are appended until it matches none. Names and numbers are
// written so that every browser reads them (ncdu 1.x stops at the first
// entry it cannot read): control characters and DEL as \u00XX, NUL as
// U+FFFD, an empty name (a damaged record's) as "<unnamed:RECORD>", again
// with ':' appended while a name of the volume matches it, and sizes
// clamped to 2^53 (see kLargestSize). The output is buffered and written in
// large pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ntfs/volume_index.h"
#include "platform/console.h"

namespace qm {

inline constexpr std::string_view kOrphanFolderName = "<orphans:>";

struct NcduExportSettings {
  std::string root_prefix;            // the root's name, e.g. "C:\"
  std::vector<std::string> excludes;  // as for the report
  std::string program_version;
  uint64_t timestamp = 0;  // Unix seconds
  std::optional<uint64_t> serial_number;  // the header's "serial"
};

// A volume serial number as the header writes it: 16 hexadecimal digits,
// upper case.
std::string format_serial_number(uint64_t serial);

// Appends `text` as a JSON string (with its quotes), escaped as the report
// escapes it but for DEL (\u007f) and NUL (U+FFFD).
void append_json_string(std::string& out, std::string_view text);

// Writes the export of `index`; returns the first write error, or "out of
// memory writing the export" (kind OutOfMemory) when the system refuses the
// memory for the grouping of children (what was written before stays).
Status write_ncdu_export(const VolumeIndex& index, const NcduExportSettings& settings,
                         OutputStream& out);

}  // namespace qm
