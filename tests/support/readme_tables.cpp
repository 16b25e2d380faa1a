/*
 * Reads README.md line by line and gives the body of a section's first table as rows of cells.
 * readme_table picks the lines and hands each to cells_of, which splits it and trims the cells.
 * code_spans works on the text of one such cell.
 */
#include "support/readme_tables.h"

#include <fstream>
#include <sstream>

namespace qm::test {
namespace {

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

TableRow cells_of(std::string_view line) {
  TableRow cells;
  std::string cell;
  // The line starts and ends with "|".
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    // The escape is tested before the separator, so "| a \| b | c |" gives the cells "a | b" and
    // "c".
    if (line[i] == '\\' && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(trimmed(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  cells.push_back(trimmed(cell));
  return cells;
}

}  // namespace

std::vector<TableRow> readme_table(std::string_view heading) {
  std::string path = QM_SOURCE_DIR;  // in steps: GCC 12 at -O1 misreads the + as out of bounds
  path += "/README.md";
  std::ifstream file(path);
  std::vector<TableRow> rows;
  std::string line;
  bool in_section = false;
  int table_lines = 0;
  while (std::getline(file, line)) {
    if (!in_section) {
      in_section = line == heading;
      continue;
    }
    const bool table_line = line.size() >= 2 && line.front() == '|' && line.back() == '|';
    if (!table_line) {
      // Text between the heading and the table is skipped; once the table has begun, the first
      // other line ends the reading, and a following "## " heading ends it even without a table.
      if (table_lines > 0 || line.starts_with("## ")) break;
      continue;
    }
    if (++table_lines > 2) rows.push_back(cells_of(line));
  }
  return rows;
}

std::vector<std::string> code_spans(std::string_view cell) {
  std::vector<std::string> spans;
  size_t at = 0;
  while ((at = cell.find('`', at)) != std::string_view::npos) {
    const size_t end = cell.find('`', at + 1);
    if (end == std::string_view::npos) break;
    spans.emplace_back(cell.substr(at + 1, end - at - 1));
    // Resuming past the closing backtick keeps it from opening the next span.
    at = end + 1;
  }
  return spans;
}

}  // namespace qm::test
