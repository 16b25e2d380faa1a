// An earlier export of a volume, read back for a comparison: every entry in
// 40 bytes plus its name, in the export's order (a folder before what it
// holds, so every parent's index is below its children's; the root is entry
// 0). Names live in an arena of fixed blocks, as the volume index keeps
// them; no entry holds a path: a path is rebuilt from the parent indices
// when it is reported, and matched through its hash (path_step_hash, the
// same on both sides), which folds ASCII case as path keys do.
//
// What the settings choose is decided as the entries are read, for both
// sides alike: an entry is excluded when the export marks it excluded, when
// it is a symbolic link or junction ("notreg"), when --exclude names its
// path (the current root prefix in place of the export's root name), or
// when a folder above it is excluded; a file is counted when it is not
// excluded and its length (or bytes on disk, with on_disk), time and
// extension pass the filter as the detailed report's files do. The drop
// rules that leave files out of a listing are the comparison's to apply.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "report/export_reader.h"
#include "select/detailed_selection.h"

namespace qm {

inline constexpr uint64_t kRootPathHash = 0xCBF29CE484222325;  // FNV-1a's offset basis

// The hash of the path `name` below the path hashed `parent`: FNV-1a over
// '\' and the name, ASCII case folded.
uint64_t path_step_hash(uint64_t parent, std::string_view name);

struct ListingEntry {
  static constexpr uint8_t kFolder = 1;
  static constexpr uint8_t kCounted = 2;
  static constexpr uint8_t kIdentity = 4;  // ino and seq both given
  static constexpr uint8_t kHardLink = 8;  // "hlnkc"
  static constexpr uint8_t kExcluded = 16;

  uint64_t size = 0;      // the ranked bytes: length, or bytes on disk
  uint64_t identity = 0;  // ino << 16 | seq (0 without kIdentity); 0 without ino
  uint64_t path_hash = 0;
  uint32_t parent = 0;    // the root is its own parent
  uint32_t depth = 0;
  uint64_t name_offset : 40 = 0;
  uint64_t name_length : 16 = 0;
  uint64_t flags : 8 = 0;

  bool has(uint8_t flag) const { return (flags & flag) != 0; }
  uint64_t ino() const { return identity >> 16; }
  uint16_t seq() const { return static_cast<uint16_t>(identity & 0xFFFF); }
};
static_assert(sizeof(ListingEntry) == 40);

class ExportListing {
 public:
  static constexpr uint64_t kNameBlockBytes = uint64_t{1} << 20;
  static constexpr uint64_t kMaxEntries = 0xFFFFFFFF;

  uint64_t size() const { return entries_.size(); }
  const ListingEntry& entry(uint64_t i) const { return entries_[i]; }
  std::string_view name(uint64_t i) const;
  // The entry's path below `root_prefix`; the root prefix for the root.
  std::string path_of(std::string_view root_prefix, uint64_t i) const;

  const ExportHeader& header() const { return header_; }
  // Whether any file carries its identity.
  bool has_identities() const { return identities_; }

 private:
  friend class ListingBuilder;
  std::deque<ListingEntry> entries_;
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  uint64_t name_block_used_ = kNameBlockBytes;
  ExportHeader header_;
  bool identities_ = false;
};

// Reads the export that `source` gives into a listing, deciding exclusion
// and the filter by `settings` (its root prefix names the root). The
// reader's errors come back as they are; refused memory is "out of memory
// reading the earlier export".
Result<ExportListing> read_listing(ByteSource& source, const DetailedSettings& settings);

}  // namespace qm
