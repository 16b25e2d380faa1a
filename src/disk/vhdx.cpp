/*
 * Opens VHDX images and maps virtual offsets through the block allocation table (BAT) to the file,
 * to zeros or to a parent. open_vhdx picks the newer valid header and replays its log if it names
 * one; only then does it read the region table and the metadata, since logged writes may change
 * them. After a replay, file reads go through the overlay and later bounds use the size it
 * reports. set_bat must succeed before VhdxDevice is read, as locate uses the BAT without testing
 * for it. A differencing disk last gets a parent whose data write GUID matches the recorded
 * linkage.
 */
#include "disk/vhdx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/utf.h"
#include "disk/device_io.h"
#include "disk/image_path.h"
#include "disk/mapped_device.h"
#include "disk/parent_search.h"
#include "disk/table_cache.h"
#include "disk/vhdx_log.h"

namespace qm {

namespace {

// GUIDs as stored: the first three fields little-endian.
constexpr Guid kBatRegion = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                             0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
constexpr Guid kMetadataRegion = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                  0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
constexpr Guid kFileParameters = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                  0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
constexpr Guid kVirtualDiskSize = {0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48,
                                   0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8};
constexpr Guid kVirtualDiskId = {0xAB, 0x12, 0xCA, 0xBE, 0xE6, 0xB2, 0x23, 0x45,
                                 0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46};
constexpr Guid kLogicalSectorSize = {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                     0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
constexpr Guid kPhysicalSectorSize = {0xC7, 0x48, 0xA3, 0xCD, 0x5D, 0x44, 0x71, 0x44,
                                      0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56};
constexpr Guid kParentLocator = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                 0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};

// The header and the region table each have two copies at fixed places. The newer valid header
// wins, while the second region table is read only when the first does not decode.
constexpr uint64_t kHeader1 = 64 * 1024;
constexpr uint64_t kHeader2 = 128 * 1024;
constexpr uint64_t kRegionTable1 = 192 * 1024;
constexpr uint64_t kRegionTable2 = 256 * 1024;
constexpr uint64_t kMetadataTableSize = 64 * 1024;
// Bounds the buffer that open_vhdx allocates for the metadata region.
constexpr uint64_t kMaxMetadataRegion = 16 * kVhdxMib;
constexpr uint64_t kMaxVirtualSize = 64ull << 40;  // 64 TiB, the format's limit

// The low three bits of a BAT entry. The values 4 and 5 have no name here, and locate refuses
// them.
enum BlockState : uint64_t {
  kNotPresent = 0,
  kUndefined = 1,
  kZero = 2,
  kUnmapped = 3,
  kFullyPresent = 6,
  kPartiallyPresent = 7,
};

bool has_text(Bytes bytes, uint64_t offset, std::string_view text) {
  return fits(bytes.size(), offset, text.size()) &&
         std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

Guid guid_at(Bytes bytes, uint64_t offset) {
  Guid guid{};
  if (fits(bytes.size(), offset, 16)) std::memcpy(guid.data(), bytes.data() + offset, 16);
  return guid;
}

// The CRC is taken with its own field, bytes 4 to 7, set to zero, so it works on a copy. The input
// must have at least 8 bytes; both callers cut it to a full structure first.
bool checksum_matches(Bytes bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  std::memset(copy.data() + 4, 0, 4);
  return crc32c(copy) == u32_at(bytes, 4);
}

// Converts the whole span without looking for a terminator, since locator strings come with their
// lengths. An odd last byte is dropped.
std::string utf16le_text(Bytes bytes) {
  std::string out;
  append_utf16le_as_utf8(bytes, bytes.size() / 2, out);
  return out;
}

// Changes ASCII letters only, which is enough for the hex digits of a GUID.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Status invalid(const std::string& message) { return fail(ErrorKind::InvalidData, message); }

class VhdxDevice : public MappedDevice {
 public:
  VhdxDevice(std::unique_ptr<Device> file, const std::string& path, const VhdxHeader& header,
             const VhdxMetadata& metadata, uint64_t file_size)
      : MappedDevice(std::move(file), path, metadata.virtual_size),
        header_(header),
        metadata_(metadata),
        file_size_(file_size) {
    set_logical_sector_size(metadata.logical_sector_size);
    // The number of data blocks that share one sector bitmap entry. Sectors of 512 bytes and
    // blocks of 32 MiB give 2^32 / 2^25 = 128. The sizes decode_vhdx_metadata admits keep it at 16
    // or more, so dividing by it is possible everywhere below.
    chunk_ratio_ = (uint64_t{1} << 23) * metadata.logical_sector_size / metadata.block_size;
  }

  // A child's open_parent compares the data write GUID in here with its own linkage.
  const VhdxHeader& header() const { return header_; }
  using MappedDevice::set_parent;

  // Checks that the BAT covers the disk and sets up its cache. The cache's reader holds `this`, so
  // the device must not move afterwards.
  Status set_bat(const VhdxRegions& regions) {
    const uint64_t blocks = (metadata_.virtual_size + metadata_.block_size - 1) / metadata_.block_size;
    // A bitmap entry follows each full run of chunk_ratio_ data entries, and none is needed after
    // the last data block. With 300 blocks and a ratio of 128 that is 300 + 2 = 302 entries.
    uint64_t entries = blocks + (blocks ? (blocks - 1) / chunk_ratio_ : 0);
    // With a parent, even a partly used chunk needs its bitmap entry, which stands at the chunk's
    // end. The same 300 blocks take 3 chunks of 129 entries, 387 in all.
    if (metadata_.has_parent) entries = (blocks + chunk_ratio_ - 1) / chunk_ratio_ * (chunk_ratio_ + 1);
    if (entries * 8 > regions.bat_length) return invalid(path() + ": VHDX BAT is smaller than the disk");
    bat_.emplace([this](uint64_t at, std::span<uint8_t> out) { return read_file(at, out); },
                 regions.bat_offset, regions.bat_length);
    return {};
  }

 protected:
  // Answers with the longest run from `offset` that has one source, cut at the block's end and, in
  // a partially present block, where the sector bitmap changes.
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t block_size = metadata_.block_size;
    const uint64_t block = offset / block_size;
    const uint64_t in_block = offset % block_size;
    Piece piece;
    piece.length = std::min(max_length, block_size - in_block);
    // Skips the bitmap entries of the chunks before this one: with a ratio of 128, block 130 is at
    // entry 131, because entry 128 is a bitmap's.
    auto entry = bat_entry(block + block / chunk_ratio_);
    if (!entry) return std::unexpected(entry.error());
    const uint64_t state = *entry & 7;
    // The upper 44 bits count whole MiB. The entry 0x500006 has state 6 and its block starts at 5
    // MiB.
    const uint64_t block_start = (*entry >> 20) * kVhdxMib;
    switch (state) {
      case kNotPresent:
        // Only this state hands the whole block to the parent; without a parent it reads as zeros.
        if (metadata_.has_parent) {
          piece.source = PieceSource::kParent;
          piece.offset = offset;
        }
        return piece;
      // These read as zeros even when there is a parent, whose data they hide.
      case kUndefined:
      case kZero:
      case kUnmapped:
        return piece;
      case kFullyPresent:
      case kPartiallyPresent:
        break;
      default:
        return fail(ErrorKind::InvalidData, path() + ": VHDX BAT entry " + std::to_string(block) +
                                                " has the unknown state " + std::to_string(state));
    }
    // A zero offset would point at the start of the file, where no block can lie. The size test
    // covers only the bytes of this piece.
    if (block_start == 0 || !fits(file_size_, block_start, in_block + piece.length)) {
      return fail(ErrorKind::InvalidData, path() + ": VHDX BAT entry " + std::to_string(block) +
                                              " points past the end of the file");
    }
    piece.source = PieceSource::kFile;
    piece.offset = block_start + in_block;
    if (state == kFullyPresent) return piece;
    // Only a differencing disk is sure to have bitmap entries in its BAT, as set_bat counts them,
    // so this must come before load_bitmap.
    if (!metadata_.has_parent) {
      return fail(ErrorKind::InvalidData, path() + ": VHDX block " + std::to_string(block) +
                                              " is partially present in a disk without a parent");
    }
    if (auto loaded = load_bitmap(block); !loaded) return std::unexpected(loaded.error());
    const uint64_t sector_size = metadata_.logical_sector_size;
    // The lowest bit is the first sector, the opposite of VHD: sector 10 is bit 2 of byte 1.
    // Sectors count from the start of this block, as bitmap_ holds its bits alone.
    auto bit = [this](uint64_t sector) { return (bitmap_[sector / 8] >> (sector % 8)) & 1; };
    const uint64_t first = in_block / sector_size;
    const uint64_t end = (in_block + piece.length + sector_size - 1) / sector_size;
    const int want = bit(first);
    uint64_t sector = first + 1;
    while (sector < end && bit(sector) == want) ++sector;
    // With 4096-byte sectors, in_block 6144 and a length of 10240, first is 1 and end is 4. If
    // sectors 1 and 2 are set and 3 is clear, the piece stops at byte 12288 and is 6144 bytes
    // long.
    piece.length = std::min(piece.length, sector * sector_size - in_block);
    if (!want) {
      piece.source = PieceSource::kParent;
      piece.offset = offset;
    }
    return piece;
  }

 private:
  // The index counts data and bitmap entries alike; one past the table comes back as an error from
  // the cache.
  Result<uint64_t> bat_entry(uint64_t index) {
    auto bytes = bat_->entry(index * 8, 8);
    if (!bytes) return std::unexpected(bytes.error());
    return u64_at(*bytes, 0);
  }

  // The bits of `block` in its chunk's sector bitmap.
  Status load_bitmap(uint64_t block) {
    if (bitmap_block_ == block) return {};
    const uint64_t chunk = block / chunk_ratio_;
    // The last of the chunk's chunk_ratio_ + 1 entries: with a ratio of 128, chunk 0 has entry 128
    // and chunk 1 has entry 257.
    auto entry = bat_entry((chunk + 1) * (chunk_ratio_ + 1) - 1);
    if (!entry) return std::unexpected(entry.error());
    const uint64_t bits = metadata_.block_size / metadata_.logical_sector_size;
    // The block's share starts after those of the earlier blocks in its chunk. For block 130 with
    // 32 MiB blocks and 512-byte sectors, bits is 65536 and the share is 2 * 65536 / 8 = 16384
    // bytes into the bitmap.
    const uint64_t at = (*entry >> 20) * kVhdxMib + (block % chunk_ratio_) * bits / 8;
    // A bitmap entry must have state 6, the value that marks a data block fully present. Anything
    // else is an error, since guessing the bits could show the parent's old data.
    if ((*entry & 7) != 6 || (*entry >> 20) == 0 || !fits(file_size_, at, bits / 8)) {
      return invalid(path() + ": VHDX sector bitmap of block " + std::to_string(block) +
                     " is missing");
    }
    // Forgotten before the buffer changes, so that a failed read is not later taken for a loaded
    // bitmap.
    bitmap_block_ = UINT64_MAX;
    bitmap_.resize(static_cast<size_t>(bits / 8));
    if (auto got = read_file(at, bitmap_); !got) return got;
    bitmap_block_ = block;
    return {};
  }

  VhdxHeader header_;
  VhdxMetadata metadata_;
  uint64_t file_size_;
  // Data blocks per chunk; the constructor replaces this initial value.
  uint64_t chunk_ratio_ = 1;
  // Empty until set_bat has passed its size check.
  std::optional<TableCache> bat_;
  std::vector<uint8_t> bitmap_;
  // The block whose bits are in bitmap_, or UINT64_MAX when there is none.
  uint64_t bitmap_block_ = UINT64_MAX;
};

// Takes the valid header with the higher sequence number, and the first copy on a tie. One damaged
// copy is no error as long as the other decodes.
Result<VhdxHeader> current_header(Device& file, const std::string& path) {
  std::optional<VhdxHeader> best;
  for (uint64_t at : {kHeader1, kHeader2}) {
    std::vector<uint8_t> bytes(kVhdxHeaderSize);
    auto got = read_exact_at(file, at, bytes);
    if (!got) {
      // A file too short for this copy counts as lacking it; other read errors end the search.
      if (got.error().kind == ErrorKind::UnexpectedEof) continue;
      return std::unexpected(got.error());
    }
    auto header = decode_vhdx_header(bytes);
    if (header && (!best || header->sequence > best->sequence)) best = header;
  }
  if (!best) return fail(ErrorKind::InvalidData, path + ": no valid VHDX header");
  return *best;
}

Result<VhdxRegions> read_regions(Device& file, const std::string& path) {
  std::string why;
  for (uint64_t at : {kRegionTable1, kRegionTable2}) {
    std::vector<uint8_t> bytes(kVhdxRegionTableSize);
    auto got = read_exact_at(file, at, bytes);
    if (!got) {
      if (got.error().kind == ErrorKind::UnexpectedEof) return fail(ErrorKind::InvalidData, path + " is truncated");
      return std::unexpected(got.error());
    }
    auto regions = decode_vhdx_region_table(bytes);
    if (regions) return regions;
    // Keeps the first table's reason, which is the one reported when both fail.
    if (why.empty()) why = regions.error().message;
  }
  return fail(ErrorKind::InvalidData, path + ": " + why);
}

// Replays the log of `header` over the file: the device every later read
// of the file goes through.
Result<std::unique_ptr<Device>> replay_log(std::unique_ptr<Device> file, const std::string& path,
                                           const VhdxHeader& header, uint64_t& file_size) {
  const std::string cannot = "VHDX log of " + path + " cannot be replayed: ";
  if (header.log_offset % kVhdxMib || header.log_length % kVhdxMib || header.log_length == 0) {
    return fail(ErrorKind::InvalidData, cannot + "its place in the file is not valid");
  }
  if (!fits(file_size, header.log_offset, header.log_length)) {
    return fail(ErrorKind::InvalidData, cannot + "it lies past the end of the file");
  }
  // Checked before the buffer for the whole log is allocated.
  if (header.log_length > kMaxVhdxLog) {
    return fail(ErrorKind::InvalidData, cannot + "it is larger than 32 MiB");
  }
  std::vector<uint8_t> log(header.log_length);
  if (auto got = read_exact_at(*file, header.log_offset, log); !got) {
    return std::unexpected(got.error());
  }
  auto replay = replay_vhdx_log(log, header.log_guid);
  if (!replay) return fail(ErrorKind::InvalidData, cannot + replay.error().message);
  // Compared with the size the file really has, before the log's own figure can raise it below.
  if (replay->flushed_file_offset > file_size) {
    return fail(ErrorKind::InvalidData, cannot + "the file is shorter than the log says it was");
  }
  // The log may describe a file that had grown: with 100 MiB on disk and a last offset of 104 MiB,
  // writes up to 104 MiB are accepted.
  const uint64_t size = std::max(file_size, replay->last_file_offset);
  for (const VhdxLogWrite& write : replay->writes) {
    if (write.offset + write.length > size) {
      return fail(ErrorKind::InvalidData, cannot + "an entry writes past the end of the file");
    }
  }
  // Passed back to open_vhdx, whose later range checks must allow for the grown size. It changes
  // only once every write has been checked.
  file_size = size;
  return make_log_overlay(std::move(file), path, size, std::move(replay->writes));
}

// Tries the relative path, then the absolute one, then the absolute path's bare file name. The
// parent is attached only after its format, data write GUID and size have been checked.
Status open_parent(VhdxDevice& child, const VhdxMetadata& metadata, const std::string& path,
                   ImageChain& chain) {
  const auto& locator = metadata.parent_locator;
  // A missing key gives an empty string, so absent and empty values are treated alike.
  auto value = [&locator](const char* key) {
    auto it = locator.find(key);
    return it == locator.end() ? std::string() : it->second;
  };
  const std::string linkage = value("parent_linkage");
  if (linkage.empty()) return invalid(path + ": VHDX parent locator has no parent_linkage");
  const std::string absolute = value("absolute_win32_path");
  std::string name = absolute;
  // Windows separators become slashes before the file name is taken: C:\vm\base.vhdx yields
  // base.vhdx as the third candidate.
  std::replace(name.begin(), name.end(), '\\', '/');
  std::vector<std::string> names = {value("relative_path"), absolute};
  if (!name.empty()) names.push_back(file_name_of(name));
  auto parent = open_parent_by_names(path, names, "\"" + (absolute.empty() ? value("relative_path") : absolute) + "\"", chain);
  if (!parent) return std::unexpected(parent.error());
  auto* vhdx = dynamic_cast<VhdxDevice*>(parent->disk.get());
  if (!vhdx) return invalid(path + ": parent " + parent->path + " is not a VHDX");
  const std::string found = vhdx_guid_text(vhdx->header().data_write_guid);
  // Compared without regard to case, since the linkage is text from the file while vhdx_guid_text
  // writes capitals.
  if (lower(found) != lower(linkage)) {
    return invalid(path + ": parent " + parent->path + " has data write GUID " + found + ", not " +
                   linkage);
  }
  auto parent_size = vhdx->size();
  // The parent is read at the child's own offsets, so it must be at least as large.
  if (!parent_size || *parent_size < metadata.virtual_size) {
    return invalid(path + ": parent " + parent->path + " is smaller than the disk");
  }
  child.set_parent(std::move(parent->disk));
  return {};
}

}  // namespace

// Writes the braced form that open_parent compares with the linkage, so its layout matters beyond
// messages. The first three fields are stored little-endian and are printed reversed: a first
// field stored as 33 22 11 00 appears as 00112233. The last eight bytes keep their order.
std::string vhdx_guid_text(const Guid& g) {
  static const char* kHex = "0123456789ABCDEF";
  std::string text = "{";
  auto put = [&](uint8_t b) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  };
  for (int i : {3, 2, 1, 0}) put(g[i]);
  text += '-';
  for (int i : {5, 4}) put(g[i]);
  text += '-';
  for (int i : {7, 6}) put(g[i]);
  text += '-';
  for (int i : {8, 9}) put(g[i]);
  text += '-';
  for (int i = 10; i < 16; ++i) put(g[i]);
  return text + "}";
}

// Gives no reason for a refusal, because current_header simply goes on to the other copy.
std::optional<VhdxHeader> decode_vhdx_header(Bytes b) {
  if (b.size() < kVhdxHeaderSize || !has_text(b, 0, "head")) return std::nullopt;
  const Bytes bytes = b.first(kVhdxHeaderSize);
  if (!checksum_matches(bytes)) return std::nullopt;
  if (u16_at(bytes, 66) != 1 || u16_at(bytes, 64) != 0) return std::nullopt;
  VhdxHeader header;
  header.sequence = u64_at(bytes, 8);
  header.data_write_guid = guid_at(bytes, 32);
  header.log_guid = guid_at(bytes, 48);
  header.log_length = u32_at(bytes, 68);
  header.log_offset = u64_at(bytes, 72);
  return header;
}

Result<VhdxRegions> decode_vhdx_region_table(Bytes b) {
  if (b.size() < kVhdxRegionTableSize || !has_text(b, 0, "regi")) {
    return fail(ErrorKind::InvalidData, "no VHDX region table");
  }
  const Bytes bytes = b.first(kVhdxRegionTableSize);
  if (!checksum_matches(bytes)) {
    return fail(ErrorKind::InvalidData, "VHDX region table checksum does not match");
  }
  const uint32_t count = u32_at(bytes, 8);
  // With 2047 entries of 32 bytes after the first 16 bytes, the last one ends at byte 65520.
  if (count > 2047) return fail(ErrorKind::InvalidData, "VHDX region table has too many entries");
  VhdxRegions regions;
  bool bat = false, metadata = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 16 + uint64_t{i} * 32;
    const Guid guid = guid_at(bytes, at);
    const uint64_t offset = u64_at(bytes, at + 16);
    const uint64_t length = u32_at(bytes, at + 24);
    const bool required = u32_at(bytes, at + 28) & 1;
    // If a region is listed twice, the later entry replaces the earlier one.
    if (guid == kBatRegion) {
      regions.bat_offset = offset;
      regions.bat_length = length;
      bat = true;
    } else if (guid == kMetadataRegion) {
      regions.metadata_offset = offset;
      regions.metadata_length = length;
      // An unknown region may be ignored only when its required bit is clear; otherwise the file
      // depends on something this reader cannot interpret.
      metadata = true;
    } else if (required) {
      return fail(ErrorKind::InvalidData, "VHDX region " + vhdx_guid_text(guid) +
                                              " is required and not known");
    }
  }
  if (!bat || !metadata) return fail(ErrorKind::InvalidData, "VHDX region table lacks the BAT or the metadata");
  // Zero is a multiple of 1 MiB, so it needs its own test. Whether the regions fit in the file is
  // checked by open_vhdx, as the decoder has only the table's bytes.
  if (regions.bat_offset % kVhdxMib || regions.metadata_offset % kVhdxMib ||
      regions.bat_offset == 0 || regions.metadata_offset == 0) {
    return fail(ErrorKind::InvalidData, "VHDX region is not aligned to 1 MiB");
  }
  return regions;
}

// Collects the known items in any order, then checks the values together. The size limits set here
// are what the divisions and shifts in VhdxDevice depend on.
Result<VhdxMetadata> decode_vhdx_metadata(Bytes region) {
  if (region.size() < kMetadataTableSize || !has_text(region, 0, "metadata")) {
    return fail(ErrorKind::InvalidData, "no VHDX metadata table");
  }
  const uint32_t count = u16_at(region, 10);
  // 2047 entries after the 32-byte head fill the 64 KiB table exactly.
  if (count > 2047) return fail(ErrorKind::InvalidData, "VHDX metadata table has too many entries");
  VhdxMetadata metadata;
  bool parameters = false, size = false, sector = false;
  Bytes locator;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 32 + uint64_t{i} * 32;
    const Guid guid = guid_at(region, at);
    const uint64_t offset = u32_at(region, at + 16);
    const uint64_t length = u32_at(region, at + 20);
    const bool required = u32_at(region, at + 24) & 4;
    // An empty item counts as absent, even one marked required; if it is one of the three needed
    // here, the check after the loop reports it.
    if (length == 0) continue;
    // Item offsets count from the start of the region, and items may not overlap the table.
    if (offset < kMetadataTableSize || !fits(region.size(), offset, length)) {
      return fail(ErrorKind::InvalidData, "VHDX metadata item lies outside its region");
    }
    const Bytes item = region.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    // The length is tested along with the GUID, so the fixed reads below stay inside the item.
    if (guid == kFileParameters && length >= 8) {
      metadata.block_size = u32_at(item, 0);
      metadata.has_parent = u32_at(item, 4) & 2;
      parameters = true;
    } else if (guid == kVirtualDiskSize && length >= 8) {
      metadata.virtual_size = u64_at(item, 0);
      size = true;
    } else if (guid == kLogicalSectorSize && length >= 4) {
      metadata.logical_sector_size = u32_at(item, 0);
      sector = true;
    } else if (guid == kParentLocator) {
      // Only remembered here, since the entry that says whether there is a parent may come later
      // in the table.
      locator = item;
    } else if (guid == kVirtualDiskId || guid == kPhysicalSectorSize) {
      // Not needed to read the disk.
    } else if (required) {
      return fail(ErrorKind::InvalidData, "VHDX metadata item " + vhdx_guid_text(guid) +
                                              " is required and not known");
    }
  }
  if (!parameters || !size || !sector) {
    return fail(ErrorKind::InvalidData, "VHDX metadata lacks a required item");
  }
  const uint32_t bs = metadata.block_size;
  // Admits powers of two from 1 MiB to 256 MiB, so that a chunk holds a whole number of blocks and
  // the divisor is not zero.
  if (bs < kVhdxMib || bs > 256 * kVhdxMib || (bs & (bs - 1))) {
    return fail(ErrorKind::InvalidData, "VHDX block size " + std::to_string(bs) + " is not valid");
  }
  if (metadata.logical_sector_size != 512 && metadata.logical_sector_size != 4096) {
    return fail(ErrorKind::InvalidData, "VHDX logical sector size " +
                                            std::to_string(metadata.logical_sector_size) +
                                            " is not valid");
  }
  // The upper limit keeps the block count at 2^26 or less, so the BAT arithmetic in set_bat cannot
  // overflow.
  if (metadata.virtual_size == 0 || metadata.virtual_size > kMaxVirtualSize ||
      metadata.virtual_size % metadata.logical_sector_size) {
    return fail(ErrorKind::InvalidData, "VHDX virtual size " +
                                            std::to_string(metadata.virtual_size) + " is not valid");
  }
  if (metadata.has_parent) {
    // The pair count and the bytes before it take 20 bytes; the 12-byte pair entries follow.
    if (locator.size() < 20) return fail(ErrorKind::InvalidData, "VHDX parent locator is missing");
    const uint32_t pairs = u16_at(locator, 18);
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint64_t at = 20 + uint64_t{i} * 12;
      if (!fits(locator.size(), at, 12)) {
        return fail(ErrorKind::InvalidData, "VHDX parent locator is damaged");
      }
      // Keys and values are placed relative to the locator's start, not the region's, and their
      // lengths are in bytes.
      const uint64_t key_at = u32_at(locator, at), value_at = u32_at(locator, at + 4);
      const uint64_t key_length = u16_at(locator, at + 8), value_length = u16_at(locator, at + 10);
      if (!fits(locator.size(), key_at, key_length) ||
          !fits(locator.size(), value_at, value_length)) {
        return fail(ErrorKind::InvalidData, "VHDX parent locator is damaged");
      }
      // A repeated key keeps its last value.
      metadata.parent_locator[utf16le_text(locator.subspan(key_at, key_length))] =
          utf16le_text(locator.subspan(value_at, value_length));
    }
  }
  return metadata;
}

Result<std::unique_ptr<Device>> open_vhdx(std::unique_ptr<Device> file, const std::string& path,
                                          ImageChain& chain) {
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  uint64_t file_size = *size;
  auto header = current_header(*file, path);
  if (!header) return std::unexpected(header.error());
  // A log GUID that is set means that writes may be waiting in the log, so the structures read
  // below could be stale without the replay.
  if (header->log_guid != Guid{}) {
    auto replayed = replay_log(std::move(file), path, *header, file_size);
    if (!replayed) return std::unexpected(replayed.error());
    file = std::move(*replayed);
  }
  auto regions = read_regions(*file, path);
  if (!regions) return std::unexpected(regions.error());
  // The length limits come before the buffer is allocated, and file_size already includes any
  // growth from the log.
  if (regions->metadata_length < kMetadataTableSize ||
      regions->metadata_length > kMaxMetadataRegion ||
      !fits(file_size, regions->metadata_offset, regions->metadata_length) ||
      !fits(file_size, regions->bat_offset, regions->bat_length)) {
    return fail(ErrorKind::InvalidData, path + " is truncated");
  }
  std::vector<uint8_t> region(regions->metadata_length);
  if (auto got = read_exact_at(*file, regions->metadata_offset, region); !got) {
    return std::unexpected(got.error());
  }
  auto metadata = decode_vhdx_metadata(region);
  if (!metadata) return fail(ErrorKind::InvalidData, path + ": " + metadata.error().message);

  // The device takes over the file, or the overlay that replaced it, so later reads also see the
  // replayed log.
  auto device = std::make_unique<VhdxDevice>(std::move(file), path, *header, *metadata, file_size);
  if (auto bat = device->set_bat(*regions); !bat) return std::unexpected(bat.error());
  // Comes last, so a child that is itself damaged is refused before its parent is opened.
  if (metadata->has_parent) {
    if (auto parent = open_parent(*device, *metadata, path, chain); !parent) {
      return std::unexpected(parent.error());
    }
  }
  return std::unique_ptr<Device>(std::move(device));
}

}  // namespace qm
