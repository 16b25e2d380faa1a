#include "ntfs/file_table.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace qm {

namespace {

constexpr uint16_t kMaxNameBytes = 0xFFFF;

}  // namespace

// A page of fresh entries. A fresh entry is all zero bytes, so zeroed memory
// from calloc is a page of fresh entries without a pass that writes them
// (FileTableEntry is an implicit-lifetime type), and the system's zero pages
// become resident only as records are stored.
FileTable::PageEntries FileTable::allocate_fresh_page() {
  void* memory = std::calloc(kPageEntries, sizeof(FileTableEntry));
  if (memory == nullptr) throw std::bad_alloc();
  return PageEntries(static_cast<FileTableEntry*>(memory));
}

const FileTable::Page* FileTable::find_page(uint64_t index) const {
  // Pages are allocated densely on every ordinary volume: page i at i.
  if (index < pages_.size() && pages_[index].index == index) return &pages_[index];
  auto it = std::lower_bound(pages_.begin(), pages_.end(), index,
                             [](const Page& page, uint64_t i) { return page.index < i; });
  return it != pages_.end() && it->index == index ? &*it : nullptr;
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

FileTableEntry& FileTable::mutable_at(uint64_t record) {
  const uint64_t index = record / kPageEntries;
  const Page* found = find_page(index);
  if (found == nullptr) {
    auto it = std::lower_bound(pages_.begin(), pages_.end(), index,
                               [](const Page& page, uint64_t i) { return page.index < i; });
    found = &*pages_.insert(it, Page{index, allocate_fresh_page()});
  }
  stored_count_ = std::max(stored_count_, record + 1);
  return found->entries[record % kPageEntries];
}

void FileTable::set_name(uint64_t record, std::string_view name) {
  FileTableEntry& entry = mutable_at(record);
  const uint64_t length = std::min<uint64_t>(name.size(), kMaxNameBytes);
  entry.name_dropped = false;
  entry.name_length = static_cast<uint16_t>(length);
  if (length == 0) return;
  if (kNameBlockBytes - name_block_used_ < length) {
    name_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kNameBlockBytes));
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
  mutable_at(record) = entry;
}

void FileTable::store(uint64_t record, const DecodedRecord& decoded) {
  if (record >= record_count_) return;
  store_without_name(record, decoded, false);
  set_name(record, decoded.name);
}

}  // namespace qm
