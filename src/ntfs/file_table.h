// The file table: one entry per $MFT record number with what its record
// decoded to. The scan (ntfs/mft_scan) fills it, the fold
// (ntfs/extension_fold) finishes it, path building and selection read it.
//
// The table has a logical size of `record_count` entries, but memory follows
// the records actually stored: entries live in fixed pages of kPageEntries,
// a page is allocated when a record in it is first stored, and every entry of
// a page never allocated is fresh; an entry never moves once stored, and a
// damaged data size cannot make the table large. Names live in an arena of
// fixed blocks (a name never spans two blocks); an entry refers to its name
// by offset and length. An entry whose record had a name that the scan did
// not keep is marked `name_dropped`.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ntfs/record.h"

namespace qm {

struct FileTableEntry {
  uint64_t parent = 0;
  uint64_t file_size = 0;
  uint64_t base_record : 48 = 0;       // record numbers have 48 bits
  uint64_t name_offset_high : 16 = 0;  // bits 32-47 of the name's arena offset
  uint32_t name_offset_low = 0;        // bits 0-31 of the name's arena offset
  uint16_t name_length = 0;            // bytes of UTF-8
  uint8_t name_namespace = 0;
  bool present : 1 = false;
  bool is_directory : 1 = false;
  bool is_reparse : 1 = false;
  bool name_dropped : 1 = false;  // the record has a name that the scan did not keep
};
static_assert(sizeof(FileTableEntry) == 32);
// Pages come zero-filled from the allocator; zero bytes are a fresh entry.
static_assert(std::is_trivially_copyable_v<FileTableEntry> &&
              std::is_trivially_destructible_v<FileTableEntry>);

// A file that can be reported: present, not a directory or a reparse point,
// of at least `min_bytes`. Selection ranks exactly these; the scan keeps the
// names their paths need.
inline bool is_reportable_file(const FileTableEntry& entry, uint64_t min_bytes) {
  return entry.present && !entry.is_directory && !entry.is_reparse &&
         entry.file_size >= min_bytes;
}

class FileTable {
 public:
  // Entries per page, and bytes per block of the name arena.
  static constexpr uint64_t kPageEntries = 16384;
  static constexpr uint64_t kNameBlockBytes = uint64_t{1} << 20;

  explicit FileTable(uint64_t record_count = 0) : record_count_(record_count) {}
  FileTable(FileTable&&) = default;
  FileTable& operator=(FileTable&&) = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  uint64_t size() const { return record_count_; }
  // Entry `record`; a fresh entry for any record never stored (also past size()).
  const FileTableEntry& at(uint64_t record) const;
  std::string_view name(const FileTableEntry& entry) const;
  std::string_view name(uint64_t record) const { return name(at(record)); }

  // Stores a decoded record at `record` (below size()), marking it present.
  void store(uint64_t record, const DecodedRecord& decoded);
  // The same without the name; `has_name` tells whether the record had one.
  void store_without_name(uint64_t record, const DecodedRecord& decoded, bool has_name);
  // Mutable access for the fold, the name re-read and tests; allocates the
  // entry's page.
  FileTableEntry& mutable_at(uint64_t record);
  // Gives entry `record` the name `name` (copied into the arena).
  void set_name(uint64_t record, std::string_view name);

  // Highest record number that was given an entry, plus 1.
  uint64_t stored_count() const { return stored_count_; }

  // Calls visit(record, entry) for every entry below stored_count() that
  // lies in an allocated page, in ascending record number; the entries of
  // pages never allocated are all fresh.
  template <typename Visit>
  void for_each_stored(Visit&& visit) const {
    const uint64_t end = stored_count_;
    for (const Page& page : pages_) {
      const uint64_t first = page.index * kPageEntries;
      if (first >= end) break;
      const uint64_t count = end - first < kPageEntries ? end - first : kPageEntries;
      for (uint64_t i = 0; i < count; ++i) visit(first + i, page.entries[i]);
    }
  }

 private:
  struct FreePage {
    void operator()(FileTableEntry* entries) const { std::free(entries); }
  };
  using PageEntries = std::unique_ptr<FileTableEntry[], FreePage>;
  struct Page {
    uint64_t index = 0;  // the page holds records index * kPageEntries onwards
    PageEntries entries;
  };
  static PageEntries allocate_fresh_page();
  const Page* find_page(uint64_t index) const;

  uint64_t record_count_;
  uint64_t stored_count_ = 0;
  std::vector<Page> pages_;  // ascending by index
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  uint64_t name_block_used_ = kNameBlockBytes;  // bytes used in the last block
};

}  // namespace qm
