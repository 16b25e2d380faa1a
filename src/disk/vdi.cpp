/*
 * Turns a VDI file into a device that serves the virtual disk's bytes. The opener reads and checks
 * the header, then moves the file into a mapped device that keeps a copy of the header and pages
 * the block map in through a cache. For a read, that device translates a virtual offset into one
 * piece, either a run inside the file or zeros. The header checks come first because the
 * translation divides by the block size without testing it again.
 */
#include "disk/vdi.h"

#include <algorithm>
#include <optional>

#include "disk/device_io.h"
#include "disk/mapped_device.h"
#include "disk/table_cache.h"

namespace qm {

namespace {

constexpr uint32_t kSignature = 0xbeda107f;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kZero = 0xFFFFFFFE;
constexpr uint32_t kMaxBlockSize = 256u << 20;

// The block map's entries the disk uses: the map may say it holds more.
uint64_t vdi_blocks_needed(const VdiHeader& header) {
  // Rounds up: a 2.5 MiB disk with 1 MiB blocks needs 3 entries. The decoder has already refused a
  // zero block size and kept disk_size below 2^60, so the sum cannot wrap.
  return (header.disk_size + header.block_size - 1) / header.block_size;
}

class VdiDevice : public MappedDevice {
 public:
  // map_ reads through read_file on this object, so the device must stay at the address where it
  // was built.
  VdiDevice(std::unique_ptr<Device> file, const std::string& path, const VdiHeader& header,
            uint64_t file_size, CacheBudget& budget)
      : MappedDevice(std::move(file), path, header.disk_size),
        header_(header),
        file_size_(file_size),
        map_([this](uint64_t at, std::span<uint8_t> out) { return read_file(at, out); },
             header.blocks_offset, vdi_blocks_needed(header) * 4,
             table_pages(budget, vdi_blocks_needed(header) * 4)) {}

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t block = offset / header_.block_size;
    const uint64_t in_block = offset % header_.block_size;
    Piece piece;
    piece.length = std::min(max_length, header_.block_size - in_block);
    auto entry_bytes = map_.entry(block * 4, 4);
    if (!entry_bytes) return std::unexpected(entry_bytes.error());
    const uint32_t entry = u32_at(*entry_bytes, 0);
    // The markers must be caught before the range check below, which would take them for block
    // indexes. A piece with just its length set reads as zeros.
    if (entry == kFree || entry == kZero) return piece;
    const uint64_t stride = uint64_t{header_.block_size} + header_.block_extra;
    // The extra bytes precede the data of their block, so they count once more after the stride.
    // With data at 2 MiB, 1 MiB blocks, no extra bytes, entry 3 and in_block 512, this gives 5 MiB
    // + 512.
    const uint64_t at = header_.data_offset + entry * stride + header_.block_extra + in_block;
    if (entry >= header_.blocks || !fits(file_size_, at, piece.length)) {
      return fail(ErrorKind::InvalidData, path() + ": VDI block " + std::to_string(block) +
                                              " lies past the end of the file");
    }
    piece.source = PieceSource::kFile;
    piece.offset = at;
    return piece;
  }

 private:
  VdiHeader header_;
  uint64_t file_size_;
  TableCache map_;
};

}  // namespace

Result<VdiHeader> decode_vdi_header(Bytes b) {
  if (u32_at(b, 0x40) != kSignature || !fits(b.size(), 0, kVdiHeaderEnd)) {
    return fail(ErrorKind::InvalidData, "no VDI header");
  }
  const uint32_t version = u32_at(b, 0x44);
  if (version >> 16 != 1) {
    return fail(ErrorKind::InvalidData, "VDI version " + std::to_string(version >> 16) + "." +
                                            std::to_string(version & 0xFFFF) + " is not read");
  }
  VdiHeader h;
  h.type = u32_at(b, 0x4C);
  h.blocks_offset = u32_at(b, 0x154);
  h.data_offset = u32_at(b, 0x158);
  h.disk_size = u64_at(b, 0x170);
  h.block_size = u32_at(b, 0x178);
  h.block_extra = u32_at(b, 0x17C);
  h.blocks = u32_at(b, 0x180);
  if (h.type == 3 || h.type == 4) {
    return fail(ErrorKind::InvalidData, std::string(h.type == 3 ? "undo" : "differencing") +
                                            " VDI images are not read");
  }
  if (h.type != 1 && h.type != 2) {
    return fail(ErrorKind::InvalidData, "VDI disk type " + std::to_string(h.type) + " is not read");
  }
  if (h.block_size < 512 || h.block_size > kMaxBlockSize || (h.block_size & (h.block_size - 1)) ||
      h.block_extra > kMaxBlockSize) {
    return fail(ErrorKind::InvalidData, "VDI block size " + std::to_string(h.block_size) +
                                            " is not valid");
  }
  // Widened to 64 bits because 8192 blocks of 1 MiB already overflow 32. This bound also keeps the
  // entries a disk needs within the declared map.
  if (h.disk_size > uint64_t{h.blocks} * h.block_size) {
    return fail(ErrorKind::InvalidData, "VDI block map is smaller than the disk");
  }
  return h;
}

Result<std::unique_ptr<Device>> open_vdi(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain) {
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  std::vector<uint8_t> bytes(kVdiHeaderEnd);
  auto got = read_exact_at(*file, 0, bytes);
  // A file shorter than the header is a bad image, while other read errors keep their own kind.
  if (!got && got.error().kind == ErrorKind::UnexpectedEof) {
    return fail(ErrorKind::InvalidData, path + " is truncated");
  }
  if (!got) return std::unexpected(got.error());
  auto header = decode_vdi_header(bytes);
  if (!header) return fail(ErrorKind::InvalidData, path + ": " + header.error().message);
  if (!fits(*size, header->blocks_offset, uint64_t{header->blocks} * 4)) {
    return fail(ErrorKind::InvalidData, path + ": VDI block map lies past the end of the file");
  }
  return std::unique_ptr<Device>(std::make_unique<VdiDevice>(std::move(file), path, *header, *size,
                                                                chain.budget));
}

}  // namespace qm
