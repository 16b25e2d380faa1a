#include "ntfs/volume_index.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/allocation.h"
#include "base/checked_math.h"
#include "base/file_time.h"
#include "base/little_endian.h"
#include "base/utf.h"
#include "ntfs/mft_scan.h"
#include "ntfs/record.h"
#include "ntfs/record_layout.h"
#include "ntfs/volume_reader.h"

namespace qm {

namespace {

using record_layout::kDosNamespace;
using record_layout::kWin32Namespace;

constexpr uint64_t kMaxCountedLinks = 2047;
constexpr uint64_t kStaleLink = (uint64_t{1} << 48) - 1;  // no record has this number

bool is_base(const VolumeEntry& entry) { return entry.present && entry.base_record == 0; }

}  // namespace

std::string_view VolumeIndex::name(const VolumeLink& link) const {
  if (link.name_length == 0) return {};
  return std::string_view(
      name_blocks_[link.name_offset / kNameBlockBytes].get() + link.name_offset % kNameBlockBytes,
      link.name_length);
}

uint64_t VolumeIndex::add_name(std::string_view name) {
  if (name.empty()) return 0;
  if (kNameBlockBytes - name_block_used_ < name.size()) {
    // Large pages from the second block on, as the file table's names.
    name_blocks_.reserve(name_blocks_.size() + 1);  // first, so that the block cannot leak
    const ZeroedBytes bytes = allocate_zeroed(kNameBlockBytes, !name_blocks_.empty());
    name_blocks_.push_back(NameBlock(reinterpret_cast<char*>(bytes.start), FreeBlock{bytes.block}));
    name_block_used_ = 0;
  }
  const uint64_t offset = (name_blocks_.size() - 1) * kNameBlockBytes + name_block_used_;
  std::copy(name.begin(), name.end(), name_blocks_.back().get() + name_block_used_);
  name_block_used_ += name.size();
  return offset;
}

VolumeEntry& VolumeIndex::mutable_entry(uint64_t record) {
  if (record >= entries_.size()) entries_.resize(record + 1);
  return entries_[record];
}

void VolumeIndex::add_link(uint64_t record, uint64_t parent, std::string_view name,
                           uint8_t name_namespace) {
  if (links_.size() >= kMaxLinks) return;
  // A name holds at most 255 UTF-16 units, so at most 765 bytes.
  name = name.substr(0, 0xFFFF);
  VolumeLink link;
  link.record = record;
  link.parent = parent;
  link.name_namespace = name_namespace;
  link.name_length = name.size();
  link.name_offset = add_name(name);
  links_.push_back(link);
}

void VolumeIndex::store(uint64_t record, const ExportRecord& decoded,
                        std::span<const uint8_t> bytes, uint64_t cluster_size, bool file_names) {
  const bool named = file_names || decoded.is_directory || decoded.base_record != 0;
  VolumeEntry& entry = mutable_entry(record);
  // A slot read twice (a damaged map can name the same clusters twice) is
  // what its last read gave, links included: `finish` drops the earlier ones.
  if (entry.present) restored_[record] = static_cast<uint32_t>(decoded.links.size());
  entry = VolumeEntry{};
  entry.present = true;
  entry.base_record = decoded.base_record;
  entry.sequence = decoded.sequence;
  entry.is_directory = decoded.is_directory;
  entry.reparse_known = decoded.has_reparse_tag;
  entry.is_reparse = decoded.has_reparse_tag ? is_name_surrogate(decoded.reparse_tag)
                                             : decoded.has_reparse_point;
  entry.has_mtime = decoded.has_modified;
  entry.mtime = decoded.has_modified ? seconds_of_filetime(decoded.modified) : 0;
  entry.has_data = decoded.has_data;
  entry.asize = decoded.data_size;
  entry.dsize = saturating_mul(decoded.clusters, cluster_size);
  for (const ExportLink& link : decoded.links) {
    if (!entry.reparse_known) entry.is_reparse = entry.is_reparse || link.reparse_flag;
    scratch_.clear();
    if (named && fits(bytes.size(), link.name_offset, uint64_t{2} * link.name_units)) {
      append_utf16le_as_utf8(bytes.subspan(link.name_offset, uint64_t{2} * link.name_units),
                             link.name_units, scratch_);
    }
    add_link(record, link.parent, scratch_, link.name_namespace);
  }
}

void VolumeIndex::set_reparse_tag(uint64_t record, uint32_t tag) {
  VolumeEntry& entry = mutable_entry(record);
  entry.reparse_known = true;
  entry.is_reparse = is_name_surrogate(tag);
}

void VolumeIndex::finish(std::span<const uint64_t> mft_extensions) {
  const uint64_t count = entries_.size();

  // Extension records into their bases: a base is a present record that is
  // no extension itself. The first piece of the unnamed stream gives the
  // sizes wherever it lies; every allocation adds to the base's.
  auto fold = [&](VolumeEntry& extension, uint64_t b) {
    VolumeEntry& base = entries_[b];
    if (extension.has_data && !base.has_data && !base.is_directory) {
      base.has_data = true;
      base.asize = extension.asize;
    }
    base.dsize = saturating_add(base.dsize, extension.dsize);
    if (extension.reparse_known) {
      base.reparse_known = true;
      base.is_reparse = extension.is_reparse;
    } else if (!base.reparse_known) {
      base.is_reparse = base.is_reparse || extension.is_reparse;
    }
    extension.folded = true;
  };
  // An extension record is no entry of its own once folded (or when its
  // base is no base): it stops being present in the same pass, which leaves
  // every base as it was.
  for (uint64_t r = 0; r < count; ++r) {
    VolumeEntry& extension = entries_[r];
    if (!extension.present || extension.base_record == 0) continue;
    const uint64_t b = extension.base_record;
    if (b < count && b != r && is_base(entries_[b])) fold(extension, b);
    extension.present = false;
  }
  // The $MFT's own extension records name record 0 as their base, which
  // reads as no base at all.
  for (uint64_t r : mft_extensions) {
    if (r == 0 || r >= count || !is_base(entries_[r])) continue;
    if (is_base(entries_[0])) fold(entries_[r], 0);
    entries_[r].present = false;
  }

  VolumeEntry& root = mutable_entry(kRootRecord);
  root.present = true;
  root.is_directory = true;
  root.base_record = 0;

  // Of a record stored more than once only the last store's links stand;
  // they are its last links in order.
  if (!restored_.empty()) {
    for (size_t i = links_.size(); i-- > 0;) {
      auto it = restored_.find(links_[i].record);
      if (it == restored_.end()) continue;
      if (it->second == 0) links_[i].record = kStaleLink;
      else --it->second;
    }
    restored_.clear();
  }

  // Links move to the record they name; those of records that are gone, and
  // a folder's link to itself (the root's "."), are dropped. Compacted in
  // place: a copy would double the largest part of the index.
  bool any_dos = false;
  size_t kept = 0;
  for (size_t i = 0; i < links_.size(); ++i) {
    VolumeLink link = links_[i];
    uint64_t record = link.record;
    if (record == kStaleLink) continue;
    if (record < count && entries_[record].folded) record = entries_[record].base_record;
    if (record >= entries_.size() || !entries_[record].present || record == link.parent) continue;
    link.record = record;
    any_dos = any_dos || link.name_namespace == kDosNamespace;
    links_[kept++] = link;
  }
  links_.resize(kept);

  // A DOS alias whose Win32 name lies in another record of the same file.
  if (any_dos) {
    struct Hash {
      size_t operator()(const std::pair<uint64_t, uint64_t>& key) const {
        return std::hash<uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
      }
    };
    std::unordered_set<uint64_t> with_dos;
    for (size_t i = 0; i < links_.size(); ++i) {
      if (links_[i].name_namespace == kDosNamespace) with_dos.insert(links_[i].record);
    }
    std::unordered_set<std::pair<uint64_t, uint64_t>, Hash> win32;
    for (size_t i = 0; i < links_.size(); ++i) {
      const VolumeLink& link = links_[i];
      if (link.name_namespace == kWin32Namespace && with_dos.contains(link.record)) {
        win32.insert({link.record, link.parent});
      }
    }
    links_.erase_if([&](const VolumeLink& link) {
      return link.name_namespace == kDosNamespace && win32.contains({link.record, link.parent});
    });
  }

  for (size_t i = 0; i < links_.size(); ++i) {
    VolumeEntry& entry = entries_[links_[i].record];
    if (entry.nlink < kMaxCountedLinks) entry.nlink = entry.nlink + 1;
  }
}

namespace {

Result<VolumeIndex> build_volume_index_unguarded(VolumeReader& reader,
                                                 const NtfsGeometry& geometry, const MftMap& map,
                                                 MftProgressObserver* progress, bool file_names) {
  VolumeIndex index;
  const uint64_t record_size = geometry.record_size;
  if (record_size == 0) {
    index.finish();
    return index;
  }
  const uint64_t chunk_bytes = chunk_bytes_for(map, geometry);
  {
    ExportRecord decoded;
    // Records whose reparse value is not resident, with the cluster that
    // holds its tag: read once the $MFT is, so its reads stay in order.
    std::vector<std::pair<uint64_t, uint64_t>> reparse_clusters;
    Status scanned = read_each_chunk(
        reader, map, geometry, chunk_bytes, progress,
        [&](std::span<uint8_t> chunk, uint64_t first) {
          // Each record is fixed up in place: the chunk is read again for the next.
          for_each_slot_in_use(chunk, first, map.record_count, geometry,
                               [&](std::span<uint8_t> slot, uint64_t record) {
            if (!decode_export_record(slot, record, geometry.bytes_per_sector, decoded)) return;
            index.store(record, decoded, slot, geometry.cluster_size, file_names);
            if (decoded.has_reparse_cluster) {
              reparse_clusters.emplace_back(record, decoded.reparse_cluster);
            }
          });
        });
    if (!scanned) return std::unexpected(scanned.error());
    // In cluster order: values that lie near each other share one window.
    std::sort(reparse_clusters.begin(), reparse_clusters.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [record, cluster] : reparse_clusters) {
      // Only the tag: the first 4 bytes of the value's first cluster. A
      // cluster outside the volume leaves the entry as the record said.
      std::array<uint8_t, 4> tag{};
      const uint64_t offset = saturating_mul(cluster, geometry.cluster_size);
      Status read = reader.read_exact_at(offset, tag);
      if (!read) {
        if (read.error().kind == ErrorKind::UnexpectedEof) continue;
        return std::unexpected(read.error());
      }
      index.set_reparse_tag(record, u32_at(tag, 0));
    }
  }
  index.finish(map.extension_records);
  return index;
}

}  // namespace

// Every allocation the index makes is sized by the volume's contents; a
// refused one releases all of it before the error is made.
Result<VolumeIndex> build_volume_index(VolumeReader& reader, const NtfsGeometry& geometry,
                                       const MftMap& map, MftProgressObserver* progress,
                                       bool file_names) {
  return guard_allocation("out of memory reading the MFT", [&] {
    return build_volume_index_unguarded(reader, geometry, map, progress, file_names);
  });
}

Result<VolumeIndex> read_volume_index(VolumeReader& reader, MftProgressObserver* progress,
                                      bool file_names, VolumeSpace* space) {
  auto geometry = read_boot_geometry(reader);
  if (!geometry) return std::unexpected(geometry.error());

  auto map = map_mft(reader, *geometry);
  if (!map) return std::unexpected(map.error());
  if (map->record_count < kMinRecordCount) {
    VolumeIndex root_alone;
    root_alone.finish();
    if (space) {
      auto read = read_volume_space(reader, *geometry, *map);
      if (!read) return std::unexpected(read.error());
      *space = *read;
    }
    return root_alone;
  }
  auto index = build_volume_index(reader, *geometry, *map, progress, file_names);
  if (!index || !space) return index;
  auto read = read_volume_space(reader, *geometry, *map);
  if (!read) return std::unexpected(read.error());
  *space = *read;
  return index;
}

}  // namespace qm
