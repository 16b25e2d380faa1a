#include "ntfs/file_table.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <memory>
#include <vector>

#include "base/allocation.h"
#include "ntfs/mft_scan.h"
#include "ntfs/record_layout.h"
#include "ntfs/volume_reader.h"

namespace qm {

namespace {

using namespace record_layout;

constexpr uint16_t kMaxNameBytes = 0xFFFF;

constexpr uint64_t kPrefetchDistance = 8;  // records
constexpr uint64_t kCacheLine = 64;

void prefetch(const uint8_t* bytes, uint64_t length) {
  for (uint64_t at = 0; at < length; at += kCacheLine) __builtin_prefetch(bytes + at);
}

// Whether the scan keeps the name of a decoded record: a name a reported
// path can need, unless the path walk finds it missing and reads it again.
bool keeps_name(const DecodedRecord& decoded, uint64_t min_bytes) {
  return decoded.is_directory || decoded.base_record != 0 || decoded.has_attribute_list ||
         decoded.file_size >= min_bytes;
}

// Reads record `record` again, exactly where the scan read it, and gives its
// entry the name it decodes to.
Status restore_name(FileTable& table, VolumeReader& reader, const NtfsGeometry& geometry,
                    const MftMap& map, uint64_t chunk_bytes, uint64_t record) {
  const uint64_t record_size = geometry.record_size;
  bool found = false;
  uint64_t found_offset = 0;
  Status walked = for_each_chunk(map, geometry.cluster_size, record_size, chunk_bytes,
                                 [&](uint64_t offset, uint64_t n, uint64_t first) -> Status {
                                   if (record >= first && record - first < n / record_size) {
                                     found = true;
                                     found_offset = offset + (record - first) * record_size;
                                   }
                                   return {};
                                 });
  if (!walked) return walked;
  table.mutable_at(record).name_dropped = false;
  if (!found) return {};

  std::vector<uint8_t> slot(record_size);
  if (Status read = reader.read_exact_at(found_offset, slot); !read) return read;
  DecodedRecord decoded;
  if (!decode_record(slot, record, geometry.bytes_per_sector, decoded)) return {};
  table.set_name(record, decoded.name);
  return {};
}

// Gives back every name that was not kept and that lies on the parent chain
// of a file that can be reported (present, not a directory or reparse point,
// at least `min_bytes`): the entries a path walk from such a file reads, up
// to the root, a missing entry, an empty name or the end of the table.
Status restore_names_on_paths(FileTable& table, VolumeReader& reader,
                              const NtfsGeometry& geometry, const MftMap& map,
                              uint64_t chunk_bytes, uint64_t min_bytes) {
  std::vector<uint64_t> starts;
  table.for_each_stored([&](uint64_t record, const FileTableEntry& entry) {
    if (entry.present && !entry.is_directory && !entry.is_reparse &&
        entry.file_size >= min_bytes) {
      starts.push_back(record);
    }
  });
  const uint64_t end = std::min(table.size(), table.stored_count());
  std::vector<bool> walked(end);
  for (uint64_t current : starts) {
    // An entry walked before has had the rest of its chain walked too.
    while (current != kRootRecord && current < end && !walked[current]) {
      walked[current] = true;
      if (!table.at(current).present) break;
      if (table.at(current).name_dropped) {
        if (Status restored = restore_name(table, reader, geometry, map, chunk_bytes, current);
            !restored) {
          return restored;
        }
      }
      if (table.name(current).empty()) break;
      current = table.at(current).parent;
    }
  }
  return {};
}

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

static Result<FileTable> build_file_table_unguarded(VolumeReader& reader,
                                                    const NtfsGeometry& geometry,
                                                    const MftMap& map, uint64_t min_bytes) {
  FileTable table(map.record_count);
  const uint64_t record_size = geometry.record_size;
  const uint64_t cluster_size = geometry.cluster_size;
  if (record_size == 0) {
    finish_file_table(table);
    return table;
  }
  const uint64_t chunk_bytes = chunk_bytes_for(map, cluster_size, record_size);
  // The fixup rewrites the last two bytes of every sector; with sectors above
  // 24 bytes the flags byte at 22 is never among them, so a slot not in use
  // can be passed over before it is copied.
  const bool flags_precede_fixup = geometry.bytes_per_sector > kFlagsOffset + 2;
  bool dropped_any = false;

  {
    std::vector<uint8_t> chunk(chunk_bytes);
    std::vector<uint8_t> slot(record_size);
    DecodedRecord decoded;
    NameLocation where;

    Status scanned = for_each_chunk(
        map, cluster_size, record_size, chunk_bytes,
        [&](uint64_t offset, uint64_t n, uint64_t first) -> Status {
          if (Status read = reader.read_exact_at(offset, std::span(chunk).first(n)); !read) {
            return read;
          }
          if (first >= map.record_count) return {};
          const uint64_t slots = std::min(n / record_size, map.record_count - first);
          const uint8_t* bytes = chunk.data();
          for (uint64_t i = 0; i < slots; ++i, bytes += record_size) {
            // The chunk is far larger than the cache: asking for a slot a few
            // records ahead overlaps its fetch with the decoding of this one.
            if (i + kPrefetchDistance < slots) prefetch(bytes + kPrefetchDistance * record_size, record_size);
            if (!has_file_signature(bytes)) continue;
            if (flags_precede_fixup && (bytes[kFlagsOffset] & kFlagInUse) == 0) continue;
            std::copy_n(bytes, record_size, slot.begin());
            if (!decode_record_facts(slot, first + i, geometry.bytes_per_sector, decoded, where)) {
              continue;
            }
            if (keeps_name(decoded, min_bytes)) {
              decode_name(slot, where, decoded.name);
              table.store(first + i, decoded);
            } else {
              table.store_without_name(first + i, decoded, where.units != 0);
              dropped_any = dropped_any || where.units != 0;
            }
          }
          return {};
        });
    if (!scanned) return std::unexpected(scanned.error());
  }

  finish_file_table(table);
  if (dropped_any) {
    if (Status restored =
            restore_names_on_paths(table, reader, geometry, map, chunk_bytes, min_bytes);
        !restored) {
      return std::unexpected(restored.error());
    }
  }
  return table;
}

// Everything the scan allocates (the chunk buffer, pages, name blocks, the
// lists of the fold and of the names read again) is released on the way out
// of a refused allocation, before the error is made.
Result<FileTable> build_file_table(VolumeReader& reader, const NtfsGeometry& geometry,
                                   const MftMap& map, uint64_t min_bytes) {
  return guard_allocation("out of memory reading the MFT", [&] {
    return build_file_table_unguarded(reader, geometry, map, min_bytes);
  });
}

void finish_file_table(FileTable& table) {
  struct SizePiece {
    uint64_t record;
    uint64_t base;
    uint64_t size;
  };
  struct NameCandidate {
    uint64_t base;
    uint64_t record;
  };
  std::vector<SizePiece> pieces;
  std::vector<NameCandidate> names;

  const uint64_t stored = table.stored_count();
  std::vector<uint64_t> nameless;  // present entries whose parent is kNoParent
  table.for_each_stored([&](uint64_t r, const FileTableEntry& entry) {
    if (!entry.present) return;
    if (entry.parent == kNoParent) nameless.push_back(r);
    if (entry.base_record == 0) return;
    if (entry.file_size != 0) pieces.push_back({r, entry.base_record, entry.file_size});
    if (entry.name_length != 0) names.push_back({entry.base_record, r});
  });

  // A piece goes only to a base record: an extension record that names
  // another extension record as its base would otherwise make that one a
  // present entry with a base record and a size, a fragment reported as a file.
  for (const SizePiece& piece : pieces) {
    if (piece.base < table.size() && table.at(piece.base).present &&
        table.at(piece.base).base_record == 0) {
      FileTableEntry& base = table.mutable_at(piece.base);
      base.file_size = std::max(base.file_size, piece.size);
    }
    FileTableEntry& extension = table.mutable_at(piece.record);
    extension.present = false;
    extension.file_size = 0;
  }

  // A base record without a name of its own takes the best name among its
  // extension records: highest priority, then lowest record number. The
  // candidates are in record order, so a stable sort by base keeps ties right.
  std::stable_sort(names.begin(), names.end(),
                   [](const NameCandidate& a, const NameCandidate& b) { return a.base < b.base; });
  for (size_t i = 0; i < names.size();) {
    const uint64_t base_number = names[i].base;
    const FileTableEntry* best = &table.at(names[i].record);
    for (++i; i < names.size() && names[i].base == base_number; ++i) {
      const FileTableEntry& other = table.at(names[i].record);
      if (name_priority(other.name_namespace) > name_priority(best->name_namespace)) best = &other;
    }
    if (base_number >= table.size() || base_number >= stored) continue;
    if (!table.at(base_number).present) continue;
    FileTableEntry& base = table.mutable_at(base_number);
    if (base.base_record != 0 || base.parent != kNoParent) continue;
    // The name bytes are already in the arena; the base shares them.
    base.name_offset_low = best->name_offset_low;
    base.name_offset_high = best->name_offset_high;
    base.name_length = best->name_length;
    base.name_dropped = best->name_dropped;
    base.name_namespace = best->name_namespace;
    base.parent = best->parent;
    // The chosen name's reparse flag, or a reparse point beside it, marks the
    // file as the base's own name would have.
    base.is_reparse = base.is_reparse || best->is_reparse;
  }

  // Only entries stored with kNoParent can have it here: the fold gives a
  // base a parent from a name and never takes one away.
  for (uint64_t r : nameless) {
    FileTableEntry& entry = table.mutable_at(r);
    if (entry.present && entry.parent == kNoParent) entry.present = false;
  }

  FileTableEntry& root = table.mutable_at(kRootRecord);
  root.present = true;
  root.is_directory = true;
  root.parent = kRootRecord;
}

}  // namespace qm
