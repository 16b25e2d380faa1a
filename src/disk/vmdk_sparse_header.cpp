#include "disk/vmdk_sparse_header.h"

#include "base/checked_math.h"

namespace qm {

namespace {

constexpr uint32_t kMagic = 0x564d444b;  // "KDMV"
constexpr uint32_t kFlagZeroedGrains = 1u << 2;
constexpr uint32_t kFlagCompressed = 1u << 16;
constexpr uint16_t kCompressDeflate = 1;
constexpr uint64_t kGdAtEnd = ~uint64_t{0};
constexpr uint64_t kMaxCapacity = 1ull << 54;  // sectors

}  // namespace

std::unexpected<Error> vmdk_sparse_damaged(const std::string& path, const std::string& what) {
  return fail(ErrorKind::InvalidData, path + ": damaged VMDK sparse header (" + what + ")");
}

std::unexpected<Error> vmdk_truncated(const std::string& path) {
  return fail(ErrorKind::InvalidData, path + " is truncated");
}

uint64_t VmdkSparseHeader::gd_entries() const {
  const uint64_t table_span = uint64_t{gtes_per_gt} * grain_sectors;
  return table_span == 0 ? 0 : (capacity + table_span - 1) / table_span;
}

Result<VmdkSparseHeader> decode_vmdk_sparse_header(Bytes sector, uint64_t file_size,
                                                   const std::string& path) {
  if (sector.size() < kVmdkSector) return vmdk_truncated(path);
  if (u32_at(sector, 0) != kMagic) return vmdk_sparse_damaged(path, "no KDMV signature");
  VmdkSparseHeader h;
  h.version = u32_at(sector, 4);
  h.flags = u32_at(sector, 8);
  h.capacity = u64_at(sector, 12);
  h.grain_sectors = u64_at(sector, 20);
  h.descriptor_sector = u64_at(sector, 28);
  h.descriptor_sectors = u64_at(sector, 36);
  h.gtes_per_gt = u32_at(sector, 44);
  h.gd_sector = u64_at(sector, 56);
  h.overhead = u64_at(sector, 64);
  const uint16_t algorithm = u16_at(sector, 77);
  if (h.version < 1 || h.version > 3) {
    return fail(ErrorKind::InvalidData,
                path + ": VMDK sparse version " + std::to_string(h.version) + " is not read");
  }
  if (h.grain_sectors == 0 || h.grain_sectors > 4096 || (h.grain_sectors & (h.grain_sectors - 1))) {
    return vmdk_sparse_damaged(path, "grain size " + std::to_string(h.grain_sectors));
  }
  if (h.gtes_per_gt == 0 || h.gtes_per_gt > 65536) {
    return vmdk_sparse_damaged(path, "grain table size " + std::to_string(h.gtes_per_gt));
  }
  if (h.capacity > kMaxCapacity) return vmdk_sparse_damaged(path, "capacity " + std::to_string(h.capacity));
  h.compressed = (h.flags & kFlagCompressed) != 0;
  h.zeroed_grains = (h.flags & kFlagZeroedGrains) != 0;
  if (h.compressed && algorithm != kCompressDeflate) {
    return fail(ErrorKind::InvalidData,
                path + ": VMDK compression " + std::to_string(algorithm) + " is not read");
  }
  if (h.descriptor_sectors > 0) {
    if (h.descriptor_sectors > (1u << 20) / kVmdkSector) {
      return vmdk_sparse_damaged(path, "descriptor larger than 1 MiB");
    }
    if (!fits(file_size / kVmdkSector, h.descriptor_sector, h.descriptor_sectors)) {
      return vmdk_truncated(path);
    }
  }
  h.gd_at_end = h.gd_sector == kGdAtEnd;
  if (!h.gd_at_end) {
    const uint64_t gd_bytes = h.gd_entries() * 4;
    if (gd_bytes > kVmdkMaxGrainDirectory)
      return vmdk_sparse_damaged(path, "grain directory larger than 16 MiB");
    if (h.gd_sector == 0 && gd_bytes > 0) return vmdk_sparse_damaged(path, "grain directory at sector 0");
    uint64_t gd_offset = 0;
    if (!checked_mul(h.gd_sector, kVmdkSector, gd_offset) ||
        !fits(file_size, gd_offset, gd_bytes)) {
      return vmdk_truncated(path);
    }
  }
  return h;
}

}  // namespace qm
