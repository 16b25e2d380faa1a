// The file table: one entry per $MFT record number with what its record
// decoded to. The scan (ntfs/mft_scan) fills it, the fold
// (ntfs/extension_fold) finishes it, path building and selection read it.
//
// The table has a logical size of `record_count` entries, but memory follows
// the records actually stored: entries live in fixed pages of kPageEntries,
// a page is allocated when a record in it is first stored, and every entry of
// a page never allocated is fresh; an entry never moves once stored, and a
// damaged data size cannot make the table large. A page allocated right
// after a page that holds at least half its entries (a table being filled
// end to end) asks the system for large pages, which spares the scan most of
// its page faults; the first page and a page after a sparse one do not, so a
// small volume, or a damaged run list that scatters records one to a page,
// costs small pages only, and the memory of the table stays in proportion to
// the records stored in it. Names live in an arena of fixed blocks (a name
// never spans two blocks; every block after the first asks for large pages,
// as names fill each block before the next); an entry refers to its name by
// offset and length. An entry whose record had a name that the scan did
// not keep is marked `name_dropped`.
#pragma once

#include <cstddef>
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
  static constexpr uint64_t kPageEntries = 65536;
  static constexpr uint64_t kNameBlockBytes = uint64_t{2} << 20;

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
  // Whether the page of entry `record` exists and is one that asks for large
  // pages (a request only some systems can grant).
  bool in_large_pages(uint64_t record) const;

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
  // Frees a block from the allocator whose useful bytes start inside it.
  struct FreeBlock {
    void* block = nullptr;  // what the allocator returned
    template <typename T>
    void operator()(T*) const { std::free(block); }
  };
  using PageEntries = std::unique_ptr<FileTableEntry[], FreeBlock>;
  using NameBlock = std::unique_ptr<char[], FreeBlock>;
  struct Page {
    uint64_t index = 0;  // the page holds records index * kPageEntries onwards
    PageEntries entries;
    uint64_t stored = 0;  // records stored in it by store()
    bool large_pages = false;  // whether it asks for large pages
  };
  static PageEntries allocate_fresh_page(bool large_pages);
  // Where page `index` is in pages_, or where it would be inserted.
  size_t page_position(uint64_t index) const;
  const Page* find_page(uint64_t index) const;
  // The page of `record`, allocated when it is not there yet.
  Page& page_for(uint64_t record);

  uint64_t record_count_;
  uint64_t stored_count_ = 0;
  std::vector<Page> pages_;  // ascending by index
  std::vector<NameBlock> name_blocks_;
  uint64_t name_block_used_ = kNameBlockBytes;  // bytes used in the last block
};

}  // namespace qm
