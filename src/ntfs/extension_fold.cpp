#include "ntfs/extension_fold.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm {

void fold_extension_records(FileTable& table, std::span<const uint64_t> mft_extensions) {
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
  auto is_mft_extension = [&](uint64_t r) {
    return r != 0 && std::binary_search(mft_extensions.begin(), mft_extensions.end(), r);
  };
  table.for_each_stored([&](uint64_t r, const FileTableEntry& entry) {
    if (!entry.present) return;
    if (entry.parent == kNoParent) nameless.push_back(r);
    if (entry.base_record == 0 && (mft_extensions.empty() || !is_mft_extension(r))) return;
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

  for (uint64_t r : mft_extensions) {
    if (r != 0 && r < stored) table.mutable_at(r).present = false;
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
