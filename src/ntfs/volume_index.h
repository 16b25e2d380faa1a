// The volume index: every file and folder of a volume with all its links,
// for the whole-volume export. The report's file table keeps one name per
// record and drops most names; this index keeps every name, in a compact
// form of its own.
//
// Entries are indexed by record number; entry i describes record i. Links
// (one per name of a file in a folder) are kept in the order their records
// were read, and their UTF-8 names live in an arena of fixed blocks (a name
// never spans two blocks). Both grow in pieces, never by copying what they
// hold, so memory follows what the volume holds and a damaged record count
// cannot make the index large.
//
// After `finish` (which `build_volume_index` calls): extension records are
// folded into their base records (their links, data pieces, allocations and
// reparse points) and are no longer present; every link names a present
// record, never the record itself as its folder, and no DOS alias of a Win32
// name in the same folder remains; `nlink` counts each present record's
// links; entry 5 is present and a folder. A record is a reparse point to be
// left closed when its reparse tag is a name surrogate (a symbolic link, a
// junction); without a readable tag, when it has a $REPARSE_POINT attribute
// or a name marked as one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "ntfs/paged_vector.h"
#include "ntfs/boot_sector.h"
#include "ntfs/cluster_bitmap.h"
#include "ntfs/export_record.h"
#include "ntfs/mft_map.h"
#include "ntfs/mft_progress.h"

namespace qm {

class VolumeReader;

struct VolumeEntry {
  uint64_t asize = 0;  // length of the unnamed data stream
  uint64_t dsize = 0;  // bytes on disk: streams' and index allocations
  // One type for every bit-field, so that both ABIs pack them in whole words.
  uint64_t mtime : 41 = 0;  // last modification, seconds since 1601 (below 2^41)
  uint64_t nlink : 11 = 0;  // links, at most 2047 counted
  uint64_t present : 1 = 0;
  uint64_t is_directory : 1 = 0;
  uint64_t is_reparse : 1 = 0;  // a symbolic link or junction, not to be descended into
  uint64_t has_mtime : 1 = 0;
  uint64_t has_data : 1 = 0;  // the first piece of the unnamed stream was seen
  uint64_t folded : 1 = 0;         // an extension record folded into its base
  uint64_t reparse_known : 1 = 0;  // is_reparse comes from a reparse tag
  uint64_t base_record : 48 = 0;
  uint64_t sequence : 16 = 0;  // the record's sequence number: with the record, its identity
};
static_assert(sizeof(VolumeEntry) == 32);

struct VolumeLink {
  uint64_t record : 48 = 0;
  uint64_t name_length : 16 = 0;  // bytes of UTF-8
  uint64_t parent : 48 = 0;
  uint64_t name_namespace : 8 = 0;
  uint64_t name_offset = 0;  // in the arena
};
static_assert(sizeof(VolumeLink) == 24);

class VolumeIndex {
 public:
  static constexpr uint64_t kNameBlockBytes = uint64_t{2} << 20;  // one large page
  // Links are numbered with 32 bits; a volume cannot hold more names.
  static constexpr uint64_t kMaxLinks = 0xFFFFFFFF;

  VolumeIndex() = default;
  VolumeIndex(VolumeIndex&&) = default;
  VolumeIndex& operator=(VolumeIndex&&) = default;
  VolumeIndex(const VolumeIndex&) = delete;
  VolumeIndex& operator=(const VolumeIndex&) = delete;

  // Entries 0 to size() - 1; entries never stored are not present.
  uint64_t size() const { return entries_.size(); }
  const VolumeEntry& entry(uint64_t record) const { return entries_[record]; }
  uint64_t link_count() const { return links_.size(); }
  const VolumeLink& link(uint64_t index) const { return links_[index]; }
  std::string_view name(const VolumeLink& link) const;

  // Stores what `record` decoded to; `bytes` is the fixed-up record that the
  // links' names lie in. Without `file_names` the links of a file's base
  // record are stored with empty names (folders and extension records keep
  // theirs): what folder totals need, in less memory.
  void store(uint64_t record, const ExportRecord& decoded, std::span<const uint8_t> bytes,
             uint64_t cluster_size, bool file_names = true);
  // The reparse tag of `record`, read from outside its record (a
  // non-resident value): it decides, as a resident one does, whether the
  // entry is left closed. Call before finish().
  void set_reparse_tag(uint64_t record, uint32_t tag);
  // For tests: one entry and one link at a time.
  VolumeEntry& mutable_entry(uint64_t record);
  void add_link(uint64_t record, uint64_t parent, std::string_view name,
                uint8_t name_namespace = 1);

  // Folds extension records, drops links that name no present record,
  // counts links and marks the root. `mft_extensions` (ascending) are the
  // $MFT's own extension records, which read as base records: they are
  // folded into record 0.
  void finish(std::span<const uint64_t> mft_extensions = {});

 private:
  uint64_t add_name(std::string_view name);

  PagedVector<VolumeEntry> entries_;
  PagedVector<VolumeLink> links_;
  struct FreeBlock {
    void* block = nullptr;  // what the allocator returned
    void operator()(char*) const { std::free(block); }
  };
  using NameBlock = std::unique_ptr<char[], FreeBlock>;
  std::vector<NameBlock> name_blocks_;
  uint64_t name_block_used_ = kNameBlockBytes;
  std::string scratch_;
  // Records stored more than once, with the number of links of their last store.
  std::unordered_map<uint64_t, uint32_t> restored_;
};

// Reads and decodes every record of the $MFT into the index, and finishes
// it. Fails when a read fails, or with "out of memory reading the MFT" when
// the system refuses memory for the index or the chunk buffer.
// `progress`, when given, hears after every chunk, as for the report's scan.
// `file_names` is handed to every store.
Result<VolumeIndex> build_volume_index(VolumeReader& reader, const NtfsGeometry& geometry,
                                       const MftMap& map, MftProgressObserver* progress = nullptr,
                                       bool file_names = true);

// The index of an open volume: its boot sector, the map of its $MFT and the
// index built from every record, read in that order, as read_volume_table
// reads the report's table. A $MFT of fewer than kMinRecordCount records
// holds no files: the index holds the root alone. With `space`, the
// volume's size and free space are read after the index (cluster_bitmap.h).
Result<VolumeIndex> read_volume_index(VolumeReader& reader,
                                      MftProgressObserver* progress = nullptr,
                                      bool file_names = true, VolumeSpace* space = nullptr);

}  // namespace qm
