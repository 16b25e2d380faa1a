/*
 * Turns raw qcow2 bytes into checked values without reading the file itself. The header that
 * decode_qcow2_header returns supplies the cluster geometry the other two functions compute with,
 * so they rely on one that has passed its checks. For a lookup, qcow2_l2_offset turns an L1 entry
 * into the place of an L2 table, and decode_qcow2_entry then classifies one entry of such a table.
 * Malformed or unsupported input comes back as an InvalidData error that names the image.
 */
#include "disk/qcow2_format.h"

#include <string>

#include "base/little_endian.h"
#include "base/checked_math.h"

namespace qm {

namespace {

constexpr uint64_t kIncompatibleDirty = 1ull << 0;
constexpr uint64_t kIncompatibleCorrupt = 1ull << 1;
constexpr uint64_t kIncompatibleDataFile = 1ull << 2;
constexpr uint64_t kIncompatibleCompression = 1ull << 3;
constexpr uint64_t kIncompatibleExtendedL2 = 1ull << 4;
// A bit outside this mask refuses the image; a bit listed here without a check of its own in
// decode_qcow2_header is accepted silently.
constexpr uint64_t kKnownIncompatible = kIncompatibleDirty | kIncompatibleCorrupt |
                                        kIncompatibleDataFile | kIncompatibleCompression |
                                        kIncompatibleExtendedL2;

// Host offsets in L1 and L2 entries: bits 9 to 55.
constexpr uint64_t kOffsetMask = 0x00fffffffffffe00ull;
constexpr uint64_t kCompressedFlag = 1ull << 62;
constexpr uint64_t kZeroFlag = 1ull;

// The largest virtual size read: 2^56 bytes keeps every product of cluster
// numbers and sizes below 2^64.
constexpr uint64_t kMaxVirtualSize = 1ull << 56;

std::unexpected<Error> damaged(const std::string& path, const std::string& what) {
  return fail(ErrorKind::InvalidData, path + ": damaged qcow2 header (" + what + ")");
}

}  // namespace

Result<Qcow2Header> decode_qcow2_header(Bytes head, uint64_t file_size, const std::string& path) {
  if (head.size() < kQcow2V2HeaderSize) return fail(ErrorKind::InvalidData, path + " is truncated");
  Qcow2Header h;
  h.version = be32_at(head, 4);
  if (h.version != 2 && h.version != 3) {
    return fail(ErrorKind::InvalidData,
                path + ": qcow2 version " + std::to_string(h.version) + " images are not read");
  }
  h.backing_name_offset = be64_at(head, 8);
  h.backing_name_size = be32_at(head, 16);
  h.cluster_bits = be32_at(head, 20);
  h.virtual_size = be64_at(head, 24);
  const uint32_t crypt_method = be32_at(head, 32);
  h.l1_entries = be32_at(head, 36);
  h.l1_offset = be64_at(head, 40);

  // Checked before the shift below, as the later divisions and alignment tests use cluster_size
  // and would go wrong with an oversized shift.
  if (h.cluster_bits < 9 || h.cluster_bits > 21) {
    return damaged(path, "cluster bits " + std::to_string(h.cluster_bits));
  }
  h.cluster_size = uint64_t{1} << h.cluster_bits;
  if (crypt_method != 0) {
    return fail(ErrorKind::InvalidData, path + ": encrypted qcow2 images are not read");
  }

  uint64_t incompatible = 0;
  if (h.version == 3) {
    constexpr uint64_t kV3HeaderSize = 104;
    if (head.size() < kV3HeaderSize) return fail(ErrorKind::InvalidData, path + " is truncated");
    incompatible = be64_at(head, 72);
    const uint32_t header_length = be32_at(head, 100);
    if (header_length < kV3HeaderSize || header_length > h.cluster_size) {
      return damaged(path, "header length " + std::to_string(header_length));
    }
    if (incompatible & kIncompatibleDataFile) {
      return fail(ErrorKind::InvalidData,
                  path + ": qcow2 images with an external data file are not read");
    }
    // The message names the lowest unknown bit: with bits 5 and 7 set, unknown is 0xa0 and the bit
    // reported is 5.
    if (const uint64_t unknown = incompatible & ~kKnownIncompatible; unknown != 0) {
      return fail(ErrorKind::InvalidData, path + ": qcow2 incompatible feature bit " +
                                              std::to_string(__builtin_ctzll(unknown)) +
                                              " is not known");
    }
    if (incompatible & kIncompatibleCompression) {
      // The type byte is at offset 104, just past the fixed fields, so the header must claim at
      // least 105 bytes and the bytes read must reach that far too.
      if (header_length <= kV3HeaderSize || !fits(head.size(), kV3HeaderSize, 1)) {
        return damaged(path, "no compression type");
      }
      const uint8_t type = head[kV3HeaderSize];
      if (type > 1) {
        return fail(ErrorKind::InvalidData,
                    path + ": qcow2 compression type " + std::to_string(type) + " is not read");
      }
      h.zstd = type == 1;
    }
    h.extended_l2 = (incompatible & kIncompatibleExtendedL2) != 0;
    if (h.extended_l2 && h.cluster_bits < 14) {
      return damaged(path, "extended L2 entries with clusters under 16 KiB");
    }
  }

  // Must come before l1_entries_needed(), whose rounding up adds almost one L2 span to
  // virtual_size and could wrap on an unbounded value. With 64 KiB clusters and 8-byte entries a
  // span is 8192 * 64 KiB = 512 MiB, so a 10 GiB disk needs 20 L1 entries.
  if (h.virtual_size > kMaxVirtualSize) {
    return damaged(path, "virtual size " + std::to_string(h.virtual_size));
  }
  // The L1 table covers the disk and lies whole inside the file.
  if (h.l1_entries < h.l1_entries_needed()) return damaged(path, "L1 table smaller than the disk");
  const uint64_t l1_bytes = uint64_t{h.l1_entries} * 8;
  if (l1_bytes > kQcow2MaxL1Bytes) return damaged(path, "L1 table larger than 32 MiB");
  // A disk of size 0 may have no L1 entries, and then its table offset is not looked at.
  if (h.l1_entries > 0) {
    if (h.l1_offset % h.cluster_size != 0 || h.l1_offset == 0) {
      return damaged(path, "L1 table offset not aligned to a cluster");
    }
    if (!fits(file_size, h.l1_offset, l1_bytes)) {
      return fail(ErrorKind::InvalidData, path + " is truncated");
    }
  }
  if (h.backing_name_size > 0) {
    if (h.backing_name_size > kQcow2MaxBackingName) return damaged(path, "backing file name");
    if (!fits(file_size, h.backing_name_offset, h.backing_name_size)) {
      return fail(ErrorKind::InvalidData, path + " is truncated");
    }
  }
  return h;
}

Result<uint64_t> qcow2_l2_offset(const Qcow2Header& header, uint64_t l1_entry,
                                 const std::string& path) {
  // The mask drops the flag bits but clears just the low 9 bits of the offset, so larger clusters
  // still need the alignment test.
  const uint64_t offset = l1_entry & kOffsetMask;
  if (offset % header.cluster_size != 0) {
    return fail(ErrorKind::InvalidData, path + ": qcow2 L2 table at byte " +
                                            std::to_string(offset) +
                                            " is not aligned to a cluster");
  }
  return offset;
}

Result<Qcow2Entry> decode_qcow2_entry(const Qcow2Header& header, uint64_t entry, uint64_t bitmap,
                                      uint32_t subcluster, const std::string& path) {
  Qcow2Entry out;
  if (entry & kCompressedFlag) {
    if (header.zstd) {
      return fail(ErrorKind::InvalidData, path + ": zstd-compressed qcow2 clusters are not read");
    }
    // The compressed size, in 512-byte sectors less one, fills the bits above
    // the offset: as many as cluster_bits - 8.
    const uint32_t shift = 62 - (header.cluster_bits - 8);
    // Example with cluster_bits 16: shift is 54, so bits 0 to 53 are the offset and bits 54 to 61
    // the sector field. A field of 2 with offset 0x50100 means 3 sectors; the data starts 256
    // bytes into the first, so length is 3 * 512 - 256 = 1280.
    const uint64_t offset = entry & ((uint64_t{1} << shift) - 1);
    const uint64_t sectors =
        ((entry >> shift) & ((uint64_t{1} << (header.cluster_bits - 8)) - 1)) + 1;
    out.where = Qcow2Where::kCompressed;
    out.offset = offset;
    out.length = sectors * 512 - (offset & 511);
    return out;
  }
  const uint64_t offset = entry & kOffsetMask;
  if (header.extended_l2) {
    // Subcluster 3 uses bits 3 and 35. The zero bit is tested first and wins over the allocated
    // bit, and a subcluster with neither is unallocated even if the entry has a cluster offset.
    const bool allocated = (bitmap >> subcluster) & 1;
    const bool zero = (bitmap >> (32 + subcluster)) & 1;
    if (zero) {
      out.where = Qcow2Where::kZero;
      return out;
    }
    if (!allocated) return out;
    if (offset == 0) {
      return fail(ErrorKind::InvalidData,
                  path + ": damaged qcow2 L2 entry (allocated subcluster without a cluster)");
    }
  } else {
    // In a version 2 image bit 0 has no effect here, and the entry is judged by its offset alone.
    if (header.version >= 3 && (entry & kZeroFlag)) {
      out.where = Qcow2Where::kZero;
      return out;
    }
    if (offset == 0) return out;
  }
  if (offset % header.cluster_size != 0) {
    return fail(ErrorKind::InvalidData, path + ": qcow2 data cluster at byte " +
                                            std::to_string(offset) +
                                            " is not aligned to a cluster");
  }
  uint64_t at = 0;
  // The masked offset is below 2^56 and a subcluster index up to 31 adds less than 2 MiB, so the
  // sum cannot overflow and the result of checked_add is not tested.
  checked_add(offset, uint64_t{subcluster} * header.subcluster_size(), at);
  out.where = Qcow2Where::kHost;
  out.offset = at;
  return out;
}

}  // namespace qm
