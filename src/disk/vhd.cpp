/*
 * Opens fixed, dynamic and differencing VHD files as one device class. The opener finds a valid
 * footer, and for the two sparse types also reads the dynamic header, sets up the block table and,
 * for a differencing disk, attaches the parent. Reads then ask the device for one piece at a time,
 * which comes from the file, from the parent at the same virtual offset, or is zeros. The table
 * must be set up before the device is read, since a device without one is treated as fixed.
 */
#include "disk/vhd.h"

#include <algorithm>
#include <optional>

#include "disk/device_io.h"
#include "disk/mapped_device.h"
#include "disk/parent_search.h"
#include "disk/table_cache.h"

namespace qm {

namespace {

constexpr uint32_t kUnallocated = 0xFFFFFFFF;
// The longest locator path read (Windows' longest path in UTF-16).
constexpr uint32_t kMaxLocatorLength = 64 * 1024;

class VhdDevice : public MappedDevice {
 public:
  VhdDevice(std::unique_ptr<Device> file, const std::string& path, const VhdFooter& footer)
      : MappedDevice(std::move(file), path, footer.current_size), footer_(footer) {}

  const VhdFooter& footer() const { return footer_; }

  // Sets the block map up from the dynamic header; `file_size` bounds it.
  Status set_map(const VhdDynamicHeader& header, uint64_t file_size, CacheBudget& budget) {
    // The checks below can fail and leave table_ empty, so the caller must drop the device on an
    // error rather than read it as a fixed disk.
    header_ = header;
    file_size_ = file_size;
    const uint64_t sectors_per_block = header.block_size / 512;
    // One bit per sector, rounded up to bytes and then to whole sectors. A 2 MiB block has 4096
    // sectors, so 512 bytes; a 512-byte block needs one bit but still takes 512 bytes.
    bitmap_bytes_ = ((sectors_per_block + 7) / 8 + 511) / 512 * 512;
    const uint64_t blocks = (footer_.current_size + header.block_size - 1) / header.block_size;
    if (blocks > header.max_table_entries) {
      return fail(ErrorKind::InvalidData, path() + ": VHD block table is smaller than the disk");
    }
    const uint64_t table_bytes = blocks * 4;
    if (!fits(file_size, header.table_offset, table_bytes)) {
      return fail(ErrorKind::InvalidData, path() + ": VHD block table lies past the end of the file");
    }
    // The reader captures this, so the device must already be at its final address. Moving the
    // unique_ptr that owns it later does not disturb that.
    table_.emplace([this](uint64_t at, std::span<uint8_t> out) { return read_file(at, out); },
                   header.table_offset, table_bytes,
                   table_pages(budget, table_bytes));
    return {};
  }

  using MappedDevice::set_parent;
  // Gives open_parent access to the child's file, which by then has been moved into the device.
  Status read_image(uint64_t offset, std::span<uint8_t> out) { return read_file(offset, out); }

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    Piece piece;
    if (!table_) {  // fixed: the file's own bytes up to the footer
      piece.source = PieceSource::kFile;
      piece.offset = offset;
      piece.length = max_length;
      return piece;
    }
    const uint64_t block_size = header_.block_size;
    const uint64_t block = offset / block_size;
    const uint64_t in_block = offset % block_size;
    // A piece stops at the block's end because the next block can lie anywhere in the file or be
    // absent.
    piece.length = std::min(max_length, block_size - in_block);
    auto entry_bytes = table_->entry(block * 4, 4);
    if (!entry_bytes) return std::unexpected(entry_bytes.error());
    const uint32_t entry = be32_at(*entry_bytes, 0);
    const bool differencing = footer_.type == VhdType::kDifferencing;
    if (entry == kUnallocated) {
      piece.source = differencing ? PieceSource::kParent : PieceSource::kZero;
      piece.offset = offset;
      return piece;
    }
    // Table entries count 512-byte sectors and point at the bitmap, not the data. Entry 10 with a
    // 512-byte bitmap puts the bitmap at 5120 and the data at 5632.
    const uint64_t block_start = uint64_t{entry} * 512;
    const uint64_t data_start = block_start + bitmap_bytes_;
    // Covers the bitmap too, so the bitmap read below stays inside the file.
    if (!fits(file_size_, block_start, bitmap_bytes_ + in_block + piece.length)) {
      return fail(ErrorKind::InvalidData, path() + ": VHD block " + std::to_string(block) +
                                              " lies past the end of the file");
    }
    piece.source = PieceSource::kFile;
    piece.offset = data_start + in_block;
    if (!differencing) return piece;

    // Sectors whose bit is clear are the parent's: the run of sectors from
    // here that share the first one's bit is one piece.
    if (bitmap_block_ != block) {
      bitmap_.resize(static_cast<size_t>(bitmap_bytes_));
      // Marks the buffer as holding no block before it is overwritten, so a failed read cannot
      // leave partial bits that a later call would take for a cached bitmap.
      bitmap_block_ = UINT64_MAX;
      if (auto got = read_file(block_start, bitmap_); !got) return std::unexpected(got.error());
      bitmap_block_ = block;
    }
    // The highest bit of a byte is its first sector: sector 10 is byte 1, shifted right by 5.
    auto bit = [this](uint64_t sector) { return (bitmap_[sector / 8] >> (7 - sector % 8)) & 1; };
    const uint64_t first = in_block / 512;
    // Rounded up so that a sector the piece covers in part is still looked at.
    const uint64_t end = (in_block + piece.length + 511) / 512;
    const int want = bit(first);
    uint64_t sector = first + 1;
    while (sector < end && bit(sector) == want) ++sector;
    // The run ends on a sector boundary but may start inside a sector. With in_block 700 and
    // length 4000, first is 1; if sectors 1 to 3 share a bit and 4 differs, the length becomes 4 *
    // 512 - 700 = 1348.
    piece.length = std::min(piece.length, sector * 512 - in_block);
    if (!want) {
      piece.source = PieceSource::kParent;
      piece.offset = offset;
    }
    return piece;
  }

 private:
  VhdFooter footer_;
  VhdDynamicHeader header_;
  uint64_t file_size_ = 0;
  uint64_t bitmap_bytes_ = 0;
  std::optional<TableCache> table_;
  std::vector<uint8_t> bitmap_;
  // The block whose bitmap is in bitmap_; UINT64_MAX means none. Consecutive pieces of one block
  // then need a single bitmap read.
  uint64_t bitmap_block_ = UINT64_MAX;
};

// Prints the 16 bytes in stored order without dashes, for the mismatch message; the comparison
// itself uses the raw bytes.
std::string guid_text(const std::array<uint8_t, 16>& id) {
  static const char* kHex = "0123456789abcdef";
  std::string text;
  for (uint8_t b : id) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The footer: the last 512 bytes, else the copy at the start of a dynamic
// or differencing disk.
Result<VhdFooter> read_footer(Device& file, const std::string& path, uint64_t file_size) {
  std::array<uint8_t, kVhdFooterSize> bytes{};
  // Must precede the subtraction below, which would wrap for a shorter file.
  if (file_size < kVhdFooterSize) return fail(ErrorKind::InvalidData, path + " is truncated");
  if (auto got = read_exact_at(file, file_size - kVhdFooterSize, bytes); !got) {
    return std::unexpected(got.error());
  }
  auto footer = decode_vhd_footer(bytes);
  if (footer) return footer;
  if (auto got = read_exact_at(file, 0, bytes); !got) return std::unexpected(got.error());
  auto copy = decode_vhd_footer(bytes);
  // A fixed disk begins with its own data, so a fixed footer found at offset 0 is not a copy and
  // is not accepted.
  if (copy && copy->type != VhdType::kFixed) return copy;
  // Reports why the footer at the end failed, not why the copy did.
  return fail(ErrorKind::InvalidData, path + ": " + footer.error().message);
}

Status open_parent(VhdDevice& child, const VhdDynamicHeader& header, const std::string& path,
                   ImageChain& chain) {
  std::vector<std::string> relative, absolute;
  for (const VhdLocator& locator : header.locators) {
    if (locator.length == 0 || locator.length > kMaxLocatorLength) continue;
    std::vector<uint8_t> data(locator.length);
    // An unreadable locator is skipped, not fatal, because another locator or the parent's name
    // may still lead to the parent.
    if (!child.read_image(locator.offset, data)) continue;
    std::string name = vhd_locator_path(locator.code, data);
    const bool is_relative =
        locator.code == kVhdLocatorRelative || locator.code == kVhdLocatorRelativeAscii;
    (is_relative ? relative : absolute).push_back(name);
  }
  std::vector<std::string> names = relative;
  names.insert(names.end(), absolute.begin(), absolute.end());
  names.push_back(header.parent_name);
  auto parent = open_parent_by_names(path, names, "\"" + header.parent_name + "\"", chain);
  if (!parent) return std::unexpected(parent.error());
  auto* vhd = dynamic_cast<VhdDevice*>(parent->disk.get());
  if (!vhd) return fail(ErrorKind::InvalidData, path + ": parent " + parent->path + " is not a VHD");
  // A file found by name may be a different disk. The id has to match before its sectors can stand
  // in for those the child lacks.
  if (vhd->footer().unique_id != header.parent_id) {
    return fail(ErrorKind::InvalidData,
                path + ": parent " + parent->path + " has unique id " +
                    guid_text(vhd->footer().unique_id) + ", not " + guid_text(header.parent_id));
  }
  // Parent pieces use the child's own offsets, so a smaller parent could be asked for bytes beyond
  // its end. A larger one is accepted.
  if (vhd->footer().current_size < child.footer().current_size) {
    return fail(ErrorKind::InvalidData,
                path + ": parent " + parent->path + " is smaller than the disk");
  }
  child.set_parent(std::move(parent->disk));
  return {};
}

}  // namespace

Result<std::unique_ptr<Device>> open_vhd(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain) {
  auto file_size = file->size();
  if (!file_size) return std::unexpected(file_size.error());
  auto footer = read_footer(*file, path, *file_size);
  if (!footer) return std::unexpected(footer.error());

  if (footer->type == VhdType::kFixed) {
    // read_footer has already required at least a footer's worth of bytes, so the subtraction
    // cannot wrap.
    if (footer->current_size > *file_size - kVhdFooterSize) {
      return fail(ErrorKind::InvalidData, path + " is truncated");
    }
    return std::unique_ptr<Device>(std::make_unique<VhdDevice>(std::move(file), path, *footer));
  }

  std::array<uint8_t, kVhdDynamicHeaderSize> header_bytes{};
  if (!fits(*file_size, footer->data_offset, header_bytes.size())) {
    return fail(ErrorKind::InvalidData, path + " is truncated");
  }
  if (auto got = read_exact_at(*file, footer->data_offset, header_bytes); !got) {
    return std::unexpected(got.error());
  }
  auto header = decode_vhd_dynamic_header(header_bytes);
  if (!header) return fail(ErrorKind::InvalidData, path + ": " + header.error().message);

  // The file moves into the device here, so the header had to be read from it first.
  auto device = std::make_unique<VhdDevice>(std::move(file), path, *footer);
  if (auto mapped = device->set_map(*header, *file_size, chain.budget); !mapped) {
    return std::unexpected(mapped.error());
  }
  if (footer->type == VhdType::kDifferencing) {
    if (auto parent = open_parent(*device, *header, path, chain); !parent) {
      return std::unexpected(parent.error());
    }
  }
  return std::unique_ptr<Device>(std::move(device));
}

}  // namespace qm
