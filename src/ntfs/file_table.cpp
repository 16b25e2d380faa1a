#include "ntfs/file_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/aligned_buffer.h"

namespace qm {

namespace {

constexpr uint16_t kMaxNameBytes = 0xFFFF;

}  // namespace

// A page of fresh entries. A fresh entry is all zero bytes, so zeroed memory
// is a page of fresh entries without a pass that writes them (FileTableEntry
// is an implicit-lifetime type), and the system's zero pages become resident
// only as records are stored.
FileTable::PageEntries FileTable::allocate_fresh_page(bool large_pages) {
  const auto [block, start] = allocate_zeroed(kPageEntries * sizeof(FileTableEntry), large_pages);
  return PageEntries(reinterpret_cast<FileTableEntry*>(start), FreeBlock{block});
}

size_t FileTable::page_position(uint64_t index) const {
  // Pages are allocated densely on every ordinary volume: page i at i.
  if (index < pages_.size() && pages_[index].index == index) return static_cast<size_t>(index);
  auto it = std::lower_bound(pages_.begin(), pages_.end(), index,
                             [](const Page& page, uint64_t i) { return page.index < i; });
  return static_cast<size_t>(it - pages_.begin());
}

const FileTable::Page* FileTable::find_page(uint64_t index) const {
  const size_t at = page_position(index);
  return at < pages_.size() && pages_[at].index == index ? &pages_[at] : nullptr;
}

const FileTableEntry& FileTable::at(uint64_t record) const {
  static const FileTableEntry kFresh;
  const Page* page = find_page(record / kPageEntries);
  return page ? page->entries[record % kPageEntries] : kFresh;
}

std::string_view FileTable::name(const FileTableEntry& entry) const {
  if (entry.name_length == 0) return {};
  const uint64_t offset = (uint64_t{entry.name_offset_high} << 32) | entry.name_offset_low;
  return std::string_view(name_blocks_[offset / kNameBlockBytes].get() + offset % kNameBlockBytes,
                          entry.name_length);
}

FileTable::Page& FileTable::page_for(uint64_t record) {
  const uint64_t index = record / kPageEntries;
  const size_t at = page_position(index);
  if (at < pages_.size() && pages_[at].index == index) return pages_[at];
  const bool after_dense_page = at > 0 && pages_[at - 1].index + 1 == index &&
                                pages_[at - 1].stored >= kPageEntries / 2;
  return *pages_.insert(pages_.begin() + static_cast<ptrdiff_t>(at),
                        Page{index, allocate_fresh_page(after_dense_page), 0, after_dense_page});
}

bool FileTable::in_large_pages(uint64_t record) const {
  const Page* page = find_page(record / kPageEntries);
  return page != nullptr && page->large_pages;
}

FileTableEntry& FileTable::mutable_at(uint64_t record) {
  Page& page = page_for(record);
  stored_count_ = std::max(stored_count_, record + 1);
  return page.entries[record % kPageEntries];
}

void FileTable::set_name(uint64_t record, std::string_view name) {
  FileTableEntry& entry = mutable_at(record);
  const uint64_t length = std::min<uint64_t>(name.size(), kMaxNameBytes);
  entry.name_dropped = false;
  entry.name_length = static_cast<uint16_t>(length);
  if (length == 0) return;
  if (kNameBlockBytes - name_block_used_ < length) {
    // Names fill each block before the next, so every block after the first
    // is one a table filled end to end.
    const auto [block, start] = allocate_zeroed(kNameBlockBytes, !name_blocks_.empty());
    name_blocks_.push_back(NameBlock(reinterpret_cast<char*>(start), FreeBlock{block}));
    name_block_used_ = 0;
  }
  const uint64_t offset = (name_blocks_.size() - 1) * kNameBlockBytes + name_block_used_;
  std::copy_n(name.data(), length, name_blocks_.back().get() + name_block_used_);
  name_block_used_ += length;
  entry.name_offset_low = static_cast<uint32_t>(offset);
  entry.name_offset_high = static_cast<uint16_t>(offset >> 32);
}

void FileTable::store_without_name(uint64_t record, const DecodedRecord& decoded,
                                   bool has_name) {
  if (record >= record_count_) return;
  FileTableEntry entry;
  entry.parent = decoded.parent;
  entry.base_record = decoded.base_record;
  entry.file_size = decoded.file_size;
  entry.name_namespace = decoded.name_namespace;
  entry.present = true;
  entry.is_directory = decoded.is_directory;
  entry.is_reparse = decoded.is_reparse;
  entry.name_dropped = has_name;
  // Written whole, so that the first touch of a fresh page is a write.
  Page& page = page_for(record);
  stored_count_ = std::max(stored_count_, record + 1);
  page.entries[record % kPageEntries] = entry;
  ++page.stored;
}

void FileTable::store(uint64_t record, const DecodedRecord& decoded) {
  if (record >= record_count_) return;
  store_without_name(record, decoded, false);
  set_name(record, decoded.name);
}

}  // namespace qm
