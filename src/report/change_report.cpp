/*
 * Turns the rows of a comparison into JSON lines, aligned text or CSV and writes them to a stream.
 * write_changes drives the work: it writes the CSV header if there is one, formats and writes one
 * row at a time, and ends the text form with a line of totals. The formatters keep no state and
 * each returns a complete line with its line end; the row's kind decides which fields appear.
 */
#include "report/change_report.h"

#include "report/json_report.h"
#include "report/text_report.h"

namespace qm {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kKindColumn = 7;  // "removed"

std::string_view kind_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kAdded: return "added";
    case ChangeKind::kRemoved: return "removed";
    case ChangeKind::kGrown: return "grown";
    case ChangeKind::kShrunk: return "shrunk";
    case ChangeKind::kMoved: return "moved";
    case ChangeKind::kFolder: break;
  }
  return "";
}

// N - M in decimal, signed.
std::string signed_difference(uint64_t now, uint64_t then) {
  // The smaller value is taken from the larger, as unsigned subtraction the other way would wrap:
  // now 3 and then 5 gives "-2". Building text also covers differences too large for int64_t.
  if (now >= then) return std::to_string(now - then);
  std::string text(1, '-');
  text += std::to_string(then - now);
  return text;
}

// These three choose the number fields for JSON and CSV alike: a removed file has no present size,
// an added one no earlier size, and a moved one has both but no delta.
bool has_size(ChangeKind kind) { return kind != ChangeKind::kRemoved; }
bool has_was(ChangeKind kind) { return kind != ChangeKind::kAdded; }
bool has_delta(ChangeKind kind) {
  return kind == ChangeKind::kGrown || kind == ChangeKind::kShrunk || kind == ChangeKind::kFolder;
}

}  // namespace

std::string format_signed_size(uint64_t now, uint64_t then) {
  if (now == then) return "0 B";
  std::string text(1, now > then ? '+' : '-');
  text += format_binary_size(now > then ? now - then : then - now);
  return text;
}

std::string format_change_json(const ChangeRow& row) {
  std::string line = "{";
  if (row.kind != ChangeKind::kFolder) {
    line += "\"change\":\"";
    line += kind_name(row.kind);
    line += "\",";
  }
  bool first = true;
  auto number = [&](std::string_view key, const std::string& value) {
    if (!first) line += ',';
    first = false;
    line += '"';
    line += key;
    line += "\":";
    line += value;
  };
  if (has_size(row.kind)) number("size", std::to_string(row.size));
  if (has_was(row.kind)) number("was", std::to_string(row.was));
  if (has_delta(row.kind)) number("delta", signed_difference(row.size, row.was));
  // This comma needs no test of `first`: every kind has a size or a `was`, so a number always
  // stands before the path.
  line += ",\"path\":\"";
  append_escaped_json(line, row.path);
  line += '"';
  if (row.kind == ChangeKind::kMoved) {
    line += ",\"from\":\"";
    append_escaped_json(line, row.from);
    line += '"';
  }
  line += "}\n";
  return line;
}

std::string format_change_text(const ChangeRow& row) {
  std::string line;
  const std::string size = format_signed_size(row.size, row.was);
  // Right-aligns the size, with one column more than kSizeColumn for the sign. The test also keeps
  // the unsigned subtraction from wrapping; a longer size is not cut but pushes the rest to the
  // right.
  if (size.size() < kSizeColumn + 1) line.append(kSizeColumn + 1 - size.size(), ' ');
  line += size;
  line += "  ";
  if (row.kind != ChangeKind::kFolder) {
    const std::string_view kind = kind_name(row.kind);
    line += kind;
    // Pads "moved" with two spaces and "removed" with none. A kind name longer than kKindColumn
    // would wrap this count, so the constant has to grow with the names.
    line.append(kKindColumn - kind.size(), ' ');
    line += "  ";
  }
  line += escape_for_terminal(row.path);
  if (row.kind == ChangeKind::kMoved) {
    line += "  <- ";
    line += escape_for_terminal(row.from);
  }
  line += '\n';
  return line;
}

std::string format_change_csv(const ChangeRow& row) {
  std::string line;
  if (row.kind != ChangeKind::kFolder) {
    line += kind_name(row.kind);
    line += ',';
  }
  // An absent number still gets its comma, which keeps the columns under the header: a file `p`
  // removed at 5 bytes starts "removed,,5,,p".
  if (has_size(row.kind)) line += std::to_string(row.size);
  line += ',';
  if (has_was(row.kind)) line += std::to_string(row.was);
  line += ',';
  if (has_delta(row.kind)) line += signed_difference(row.size, row.was);
  line += ',';
  append_csv_field(line, row.path);
  if (row.kind != ChangeKind::kFolder) {
    line += ',';
    append_csv_field(line, row.from);
  }
  line += "\r\n";
  return line;
}

Status write_changes(const Comparison& comparison, std::string_view root_prefix, bool folders,
                     RowFormat format, OutputStream& out) {
  if (format == RowFormat::kCsv) {
    std::string header(kByteOrderMark);
    // The header follows `folders` while each record follows its row's kind, so the caller must
    // pass a flag that matches the rows.
    header += folders ? "size,was,delta,path\r\n" : "change,size,was,delta,path,from\r\n";
    if (Status written = out.write(header); !written) return written;
  }
  for (const ChangeRow& row : comparison.rows) {
    const std::string line = format == RowFormat::kCsv    ? format_change_csv(row)
                             : format == RowFormat::kText ? format_change_text(row)
                                                          : format_change_json(row);
    if (Status written = out.write(line); !written) return written;
  }
  if (format != RowFormat::kText) return {};
  std::string closing = escape_for_terminal(root_prefix);
  closing += " then " + format_binary_size(comparison.total_then) + ", now " +
             format_binary_size(comparison.total_now) + " (" +
             format_signed_size(comparison.total_now, comparison.total_then) + ")\n";
  return out.write(closing);
}

}  // namespace qm
