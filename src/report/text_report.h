// The report for people: the same files as the JSON-lines report, one a line,
// the size in binary units right-aligned in a column of kSizeColumn
// characters, two blanks and the path, then one closing line with the count
// and the total ("9 files, 77.6 GiB").
//
// Sizes below 1 KiB are whole bytes ("812 B"); larger ones take the largest
// unit (KiB to EiB) in which the size rounded to one decimal stays below
// 1024, so 1 MiB - 1 reads "1.0 MiB", never "1024.0 KiB". A path is written
// as it is, except that control characters cannot reach the terminal: each
// C0 control, DEL and C1 control (U+0080 to U+009F) is shown as its code
// point between angle brackets, "<U+000A>" for a line feed, and so is "<"
// itself ("<U+003C>"), so that every "<" shown begins an escape and a shown
// path means one name. No escape holds a backslash or a slash, so none reads
// as a separator. Malformed UTF-8 is shown as U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "platform/console.h"

namespace qm {

inline constexpr size_t kSizeColumn = 10;  // "1023.9 KiB"

std::string format_binary_size(uint64_t bytes);
std::string escape_for_terminal(std::string_view text);

// One whole line, with its line feed.
std::string format_text_line(const LargeFile& file);
std::string format_text_summary(uint64_t files, uint64_t total_bytes);

// Writes every line and the closing line; returns the first write error.
Status write_text_report(const std::vector<LargeFile>& files, OutputStream& out);

}  // namespace qm
