#include "disk/vmdk_sparse.h"

#include <algorithm>

#include "base/allocation.h"
#include "disk/device_io.h"
#include "disk/two_level_device.h"

namespace qm {

namespace {

constexpr uint64_t kMarkerBytes = 12;  // lba (8) and size (4) before a compressed grain

// With 512 entries per table and 64 KiB grains a table maps 32 MiB, so 64 of them cover 2 GiB of
// disk.
constexpr size_t kGrainTableSlots = 64;
// A budget turned into a slot count between 2 and 16: 64 KiB grains would give 64 and are held to
// 16, 1 MiB grains give 4, and 2 MiB grains, the largest accepted, give 2.
constexpr uint64_t kGrainCacheBytes = 4ull << 20;

TwoLevelLayout layout_of(const VmdkSparseHeader& header, uint64_t file_size) {
  TwoLevelLayout layout;
  layout.file_size = file_size;
  layout.directory_offset = header.gd_sector * kVmdkSector;
  layout.directory_bytes = header.gd_entries() * 4;
  layout.table_bytes = header.gt_bytes();
  layout.table_cache_bytes = kGrainTableSlots * header.gt_bytes();
  layout.fewest_tables = kGrainTableSlots;
  layout.most_tables = kGrainTableSlots;
  layout.block_bytes = header.grain_bytes();
  // Only a compressed extent inflates grains.
  layout.block_cache_bytes = header.compressed ? kGrainCacheBytes : 0;
  return layout;
}

class SparseExtent : public TwoLevelDevice {
 public:
  SparseExtent(std::unique_ptr<Device> file, const std::string& path, SparseExtentFile extent,
               uint64_t length, CacheBudget& budget)
      : TwoLevelDevice(std::move(file), path, length, layout_of(extent.header, extent.file_size),
                       budget),
        header_(extent.header) {}

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override;
  Result<StoredBlock> stored_block(const Piece& piece) override;

 private:
  VmdkSparseHeader header_;
};

// A compressed grain: a marker (the grain's first sector, the data's size)
// and the zlib stream, at piece.offset. piece.stored_length bytes of it must
// come out (less than a grain only for the last grain of the disk) into the
// grain; the rest of the grain reads as zeros.
Result<StoredBlock> SparseExtent::stored_block(const Piece& piece) {
  const uint64_t grain_offset = piece.offset;
  uint8_t marker[kMarkerBytes];
  if (!fits(file_size(), grain_offset, kMarkerBytes)) return vmdk_truncated(path());
  if (auto got = read_stretched(grain_offset, marker); !got) return std::unexpected(got.error());
  const uint64_t size = u32_at(marker, 8);
  const uint64_t at = grain_offset + kMarkerBytes;
  auto bad = [name = path(), grain_offset](const std::string& why) {
    return fail(ErrorKind::InvalidData, name + ": compressed grain at byte " +
                                            std::to_string(grain_offset) + " cannot be inflated (" +
                                            why + ")");
  };
  if (size == 0 || size > 2 * header_.grain_bytes() + kVmdkSector) {
    return bad("size " + std::to_string(size));
  }
  if (!fits(file_size(), at, size)) return vmdk_truncated(path());
  StoredBlock block;
  if (auto got = read_stretched(at, static_cast<size_t>(size), block.bytes); !got) {
    return std::unexpected(got.error());
  }
  block.format = DeflateFormat::kZlib;
  block.decode = [bad, needed = piece.stored_length](Bytes stored, MutableBytes out,
                                                      Inflater& inflater) -> Status {
    auto produced = inflater.inflate(stored, out);
    if (!produced || *produced < needed) {
      return bad(produced ? std::string("too short") : produced.error().message);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(*produced), out.end(), uint8_t{0});
    return {};
  };
  return block;
}

Result<Piece> SparseExtent::locate(uint64_t offset, uint64_t max_length) {
  Piece piece;
  const uint64_t capacity = header_.capacity * kVmdkSector;
  if (offset >= capacity) {
    piece.length = max_length;
    return piece;
  }
  const uint64_t grain_bytes = header_.grain_bytes();
  const uint64_t grain = offset / grain_bytes;
  const uint64_t table_index = grain / header_.gtes_per_gt;
  const uint64_t entry_index = grain % header_.gtes_per_gt;
  const uint64_t grain_start = grain * grain_bytes;
  const uint64_t grain_end = std::min(grain_start + grain_bytes, capacity);
  auto unallocated = [&](uint64_t end) {
    return not_held(offset, std::min(max_length, end - offset));
  };
  auto gd_entry = directory_entry(table_index * 4, 4);
  if (!gd_entry) {
    return fail(ErrorKind::InvalidData, path() + ": damaged VMDK grain directory");
  }
  const uint64_t table_sector = u32_at(*gd_entry, 0);
  if (table_sector == 0) {
    const uint64_t table_span = uint64_t{header_.gtes_per_gt} * grain_bytes;
    return unallocated(std::min((table_index + 1) * table_span, capacity));
  }
  const uint64_t table_offset = table_sector * kVmdkSector;
  auto table = this->table(table_offset);
  if (!table) return std::unexpected(table.error());
  const uint64_t grain_sector = u32_at(*table, entry_index * 4);
  if (grain_sector == 0) return unallocated(grain_end);
  if (grain_sector == 1 && header_.zeroed_grains) {
    piece.length = std::min(max_length, grain_end - offset);
    return piece;
  }
  const uint64_t grain_offset = grain_sector * kVmdkSector;
  const uint64_t stored = header_.compressed ? kMarkerBytes : grain_bytes;
  const bool over_table =
      grain_offset < table_offset + header_.gt_bytes() && table_offset < grain_offset + stored;
  if (over_table) {
    return fail(ErrorKind::InvalidData, path() + ": VMDK grain table at sector " +
                                            std::to_string(table_sector) + " points into itself");
  }
  if (grain_sector < std::max<uint64_t>(1, header_.overhead)) {
    return fail(ErrorKind::InvalidData, path() + ": VMDK grain table at sector " +
                                            std::to_string(table_sector) +
                                            " points into the image's header");
  }
  const uint64_t within = offset - grain_start;
  if (header_.compressed) {
    // A whole grain under the read is inflated straight into it; a part of
    // one through the cache, so that the next read does not inflate it again.
    Piece whole;
    whole.source = PieceSource::kDecode;
    whole.offset = grain_offset;
    whole.length = grain_bytes;
    whole.stored_length = grain_end - grain_start;
    if (within == 0 && grain_end - grain_start == grain_bytes && max_length >= grain_bytes &&
        !holds_inflated(grain_offset)) {
      return whole;
    }
    auto bytes =
        inflated(grain_offset, [&](MutableBytes grain) { return decode_stored(whole, grain); });
    if (!bytes) return std::unexpected(bytes.error());
    piece.source = PieceSource::kBytes;
    piece.length = std::min(max_length, grain_end - offset);
    piece.bytes = bytes->subspan(static_cast<size_t>(within));
    return piece;
  }
  piece.source = PieceSource::kFile;
  piece.offset = grain_offset + within;
  piece.length = std::min(max_length, grain_end - offset);
  return piece;
}

Result<SparseExtentFile> read_sparse_extent_guarded(Device& file, const std::string& path) {
  SparseExtentFile out;
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  out.file_size = *size;
  auto read_at = [&](uint64_t offset, std::span<uint8_t> bytes) -> Status {
    auto got = read_exact_at(file, offset, bytes);
    if (!got && got.error().kind == ErrorKind::UnexpectedEof) return vmdk_truncated(path);
    return got;
  };
  uint8_t sector[kVmdkSector];
  if (out.file_size < kVmdkSector) return vmdk_truncated(path);
  if (auto got = read_at(0, sector); !got) return std::unexpected(got.error());
  auto header = decode_vmdk_sparse_header(sector, out.file_size, path);
  if (!header) return std::unexpected(header.error());
  out.header = *header;
  if (header->descriptor_sectors > 0) {
    out.descriptor.resize(static_cast<size_t>(header->descriptor_sectors * kVmdkSector));
    auto bytes =
        std::span(reinterpret_cast<uint8_t*>(out.descriptor.data()), out.descriptor.size());
    if (auto got = read_at(header->descriptor_sector * kVmdkSector, bytes); !got) {
      return std::unexpected(got.error());
    }
    if (const size_t nul = out.descriptor.find('\0'); nul != std::string::npos) {
      out.descriptor.resize(nul);
    }
  }
  if (header->gd_at_end) {
    // streamOptimized: footer marker, footer (a header copy), end-of-stream marker.
    constexpr uint64_t kFooterFromEnd = 2 * kVmdkSector;
    if (out.file_size < kFooterFromEnd + kVmdkSector) return vmdk_truncated(path);
    if (auto got = read_at(out.file_size - kFooterFromEnd, sector); !got) {
      return std::unexpected(got.error());
    }
    auto footer = decode_vmdk_sparse_header(sector, out.file_size, path);
    if (!footer) return std::unexpected(footer.error());
    if (footer->gd_at_end) return vmdk_sparse_damaged(path, "footer without a grain directory");
    out.header = *footer;
    out.header.descriptor_sector = header->descriptor_sector;
    out.header.descriptor_sectors = header->descriptor_sectors;
  }
  return out;
}

}  // namespace

Result<SparseExtentFile> read_sparse_extent(Device& file, const std::string& path) {
  return guard_allocation("out of memory opening a VMDK image",
                          [&] { return read_sparse_extent_guarded(file, path); });
}

std::unique_ptr<Device> make_sparse_extent(std::unique_ptr<Device> file, const std::string& path,
                                           SparseExtentFile extent, uint64_t length,
                                           std::unique_ptr<Device> parent, CacheBudget& budget,
                                           unsigned threads) {
  auto device =
      std::make_unique<SparseExtent>(std::move(file), path, std::move(extent), length, budget);
  device->set_inflate_threads(threads);
  if (parent) device->set_parent(std::move(parent));
  return device;
}

}  // namespace qm
