// The tables of the checkout's README.md, for the tests that hold the README
// to the program's own tables: the rows of the first table in a section,
// cell by cell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

using TableRow = std::vector<std::string>;

// The rows (below the header and its rule) of the first table after the
// heading line `heading` ("## Options"), each cell without its outer blanks;
// "\|" in a cell is a "|". Empty when the README, the section or its table
// is missing (the test then fails on it).
std::vector<TableRow> readme_table(std::string_view heading);

// The texts inside `...` in `cell`, in order.
std::vector<std::string> code_spans(std::string_view cell);

}  // namespace qm::test
