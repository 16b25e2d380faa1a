#include "report/row_report.h"

#include "base/checked_math.h"
#include "report/json_report.h"
#include "report/text_report.h"

namespace qm {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void append_padded(std::string& out, const std::string& text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void append_two_digits(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// Days since 1970-01-01 to the proleptic Gregorian year, month and day.
void civil_from_days(uint64_t days, uint64_t& year, uint64_t& month, uint64_t& day) {
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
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
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string format_iso_date(uint64_t unix_seconds) {
  uint64_t year = 0, month = 0, day = 0;
  civil_from_days(unix_seconds / 86400, year, month, day);
  std::string out = std::to_string(year);
  out.push_back('-');
  append_two_digits(out, month);
  out.push_back('-');
  append_two_digits(out, day);
  return out;
}

std::string format_iso_time(uint64_t unix_seconds) {
  const uint64_t in_day = unix_seconds % 86400;
  std::string out = format_iso_date(unix_seconds);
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
    line += row.has_modified ? format_iso_date(row.modified) : std::string(10, ' ');
  }
  line += "  ";
  line += escape_for_terminal(row.path);
  line += '\n';
  return line;
}

std::string format_csv_header(const RowColumns& columns) {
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
    if (Status written = out.write(format_csv_header(columns)); !written) return written;
  }
  uint64_t total = 0;
  uint64_t total_on_disk = 0;
  for (const ReportRow& row : rows) {
    total = saturating_add(total, row.size);
    total_on_disk = saturating_add(total_on_disk, row.on_disk);
    const std::string line = format == RowFormat::kCsv    ? format_row_csv(row, columns)
                             : format == RowFormat::kText ? format_row_text(row, columns)
                                                          : format_row_json(row, columns);
    if (Status written = out.write(line); !written) return written;
  }
  if (format != RowFormat::kText) return {};
  std::string closing;
  if (columns.folders) {
    closing = std::to_string(rows.size()) + (rows.size() == 1 ? " folder\n" : " folders\n");
  } else {
    closing = format_text_summary(rows.size(), total);
    if (columns.on_disk) {
      closing.pop_back();
      closing += ", " + format_binary_size(total_on_disk) + " on disk\n";
    }
  }
  return out.write(closing);
}

}  // namespace qm
