// The file table: one entry per $MFT record number with what its record
// decoded to, built by reading the whole $MFT extent by extent.
//
// The table has a logical size of `record_count` entries, but memory follows
// the records actually stored: entries live in fixed pages of kPageEntries,
// a page is allocated when a record in it is first stored, and every entry of
// a page never allocated is fresh; an entry never moves once stored, and a
// damaged data size cannot make the table large. Names live in an arena of
// fixed blocks (a name never spans two blocks); an entry refers to its name
// by offset and length.
//
// A scan for files of at least `min_bytes` keeps only the names a reported
// path can need: those of directories, of extension records, of records with
// an attribute list and of records at or above `min_bytes`. Before it returns,
// every other name that lies on the parent chain of a file that can be
// reported is read again from the volume, so paths come out as if every name
// had been kept; on a healthy volume nothing is read again.
//
// After `build_file_table` returns: entry 5 is present, a directory, with
// parent 5; no present entry has both a base record and a data size, or a
// parent of kNoParent; extension records' sizes and, for bases without a name
// of their own, names have been folded into their base records.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_map.h"
#include "ntfs/record.h"

namespace qm {

class VolumeReader;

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
  // Mutable access for the fold and for tests; allocates the entry's page.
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

// Records read per request: kRecordsPerChunk, but never more than fit in a
// chunk buffer of kChunkBufferBytes, so that a damaged record size cannot
// make the buffer large (1024-byte records: 16384 a request; 4096-byte: 4096;
// 64 KiB: 256). The device sees the same aligned 1 MiB reads either way.
inline constexpr uint64_t kRecordsPerChunk = 16384;
inline constexpr uint64_t kChunkBufferBytes = uint64_t{16} << 20;
constexpr uint64_t records_per_chunk(uint64_t record_size) {
  return record_size == 0 || kChunkBufferBytes / record_size >= kRecordsPerChunk
             ? kRecordsPerChunk
             : kChunkBufferBytes / record_size;
}

// Reads and decodes every record of the $MFT, folds extension records and
// marks the root. Keeps the names that paths of files of at least `min_bytes`
// bytes can need (0: every name). Fails when a read fails, or with "out of
// memory reading the MFT" when the system refuses memory for the table or
// the chunk buffer (inside, a refused page or name block is std::bad_alloc;
// it never leaves this function).
Result<FileTable> build_file_table(VolumeReader& reader, const NtfsGeometry& geometry,
                                   const MftMap& map, uint64_t min_bytes = 0);

// The fold and the root mark, on a table whose records are all stored.
void finish_file_table(FileTable& table);

}  // namespace qm
