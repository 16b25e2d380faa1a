// The comparison with an earlier export, in the three forms of the detailed
// report, one line per change in the given order:
//
// - JSON lines: {"change":"added","size":N,"path":P},
//   {"change":"removed","was":M,"path":P},
//   {"change":"grown"|"shrunk","size":N,"was":M,"delta":D,"path":P},
//   {"change":"moved","size":N,"was":M,"path":NEW,"from":OLD}; a folder
//   {"size":N,"was":M,"delta":D,"path":P}. D is N - M, signed.
// - The text view: the change in bytes signed ("+12.0 GiB", "-300.0 MiB",
//   "0 B" for a file moved as it was), the kind (files only) and the path (a
//   moved file's with "  <- OLD"), escaped for the terminal; then the closing
//   line "E:\ then 40.0 GiB, now 52.0 GiB (+12.0 GiB)".
// - CSV: a UTF-8 byte-order mark, the header "change,size,was,delta,path,from"
//   (folders: "size,was,delta,path") and one record per change, the fields a
//   change lacks left empty, CR LF line ends, quoted as the detailed report's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/console.h"
#include "report/row_report.h"
#include "select/volume_compare.h"

namespace qm {

// "+12.0 GiB", "-512 B", "0 B".
std::string format_signed_size(uint64_t now, uint64_t then);

std::string format_change_json(const ChangeRow& row);
std::string format_change_text(const ChangeRow& row);
std::string format_change_csv(const ChangeRow& row);

// Writes every row with the form's header or closing line (which names
// `root_prefix`); returns the first write error.
Status write_changes(const Comparison& comparison, std::string_view root_prefix, bool folders,
                     RowFormat format, OutputStream& out);

}  // namespace qm
