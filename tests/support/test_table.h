// A small builder of file tables for the selection tests: records are stored
// the way the scan stores decoded records, with record 5 as the root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ntfs/extension_fold.h"
#include "ntfs/file_table.h"
#include "ntfs/record.h"

namespace qm::test {

class TestTable {
 public:
  explicit TestTable(uint64_t record_count) : table_(record_count) {
    DecodedRecord root;
    root.name = ".";
    root.parent = kRootRecord;
    root.is_directory = true;
    table_.store(kRootRecord, root);
  }

  TestTable& dir(uint64_t record, uint64_t parent, std::string_view name) {
    return add(record, parent, name, 0, true, false);
  }
  TestTable& file(uint64_t record, uint64_t parent, std::string_view name, uint64_t size) {
    return add(record, parent, name, size, false, false);
  }
  TestTable& reparse(uint64_t record, uint64_t parent, std::string_view name, uint64_t size) {
    return add(record, parent, name, size, false, true);
  }
  TestTable& add(uint64_t record, uint64_t parent, std::string_view name, uint64_t size,
                 bool is_directory, bool is_reparse, uint64_t base_record = 0) {
    DecodedRecord decoded;
    decoded.name = std::string(name);
    decoded.parent = parent;
    decoded.base_record = base_record;
    decoded.file_size = size;
    decoded.is_directory = is_directory;
    decoded.is_reparse = is_reparse;
    table_.store(record, decoded);
    return *this;
  }
  // An extension record of `base`; fold_extension_records folds it.
  TestTable& extension(uint64_t record, uint64_t base, uint64_t parent, std::string_view name,
                       uint64_t size) {
    return add(record, parent, name, size, false, false, base);
  }

  const FileTable& table() const { return table_; }
  FileTable& table() { return table_; }

 private:
  FileTable table_;
};

}  // namespace qm::test
