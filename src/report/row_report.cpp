/*
 * Turns rows of files, folders or file types into JSON lines, aligned text or CSV and hands them
 * to an output stream. The two write functions drive everything: CSV gets its header first, then
 * each row is formatted into one string and written on its own, and the text form ends with a
 * closing line. The first failed write ends the run, and what was written before it stays. Rows
 * are taken in the order given; nothing here sorts or filters.
 */
#include "report/row_report.h"

#include "base/checked_math.h"
#include "report/json_report.h"
#include "report/text_report.h"

namespace qm {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Right-aligns by bytes. A text wider than the column is kept whole, so an oversized number shifts
// its line but loses no digits.
void append_padded(std::string& out, const std::string& text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// Keeps only the last two decimal digits, so callers pass values below 100.
void append_two_digits(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// Days since 1601-01-01 to the proleptic Gregorian year, month and day: the
// civil-from-days count of 400-year eras from 0000-03-01, which 1601-01-01
// follows by 584694 days, so that every count is non-negative.
void civil_from_days(uint64_t days, uint64_t& year, uint64_t& month, uint64_t& day) {
  // Years are counted from 1 March, which puts the leap day at a year's end. Day 0 gives z =
  // 584694, era 4, doe 306, yoe 0, doy 306 and mp 10, which is 1601-01-01.
  const uint64_t z = days + 584694;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // The divisions take out the leap days before dividing by 365. The last term matters only on the
  // final day of an era: doe 146096 gives 145999 / 365 = 399, where 400 would be a year too many.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on hold 153 days, so this linear formula finds the month without a
  // table; mp 0 is March and mp 11 is February.
  const uint64_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so they need one more.
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

bool needs_csv_quotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
  if (!needs_csv_quotes(text)) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    // A quotation mark is written twice: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string format_iso_date(uint64_t seconds) {
  uint64_t year = 0, month = 0, day = 0;
  civil_from_days(seconds / 86400, year, month, day);
  std::string out = std::to_string(year);
  out.push_back('-');
  append_two_digits(out, month);
  out.push_back('-');
  append_two_digits(out, day);
  return out;
}

std::string format_iso_time(uint64_t seconds) {
  // Only the time of day comes from the remainder; the date is worked out from the full count.
  // 45296 seconds give 1601-01-01T12:34:56Z.
  const uint64_t in_day = seconds % 86400;
  std::string out = format_iso_date(seconds);
  out.push_back('T');
  append_two_digits(out, in_day / 3600);
  out.push_back(':');
  append_two_digits(out, in_day / 60 % 60);
  out.push_back(':');
  append_two_digits(out, in_day % 60);
  out.push_back('Z');
  return out;
}

std::string format_row_json(const ReportRow& row, const RowColumns& columns) {
  std::string line = "{\"size\":" + std::to_string(row.size);
  if (columns.on_disk) line += ",\"on_disk\":" + std::to_string(row.on_disk);
  // A folder row never shows a time, even with the modified column asked for, because the file
  // count takes its place.
  if (columns.folders) {
    line += ",\"files\":" + std::to_string(row.files);
  } else if (columns.modified && row.has_modified) {
    line += ",\"modified\":\"" + format_iso_time(row.modified) + "\"";
  }
  line += ",\"path\":\"";
  append_escaped_json(line, row.path);
  line += "\"}\n";
  return line;
}

std::string format_row_text(const ReportRow& row, const RowColumns& columns) {
  std::string line;
  append_padded(line, format_binary_size(row.size), kSizeColumn);
  if (columns.on_disk) {
    line += "  ";
    append_padded(line, format_binary_size(row.on_disk), kSizeColumn);
  }
  if (columns.folders) {
    line += "  ";
    append_padded(line, std::to_string(row.files), kSizeColumn);
  } else if (columns.modified) {
    line += "  ";
    // Ten blanks are as wide as a date such as 2024-05-01, so the path column stays aligned for a
    // file without a time.
    line += row.has_modified ? format_iso_date(row.modified) : std::string(10, ' ');
  }
  line += "  ";
  line += escape_for_terminal(row.path);
  line += '\n';
  return line;
}

std::string format_csv_header(const RowColumns& columns) {
  // The on_disk column is there whether or not it was asked for, and format_row_csv fills it the
  // same way. A change to the columns must be made in both.
  return std::string(kByteOrderMark) +
         (columns.folders ? "size,on_disk,files,path\r\n" : "size,on_disk,modified,path\r\n");
}

std::string format_row_csv(const ReportRow& row, const RowColumns& columns) {
  std::string line = std::to_string(row.size) + "," + std::to_string(row.on_disk) + ",";
  if (columns.folders) {
    line += std::to_string(row.files);
  } else if (row.has_modified) {
    line += format_iso_time(row.modified);
  }
  line.push_back(',');
  append_csv_field(line, row.path);
  line += "\r\n";
  return line;
}

Status write_rows(const std::vector<ReportRow>& rows, const RowColumns& columns, RowFormat format,
                  OutputStream& out) {
  if (format == RowFormat::kCsv) {
    // The header goes out even when there are no rows.
    if (Status written = out.write(format_csv_header(columns)); !written) return written;
  }
  uint64_t total = 0;
  uint64_t total_on_disk = 0;
  for (const ReportRow& row : rows) {
    // Both sums run for every form, but only the text view's closing line for files uses them.
    total = saturating_add(total, row.size);
    total_on_disk = saturating_add(total_on_disk, row.on_disk);
    const std::string line = format == RowFormat::kCsv    ? format_row_csv(row, columns)
                             : format == RowFormat::kText ? format_row_text(row, columns)
                                                          : format_row_json(row, columns);
    if (Status written = out.write(line); !written) return written;
  }
  if (format != RowFormat::kText) return {};
  std::string closing;
  // Folder rows get a count and no total: a folder's size includes its subfolders, so a sum would
  // count the same files repeatedly.
  if (columns.folders) {
    closing = std::to_string(rows.size()) + (rows.size() == 1 ? " folder\n" : " folders\n");
  } else {
    closing = format_text_summary(rows.size(), total);
    if (columns.on_disk) {
      // Removes the summary's line feed so that the line can go on: "9 files, 77.6 GiB" gains ",
      // 80.0 GiB on disk". This relies on format_text_summary ending with exactly one.
      closing.pop_back();
      closing += ", " + format_binary_size(total_on_disk) + " on disk\n";
    }
  }
  return out.write(closing);
}

namespace {

// As with the rows, CSV carries on_disk regardless of the flag, while JSON and text leave it out
// unless asked.
std::string format_type_line(const TypeTotal& type, bool on_disk, RowFormat format) {
  std::string line;
  if (format == RowFormat::kJsonLines) {
    line = "{\"ext\":\"";
    append_escaped_json(line, type.ext);
    line += "\",\"size\":" + std::to_string(type.size);
    if (on_disk) line += ",\"on_disk\":" + std::to_string(type.on_disk);
    line += ",\"files\":" + std::to_string(type.files) + "}\n";
  } else if (format == RowFormat::kCsv) {
    line = std::to_string(type.size) + "," + std::to_string(type.on_disk) + "," +
           std::to_string(type.files) + ",";
    append_csv_field(line, type.ext);
    line += "\r\n";
  } else {
    append_padded(line, format_binary_size(type.size), kSizeColumn);
    if (on_disk) {
      line += "  ";
      append_padded(line, format_binary_size(type.on_disk), kSizeColumn);
    }
    line += "  ";
    append_padded(line, std::to_string(type.files), kSizeColumn);
    line += "  ";
    // Only the text view names the missing extension; JSON and CSV write an empty string.
    if (type.ext.empty()) {
      line += "(none)";
    } else {
      line += '.';
      line += escape_for_terminal(type.ext);
    }
    line += '\n';
  }
  return line;
}

}  // namespace

Status write_type_rows(const std::vector<TypeTotal>& types, bool on_disk, RowFormat format,
                       OutputStream& out) {
  if (format == RowFormat::kCsv) {
    // The column order must match the CSV branch of format_type_line.
    const std::string header = std::string(kByteOrderMark) + "size,on_disk,files,ext\r\n";
    if (Status written = out.write(header); !written) return written;
  }
  for (const TypeTotal& type : types) {
    if (Status written = out.write(format_type_line(type, on_disk, format)); !written) {
      return written;
    }
  }
  if (format != RowFormat::kText) return {};
  return out.write(std::to_string(types.size()) + (types.size() == 1 ? " type\n" : " types\n"));
}

}  // namespace qm
