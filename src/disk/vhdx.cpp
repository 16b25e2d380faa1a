/*
 * Opens VHDX images, including those whose log still holds writes that have not reached their
 * place in the file. The opener picks the current header, replays the log if there is one, and
 * from then on reads the region table, metadata and block table through the replayed view. The
 * resulting device looks a block up in that table and answers with a piece from the file, from the
 * parent or of zeros, using a sector bitmap for blocks that are partly the parent's. A
 * differencing disk gets its parent last, after the parent's identity and size have been checked.
 */
#include "disk/vhdx.h"

#include <algorithm>
#include <vector>

#include "disk/device_io.h"
#include "disk/image_path.h"
#include "disk/mapped_device.h"
#include "disk/parent_search.h"
#include "disk/vhdx_bat.h"
#include "disk/vhdx_log.h"

namespace qm {

namespace {

// Fixed places of the two header copies and the two region table copies. The headers compete by
// sequence number, while the second region table is a fallback for the first.
constexpr uint64_t kHeader1 = 64 * 1024;
constexpr uint64_t kHeader2 = 128 * 1024;
constexpr uint64_t kRegionTable1 = 192 * 1024;
constexpr uint64_t kRegionTable2 = 256 * 1024;

// Folds ASCII letters only, which is enough for the hex digits of the GUIDs compared with it.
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
  }

  const VhdxHeader& header() const { return header_; }
  using MappedDevice::set_parent;

  // Must succeed before any read, because locate uses bat_ without testing it. The reader captures
  // this, so the device must already be at its final address.
  Status set_bat(const VhdxRegions& regions, CacheBudget& budget) {
    auto read = [this](uint64_t at, std::span<uint8_t> out) { return read_file(at, out); };
    auto bat = VhdxBat::open(read, regions, metadata_, path(), budget);
    if (!bat) return std::unexpected(bat.error());
    bat_.emplace(std::move(*bat));
    return {};
  }

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t block_size = metadata_.block_size;
    const uint64_t block = offset / block_size;
    const uint64_t in_block = offset % block_size;
    Piece piece;
    piece.length = std::min(max_length, block_size - in_block);
    auto entry = bat_->payload(block);
    if (!entry) return std::unexpected(entry.error());
    const uint64_t state = entry->state;
    const uint64_t block_start = entry->file_offset;
    switch (state) {
      // Only this state defers to the parent. Without a parent the block reads as zeros.
      case kVhdxNotPresent:
        if (metadata_.has_parent) {
          piece.source = PieceSource::kParent;
          piece.offset = offset;
        }
        return piece;
      // These blocks read as zeros even in a differencing disk, hiding whatever the parent has
      // there.
      case kVhdxUndefined:
      case kVhdxZero:
      case kVhdxUnmapped:
        return piece;
      case kVhdxFullyPresent:
      case kVhdxPartiallyPresent:
        break;
      // An unknown state is an error rather than zeros, so damage in the table is not passed off
      // as empty disk.
      default:
        return fail(ErrorKind::InvalidData, path() + ": VHDX BAT entry " + std::to_string(block) +
                                                " has the unknown state " + std::to_string(state));
    }
    // Offset 0 is the start of the VHDX file itself and cannot hold a block, so it counts as a
    // missing address.
    if (block_start == 0 || !fits(file_size_, block_start, in_block + piece.length)) {
      return fail(ErrorKind::InvalidData, path() + ": VHDX BAT entry " + std::to_string(block) +
                                              " points past the end of the file");
    }
    piece.source = PieceSource::kFile;
    piece.offset = block_start + in_block;
    if (state == kVhdxFullyPresent) return piece;
    // The clear bits of a partial block name the parent's sectors, so without a parent there is
    // nothing to read them from.
    if (!metadata_.has_parent) {
      return fail(ErrorKind::InvalidData, path() + ": VHDX block " + std::to_string(block) +
                                              " is partially present in a disk without a parent");
    }
    if (auto loaded = load_bitmap(block); !loaded) return std::unexpected(loaded.error());
    const uint64_t sector_size = metadata_.logical_sector_size;
    // The lowest bit of a byte is its first sector, the reverse of VHD: sector 10 is byte 1,
    // shifted right by 2.
    auto bit = [this](uint64_t sector) { return (bitmap_[sector / 8] >> (sector % 8)) & 1; };
    const uint64_t first = in_block / sector_size;
    const uint64_t end = (in_block + piece.length + sector_size - 1) / sector_size;
    const int want = bit(first);
    uint64_t sector = first + 1;
    while (sector < end && bit(sector) == want) ++sector;
    // Cuts the piece where the bit changes. With 4096-byte sectors, in_block 6000 and length
    // 10000, first is 1; if sectors 1 and 2 agree and 3 differs, the length becomes 3 * 4096 -
    // 6000 = 6288.
    piece.length = std::min(piece.length, sector * sector_size - in_block);
    if (!want) {
      piece.source = PieceSource::kParent;
      piece.offset = offset;
    }
    return piece;
  }

 private:
  // The bits of `block` in its chunk's sector bitmap.
  Status load_bitmap(uint64_t block) {
    // Keeps the bits of one block, so successive pieces in it need no further lookup or read.
    if (bitmap_block_ == block) return {};
    auto entry = bat_->sector_bitmap(block);
    if (!entry) return std::unexpected(entry.error());
    const uint64_t bits = metadata_.block_size / metadata_.logical_sector_size;
    // One bitmap serves a chunk of consecutive blocks, whose bits follow one another. With 2 MiB
    // blocks and 512-byte sectors a block has 4096 bits, 512 bytes, and the chunk ratio is 2048;
    // block 2050 is then the third in its chunk and its bits start 1024 bytes in.
    const uint64_t at = entry->file_offset + (block % bat_->chunk_ratio()) * bits / 8;
    if (entry->state != kVhdxFullyPresent || entry->file_offset == 0 ||
        !fits(file_size_, at, bits / 8)) {
      return invalid(path() + ": VHDX sector bitmap of block " + std::to_string(block) +
                     " is missing");
    }
    // Cleared before the buffer changes, so a failed read is not mistaken for a cached bitmap on
    // the next call.
    bitmap_block_ = UINT64_MAX;
    bitmap_.resize(static_cast<size_t>(bits / 8));
    if (auto got = read_file(at, bitmap_); !got) return got;
    bitmap_block_ = block;
    return {};
  }

  VhdxHeader header_;
  VhdxMetadata metadata_;
  uint64_t file_size_;
  // Empty until set_bat, since opening the table can fail and needs the finished device to read
  // through.
  std::optional<VhdxBat> bat_;
  std::vector<uint8_t> bitmap_;
  uint64_t bitmap_block_ = UINT64_MAX;
};

// Picks the valid header with the higher sequence number; on a tie the first stays. A copy that
// does not decode is passed over, so one damaged header does not stop the image from opening.
Result<VhdxHeader> current_header(Device& file, const std::string& path) {
  std::optional<VhdxHeader> best;
  for (uint64_t at : {kHeader1, kHeader2}) {
    std::vector<uint8_t> bytes(kVhdxHeaderSize);
    auto got = read_exact_at(file, at, bytes);
    if (!got) {
      // A file too short for this copy may still hold the other, so the end of the file is not yet
      // an error.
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
    // Keeps the first table's message, which is the one reported if the second does not decode
    // either.
    if (why.empty()) why = regions.error().message;
  }
  return fail(ErrorKind::InvalidData, path + ": " + why);
}

// Replays the log of `header` over the file: the device every later read
// of the file goes through.
Result<std::unique_ptr<Device>> replay_log(std::unique_ptr<Device> file, const std::string& path,
                                           const VhdxHeader& header, uint64_t& file_size) {
  const std::string cannot = "VHDX log of " + path + " cannot be replayed: ";
  // The opener calls this when the header names a log, so a zero length is a contradiction, not an
  // empty log.
  if (header.log_offset % kVhdxMib || header.log_length % kVhdxMib || header.log_length == 0) {
    return fail(ErrorKind::InvalidData, cannot + "its place in the file is not valid");
  }
  if (!fits(file_size, header.log_offset, header.log_length)) {
    return fail(ErrorKind::InvalidData, cannot + "it lies past the end of the file");
  }
  // Checked before the buffer below is allocated, so the header cannot ask for an arbitrary amount
  // of memory.
  if (header.log_length > kMaxVhdxLog) {
    return fail(ErrorKind::InvalidData, cannot + "it is larger than 32 MiB");
  }
  std::vector<uint8_t> log(header.log_length);
  if (auto got = read_exact_at(*file, header.log_offset, log); !got) {
    return std::unexpected(got.error());
  }
  auto replay = replay_vhdx_log(log, header.log_guid);
  if (!replay) return fail(ErrorKind::InvalidData, cannot + replay.error().message);
  // The log records how long the file was when its entries were written; a shorter file has lost
  // data that the replay cannot restore.
  if (replay->flushed_file_offset > file_size) {
    return fail(ErrorKind::InvalidData, cannot + "the file is shorter than the log says it was");
  }
  // The log may describe a file that had grown. A 10 MiB file with a last offset of 12 MiB is
  // presented as 12 MiB, so a write at 11 MiB is within bounds.
  const uint64_t size = std::max(file_size, replay->last_file_offset);
  for (const VhdxLogWrite& write : replay->writes) {
    if (write.offset + write.length > size) {
      return fail(ErrorKind::InvalidData, cannot + "an entry writes past the end of the file");
    }
  }
  // Passes the new size back to the opener, whose later range checks must accept places that exist
  // only after the replay. It changes only once all the checks have passed.
  file_size = size;
  // The logged writes are laid over the file in the returned device; nothing here writes them to
  // the file.
  return make_log_overlay(std::move(file), path, size, std::move(replay->writes));
}

Status open_parent(VhdxDevice& child, const VhdxMetadata& metadata, const std::string& path,
                   ImageChain& chain) {
  const auto& locator = metadata.parent_locator;
  // A missing key gives an empty string, so absent and empty values are treated alike below.
  auto value = [&locator](const char* key) {
    auto it = locator.find(key);
    return it == locator.end() ? std::string() : it->second;
  };
  const std::string linkage = value("parent_linkage");
  if (linkage.empty()) return invalid(path + ": VHDX parent locator has no parent_linkage");
  const std::string absolute = value("absolute_win32_path");
  std::string name = absolute;
  // Turns the Windows separators into slashes so that the last component can be split off:
  // C:\vm\base.vhdx gives base.vhdx.
  std::replace(name.begin(), name.end(), '\\', '/');
  std::vector<std::string> names = {value("relative_path"), absolute};
  if (!name.empty()) names.push_back(file_name_of(name));
  auto parent = open_parent_by_names(path, names, "\"" + (absolute.empty() ? value("relative_path") : absolute) + "\"", chain);
  if (!parent) return std::unexpected(parent.error());
  auto* vhdx = dynamic_cast<VhdxDevice*>(parent->disk.get());
  if (!vhdx) return invalid(path + ": parent " + parent->path + " is not a VHDX");
  const std::string found = vhdx_guid_text(vhdx->header().data_write_guid);
  // Compared without regard to case because the locator stores the GUID as text. A VHDX's data
  // write GUID changes when its contents do, so a parent modified after the child was made is
  // refused here.
  if (lower(found) != lower(linkage)) {
    return invalid(path + ": parent " + parent->path + " has data write GUID " + found + ", not " +
                   linkage);
  }
  auto parent_size = vhdx->size();
  // Parent pieces use the child's offsets, so the parent must be at least as large. A size that
  // cannot be obtained is refused with the same message.
  if (!parent_size || *parent_size < metadata.virtual_size) {
    return invalid(path + ": parent " + parent->path + " is smaller than the disk");
  }
  child.set_parent(std::move(parent->disk));
  return {};
}

}  // namespace

Result<std::unique_ptr<Device>> open_vhdx(std::unique_ptr<Device> file, const std::string& path,
                                          ImageChain& chain) {
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  uint64_t file_size = *size;
  auto header = current_header(*file, path);
  if (!header) return std::unexpected(header.error());
  // A log GUID that is not all zeros means there is a log to replay. This must precede the reads
  // below, since the log may hold newer versions of the region table, metadata or block table.
  if (header->log_guid != Guid{}) {
    auto replayed = replay_log(std::move(file), path, *header, file_size);
    if (!replayed) return std::unexpected(replayed.error());
    file = std::move(*replayed);
  }
  auto regions = read_regions(*file, path);
  if (!regions) return std::unexpected(regions.error());
  // Bounds the metadata length on both sides before it sizes a buffer. file_size is the size after
  // replay, so regions in a part the log added are accepted.
  if (regions->metadata_length < kVhdxMetadataTableSize ||
      regions->metadata_length > kVhdxMaxMetadataRegion ||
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

  // The device takes over the file, or the overlay on it, and copies the header, which a child
  // opened on this disk later needs for its GUID check.
  auto device = std::make_unique<VhdxDevice>(std::move(file), path, *header, *metadata, file_size);
  if (auto bat = device->set_bat(*regions, chain.budget); !bat) return std::unexpected(bat.error());
  if (metadata->has_parent) {
    if (auto parent = open_parent(*device, *metadata, path, chain); !parent) {
      return std::unexpected(parent.error());
    }
  }
  return std::unique_ptr<Device>(std::move(device));
}

}  // namespace qm
