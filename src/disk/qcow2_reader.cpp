/*
 * Serves reads of a qcow2 virtual disk by mapping its offsets to pieces of the image. Opening
 * reads and checks the header, builds a Qcow2Device and attaches the backing file, if one is
 * named, as its parent. After that, locate follows the L1 and L2 tables for an offset and returns
 * one Piece: parent data, zeros, file bytes, inflated bytes, or a whole cluster still to be
 * decoded. For that last kind, stored_block fetches the compressed bytes and supplies the decoder.
 */
#include "disk/qcow2_reader.h"

#include <algorithm>
#include <vector>

#include "base/allocation.h"
#include "base/little_endian.h"
#include "disk/device_io.h"
#include "disk/parent_link.h"
#include "disk/qcow2_format.h"
#include "disk/slice_device.h"
#include "disk/two_level_device.h"

namespace qm {

namespace {

// Bytes of L2 tables and of inflated clusters kept, each.
constexpr uint64_t kL2CacheBytes = 1ull << 20;
constexpr uint64_t kClusterCacheBytes = 2ull << 20;

// The directory covers only the L1 entries that virtual_size needs, and one L2 table fills exactly
// one cluster, so table_bytes and block_bytes are both the cluster size.
TwoLevelLayout layout_of(const Qcow2Header& header, uint64_t file_size) {
  TwoLevelLayout layout;
  layout.file_size = file_size;
  layout.directory_offset = header.l1_offset;
  layout.directory_bytes = header.l1_entries_needed() * 8;
  layout.table_bytes = header.cluster_size;
  layout.table_cache_bytes = kL2CacheBytes;
  layout.block_bytes = header.cluster_size;
  layout.block_cache_bytes = kClusterCacheBytes;
  return layout;
}

class Qcow2Device : public TwoLevelDevice {
 public:
  Qcow2Device(std::unique_ptr<Device> file, const std::string& path, const Qcow2Header& header,
              uint64_t file_size, CacheBudget& budget)
      : TwoLevelDevice(std::move(file), path, header.virtual_size, layout_of(header, file_size),
                       budget),
        header_(header) {}

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override;
  Result<StoredBlock> stored_block(const Piece& piece) override;

 private:
  Qcow2Header header_;
};

// The compressed cluster at piece.offset (piece.stored_length bytes of the
// file), inflated into one cluster.
Result<StoredBlock> Qcow2Device::stored_block(const Piece& piece) {
  const uint64_t offset = piece.offset;
  if (offset >= file_size()) return fail(ErrorKind::InvalidData, path() + " is truncated");
  // The last compressed cluster's sectors may run past the end of the file.
  const uint64_t length = std::min(piece.stored_length, file_size() - offset);
  StoredBlock block;
  if (auto got = read_stretched(offset, static_cast<size_t>(length), block.bytes); !got) {
    return std::unexpected(got.error());
  }
  block.format = DeflateFormat::kRaw;
  // The decoder captures its own copies of the path and the offset, so it does not refer to piece
  // or this device when it runs. Output shorter than a cluster is an error and is not padded.
  block.decode = [name = path(), offset](Bytes stored, MutableBytes out,
                                         Inflater& inflater) -> Status {
    auto produced = inflater.inflate(stored, out);
    if (!produced || *produced != out.size()) {
      return fail(ErrorKind::InvalidData,
                  name + ": compressed cluster at byte " + std::to_string(offset) +
                      " cannot be inflated (" +
                      (produced ? std::string("too short") : produced.error().message) + ")");
    }
    return {};
  };
  return block;
}

// Splits offset into L1 index, L2 index and position in the cluster. With 64 KiB clusters and
// 8-byte entries, offset 0x20012345 is cluster 0x2001, so L1 entry 1, L2 entry 1 (0x2001 - 0x2000)
// and within 0x2345. The piece returned may be shorter than max_length, as it ends where the entry
// that describes it does.
Result<Piece> Qcow2Device::locate(uint64_t offset, uint64_t max_length) {
  const uint64_t cluster_size = header_.cluster_size;
  const uint64_t cluster = offset >> header_.cluster_bits;
  const uint64_t l1_index = cluster / header_.l2_entries();
  const uint64_t l2_index = cluster % header_.l2_entries();
  const uint64_t within = offset & (cluster_size - 1);
  Piece piece;
  auto unallocated = [&](uint64_t end) {
    return not_held(offset, std::min(max_length, end - offset));
  };
  auto l1_entry = directory_entry(l1_index * 8, 8);
  if (!l1_entry) return std::unexpected(l1_entry.error());
  auto l2_offset = qcow2_l2_offset(header_, be64_at(*l1_entry, 0), path());
  if (!l2_offset) return std::unexpected(l2_offset.error());
  // Without an L2 table the whole span of the L1 entry is absent, so one piece may run to the next
  // L1 boundary, 512 MiB apart in the example above.
  if (*l2_offset == 0) {
    return unallocated((l1_index + 1) * header_.l2_entries() * cluster_size);
  }
  auto table = this->table(*l2_offset);
  if (!table) return std::unexpected(table.error());
  const uint64_t at = l2_index * header_.l2_entry_bytes();
  const uint64_t entry = be64_at(*table, at);
  const uint64_t bitmap = header_.extended_l2 ? be64_at(*table, at + 8) : 0;
  const uint64_t sub_size = header_.subcluster_size();
  // Without extended entries sub_size is the cluster size and sub is 0. With them and 64 KiB
  // clusters, sub_size is 2048 and a within of 0x2345 (9029) falls in subcluster 4, which ends at
  // 10240.
  const uint32_t sub = static_cast<uint32_t>(within / sub_size);
  auto where = decode_qcow2_entry(header_, entry, bitmap, sub, path());
  if (!where) return std::unexpected(where.error());
  const uint64_t cluster_start = offset - within;
  const uint64_t sub_end = cluster_start + (sub + 1) * sub_size;
  switch (where->where) {
    case Qcow2Where::kUnallocated:
      return unallocated(sub_end);
    case Qcow2Where::kZero:
      // A default piece reads as zeros, as in not_held without a parent. Treating this case as
      // unallocated would let the backing file's data show through.
      piece.length = std::min(max_length, sub_end - offset);
      return piece;
    case Qcow2Where::kHost:
      piece.source = PieceSource::kFile;
      // where->offset is already that of the subcluster, so just the distance into it is added:
      // 9029 - 4 * 2048 = 837 in the example above.
      piece.offset = where->offset + (within - sub * sub_size);
      piece.length = std::min(max_length, sub_end - offset);
      return piece;
    case Qcow2Where::kCompressed: {
      // A whole cluster under the read is inflated straight into it; a part
      // of one through the cache, so that the rest of it is not inflated
      // again by the next read.
      Piece whole;
      whole.source = PieceSource::kDecode;
      whole.offset = where->offset;
      whole.length = cluster_size;
      whole.stored_length = where->length;
      // All three conditions matter: the decoder fills a full cluster from its first byte, and a
      // cluster already in the cache need not be inflated again.
      if (within == 0 && max_length >= cluster_size && !holds_inflated(where->offset)) {
        return whole;
      }
      auto bytes = inflated(where->offset,
                            [&](MutableBytes cluster) { return decode_stored(whole, cluster); });
      if (!bytes) return std::unexpected(bytes.error());
      piece.source = PieceSource::kBytes;
      piece.length = std::min(max_length, cluster_size - within);
      piece.bytes = bytes->subspan(static_cast<size_t>(within));
      return piece;
    }
  }
  return piece;
}

Result<std::unique_ptr<Device>> open_qcow2_guarded(std::unique_ptr<Device> file,
                                                   const std::string& path, ImageChain& chain) {
  auto file_size = file->size();
  if (!file_size) return std::unexpected(file_size.error());
  constexpr uint64_t kHeadBytes = 512;
  std::vector<uint8_t> head(static_cast<size_t>(std::min(*file_size, kHeadBytes)));
  auto read_at = [&](uint64_t offset, std::span<uint8_t> out) -> Status {
    auto got = read_exact_at(*file, offset, out);
    if (!got && got.error().kind == ErrorKind::UnexpectedEof) {
      return fail(ErrorKind::InvalidData, path + " is truncated");
    }
    return got;
  };
  if (auto got = read_at(0, head); !got) return std::unexpected(got.error());
  auto header = decode_qcow2_header(head, *file_size, path);
  if (!header) return std::unexpected(header.error());

  // The decoder has limited the name to 1023 bytes, so the size field cannot cause a large
  // allocation. The name must be read before file is moved into the device, as read_at refers to
  // it.
  std::string backing(header->backing_name_size, '\0');
  if (!backing.empty()) {
    auto out = std::span(reinterpret_cast<uint8_t*>(backing.data()), backing.size());
    if (auto got = read_at(header->backing_name_offset, out); !got) {
      return std::unexpected(got.error());
    }
  }

  auto device =
      std::make_unique<Qcow2Device>(std::move(file), path, *header, *file_size, chain.budget);
  device->set_inflate_threads(chain.threads);
  if (!backing.empty()) {
    auto parent = open_parent_beside(path, backing, "backing file", chain);
    if (!parent) return std::unexpected(parent.error());
    // The slice gives the parent the image's own virtual size, so a larger parent is cut off
    // there.
    device->set_parent(std::make_unique<SliceDevice>(std::move(parent->disk), parent->size, 0,
                                                     header->virtual_size));
  }
  return std::unique_ptr<Device>(std::move(device));
}

}  // namespace

Result<std::unique_ptr<Device>> open_qcow2(std::unique_ptr<Device> file, const std::string& path,
                                           ImageChain& chain) {
  return guard_allocation("out of memory opening a qcow2 image",
                          [&] { return open_qcow2_guarded(std::move(file), path, chain); });
}

}  // namespace qm
