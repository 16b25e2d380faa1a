// The detailed report's three forms, one line per row in the given order:
//
// - JSON lines: {"size":N,"on_disk":B,"modified":"2024-05-01T12:00:00Z",
//   "files":F,"path":"..."}, with "on_disk" only when sizes on disk were
//   asked for, "modified" only for files when an age bound was given (a file
//   without a time leaves it out), "files" only for folders; escaped as the
//   report escapes.
// - The text view: the size column, the on-disk column, a date column
//   (files, with an age bound) or a file count (folders), two blanks and the
//   path escaped for the terminal; then "N files, TOTAL" (with ", X on disk")
//   or "N folders".
// - CSV (RFC 4180, for spreadsheets): a UTF-8 byte-order mark, the header
//   "size,on_disk,modified,path" (folders: "size,on_disk,files,path") and one
//   record per row, CR LF line ends; a path holding a comma, a quotation mark,
//   a carriage return or a line feed is quoted with its quotation marks
//   doubled. Times are ISO 8601 UTC; a file without one has an empty field.
//
// The types (--types 1) come in the same three forms: {"ext":"mkv",
// "size":N,"on_disk":B,"files":F} ("on_disk" only when asked for); the text
// view's size, on-disk and file-count columns and the extension with its
// dot ("(none)" for files without one), closed by "N types"; CSV with the
// header "size,on_disk,files,ext".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/report_row.h"
#include "platform/console.h"
#include "select/type_totals.h"

namespace qm {

struct RowColumns {
  bool folders = false;   // the rows are folders
  bool on_disk = false;   // sizes on disk were asked for
  bool modified = false;  // an age bound was given
};

// Seconds since 1601 (base/file_time.h) as "2024-05-01T12:00:00Z", and the
// date alone ("2024-05-01"): exact for every year from 1601 on.
std::string format_iso_time(uint64_t seconds);
std::string format_iso_date(uint64_t seconds);

// Appends `text` as one CSV field: quoted, with its quotation marks doubled,
// when it holds a comma, a quotation mark, a carriage return or a line feed.
void append_csv_field(std::string& out, std::string_view text);

std::string format_row_json(const ReportRow& row, const RowColumns& columns);
std::string format_row_text(const ReportRow& row, const RowColumns& columns);
std::string format_row_csv(const ReportRow& row, const RowColumns& columns);
std::string format_csv_header(const RowColumns& columns);

enum class RowFormat { kJsonLines, kText, kCsv };

// Writes every row (and the header or the closing line of the form); returns
// the first write error.
Status write_rows(const std::vector<ReportRow>& rows, const RowColumns& columns, RowFormat format,
                  OutputStream& out);

// Writes every type (and the header or the closing line of the form);
// returns the first write error.
Status write_type_rows(const std::vector<TypeTotal>& types, bool on_disk, RowFormat format,
                       OutputStream& out);

}  // namespace qm
