#include "ntfs/file_table.h"

#include <algorithm>
#include <vector>

#include "ntfs/volume_reader.h"

namespace qm {

namespace {

constexpr uint16_t kMaxNameBytes = 0xFFFF;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~uint64_t{0} : sum;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? ~uint64_t{0} : product;
}

bool starts_with_file_signature(const uint8_t* slot) {
  return slot[0] == 'F' && slot[1] == 'I' && slot[2] == 'L' && slot[3] == 'E';
}

std::unexpected<Error> past_end_of_volume() {
  return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

// Bytes of one chunk: up to kRecordsPerChunk whole records, but no more than
// the largest extent that is read actually holds.
uint64_t chunk_bytes_for(const MftMap& map, uint64_t cluster_size, uint64_t record_size) {
  const uint64_t full_chunk = kRecordsPerChunk * record_size;
  uint64_t largest = 0;
  for (const MftExtent& extent : map.extents) {
    if (extent.lcn < 0) continue;
    largest = std::max(largest, saturating_mul(extent.clusters, cluster_size));
    if (largest >= full_chunk) return full_chunk;
  }
  return largest - largest % record_size;
}

}  // namespace

const FileTableEntry& FileTable::at(uint64_t record) const {
  static const FileTableEntry kFresh;
  return record < entries_.size() ? entries_[record] : kFresh;
}

std::string_view FileTable::name(const FileTableEntry& entry) const {
  if (entry.name_length == 0) return {};
  return std::string_view(names_).substr(entry.name_offset, entry.name_length);
}

FileTableEntry& FileTable::mutable_at(uint64_t record) {
  if (record >= entries_.size()) entries_.resize(record + 1);
  return entries_[record];
}

void FileTable::set_name(uint64_t record, std::string_view name) {
  FileTableEntry& entry = mutable_at(record);
  const size_t length = std::min<size_t>(name.size(), kMaxNameBytes);
  entry.name_offset = names_.size();
  entry.name_length = static_cast<uint16_t>(length);
  names_.append(name.data(), length);
}

void FileTable::store(uint64_t record, const DecodedRecord& decoded) {
  if (record >= record_count_) return;
  FileTableEntry& entry = mutable_at(record);
  entry.parent = decoded.parent;
  entry.base_record = decoded.base_record;
  entry.file_size = decoded.file_size;
  entry.name_namespace = decoded.name_namespace;
  entry.present = true;
  entry.is_directory = decoded.is_directory;
  entry.is_reparse = decoded.is_reparse;
  set_name(record, decoded.name);
}

Result<FileTable> build_file_table(VolumeReader& reader, const NtfsGeometry& geometry,
                                   const MftMap& map) {
  FileTable table(map.record_count);
  const uint64_t record_size = geometry.record_size;
  const uint64_t cluster_size = geometry.cluster_size;
  if (record_size == 0) {
    finish_file_table(table);
    return table;
  }

  {
    std::vector<uint8_t> chunk(chunk_bytes_for(map, cluster_size, record_size));
    std::vector<uint8_t> slot(record_size);
    DecodedRecord decoded;

    uint64_t logical = 0;  // byte offset in the $MFT's data where the extent begins
    for (const MftExtent& extent : map.extents) {
      const uint64_t extent_bytes = saturating_mul(extent.clusters, cluster_size);
      if (extent.lcn >= 0) {
        uint64_t start = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(extent.lcn), cluster_size, &start)) {
          return past_end_of_volume();
        }
        uint64_t done = 0;
        while (done < extent_bytes) {
          uint64_t n = std::min<uint64_t>(extent_bytes - done, chunk.size());
          n -= n % record_size;
          if (n == 0) break;
          uint64_t offset = 0;
          if (__builtin_add_overflow(start, done, &offset)) return past_end_of_volume();
          if (auto read = reader.read_exact_at(offset, std::span(chunk).first(n)); !read) {
            return std::unexpected(read.error());
          }

          const uint64_t first = saturating_add(logical, done) / record_size;
          if (first < map.record_count) {
            const uint64_t slots = std::min(n / record_size, map.record_count - first);
            const uint8_t* bytes = chunk.data();
            for (uint64_t i = 0; i < slots; ++i, bytes += record_size) {
              if (!starts_with_file_signature(bytes)) continue;
              std::copy_n(bytes, record_size, slot.begin());
              if (decode_record(slot, first + i, geometry.bytes_per_sector, decoded)) {
                table.store(first + i, decoded);
              }
            }
          }
          done += n;
        }
      }
      logical = saturating_add(logical, extent_bytes);
    }
  }

  finish_file_table(table);
  return table;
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
  for (uint64_t r = 0; r < stored; ++r) {
    const FileTableEntry& entry = table.at(r);
    if (!entry.present || entry.base_record == 0) continue;
    if (entry.file_size != 0) pieces.push_back({r, entry.base_record, entry.file_size});
    if (entry.name_length != 0) names.push_back({entry.base_record, r});
  }

  for (const SizePiece& piece : pieces) {
    if (piece.base < table.size() && table.at(piece.base).present) {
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
    FileTableEntry& base = table.mutable_at(base_number);
    if (!base.present || base.base_record != 0 || base.parent != kNoParent) continue;
    // The name bytes are already in the arena; the base shares them.
    base.name_offset = best->name_offset;
    base.name_length = best->name_length;
    base.name_namespace = best->name_namespace;
    base.parent = best->parent;
  }

  for (uint64_t r = 0; r < stored; ++r) {
    FileTableEntry& entry = table.mutable_at(r);
    if (entry.present && entry.parent == kNoParent) entry.present = false;
  }

  FileTableEntry& root = table.mutable_at(kRootRecord);
  root.present = true;
  root.is_directory = true;
  root.parent = kRootRecord;
}

}  // namespace qm
