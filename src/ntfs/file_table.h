// The file table: one entry per $MFT record number with what its record
// decoded to, built by reading the whole $MFT extent by extent.
//
// The table has a logical size of `record_count` entries, but memory follows
// the records actually stored: entries past the highest stored record are
// fresh and take no space, so a damaged data size cannot make the table large.
// Names live in one arena; an entry refers to its name by offset and length.
// After `build_file_table` returns: entry 5 is present, a directory, with
// parent 5; no present entry has both a base record and a data size, or a
// parent of kNoParent; extension records' sizes and, for bases without a name
// of their own, names have been folded into their base records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_map.h"
#include "ntfs/record.h"

namespace qm {

class VolumeReader;

struct FileTableEntry {
  uint64_t parent = 0;
  uint64_t base_record = 0;
  uint64_t file_size = 0;
  uint64_t name_offset = 0;  // into the table's name arena
  uint16_t name_length = 0;  // bytes of UTF-8
  uint8_t name_namespace = 0;
  bool present = false;
  bool is_directory = false;
  bool is_reparse = false;
};

class FileTable {
 public:
  explicit FileTable(uint64_t record_count = 0) : record_count_(record_count) {}

  uint64_t size() const { return record_count_; }
  // Entry `record`; a fresh entry for any record never stored (also past size()).
  const FileTableEntry& at(uint64_t record) const;
  std::string_view name(const FileTableEntry& entry) const;
  std::string_view name(uint64_t record) const { return name(at(record)); }

  // Stores a decoded record at `record` (below size()), marking it present.
  void store(uint64_t record, const DecodedRecord& decoded);
  // Mutable access for the fold and for tests; grows the stored part.
  FileTableEntry& mutable_at(uint64_t record);
  // Gives entry `record` the name `name` (copied into the arena).
  void set_name(uint64_t record, std::string_view name);

  // Number of entries that hold memory (highest stored record + 1).
  uint64_t stored_count() const { return entries_.size(); }

 private:
  uint64_t record_count_;
  std::vector<FileTableEntry> entries_;
  std::string names_;
};

// Records read per request.
inline constexpr uint64_t kRecordsPerChunk = 16384;

// Reads and decodes every record of the $MFT, folds extension records and
// marks the root. Fails only when a read fails.
Result<FileTable> build_file_table(VolumeReader& reader, const NtfsGeometry& geometry,
                                   const MftMap& map);

// The fold and the root mark, on a table whose records are all stored.
void finish_file_table(FileTable& table);

}  // namespace qm
