// The JSON-lines report: one object per file, {"size":N,"path":"..."}, fixed
// key order, no white space, line-feed endings. Paths are escaped exactly:
// quote and backslash with a backslash, tab, line feed and carriage return by
// their short forms, other control characters as \u00XX (lower-case hex),
// everything else as its UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/large_file.h"
#include "platform/console.h"

namespace qm {

std::string escape_json_string(std::string_view text);
// The same, appended to `out`.
void append_escaped_json(std::string& out, std::string_view text);

// One whole report line, with its line feed.
std::string format_report_line(const LargeFile& file);
// The same, appended to `line`.
void append_report_line(std::string& line, const LargeFile& file);

// Writes every line in order; returns the first write error.
Status write_report(const std::vector<LargeFile>& files, OutputStream& out);

}  // namespace qm
