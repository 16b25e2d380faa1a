// The disk-image room as a whole: `open_disk` on a sparse image file (see
// tests/reliability/sparse_volume.h) of at most 256 MiB, every other path
// it opens (parents, extents) the same bytes, then reads across the virtual
// disk: its first 2 MiB and stretches spread over the rest. Nothing may read
// outside a buffer, trap or allocate without bound; errors are fine, a read
// never returns more than was asked.
//
// Through open_disk it reaches every reader of the room and what they share:
// the kind probe (image_kind.h), the mapped-device base (mapped_device.h,
// device_io.h), the table and block caches (table_cache.h, block_cache.h),
// extents as slices of their files (slice_device.h), inflate (inflater.h) and
// the names of parents and extents beside an image (image_path.h,
// parent_search.h, parent_link.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "disk/open_disk.h"
#include "reliability/sparse_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxFile = 256ull << 20;
  const qm::SparseVolume file = qm::parse_sparse_volume({data, size}, kMaxFile);
  qm::OpenFile open = [&file](const std::string&) -> qm::Result<std::unique_ptr<qm::Device>> {
    return std::unique_ptr<qm::Device>(std::make_unique<qm::SparseDevice>(file));
  };
  auto disk = qm::open_disk("/fuzz/image", open);
  if (!disk) return 0;
  auto disk_size = (*disk)->size();
  if (!disk_size) return 0;
  std::vector<uint8_t> buffer(256 * 1024);
  auto read_at = [&](uint64_t offset) {
    if (!(*disk)->seek(offset)) return false;
    auto n = (*disk)->read(buffer);
    if (n && *n > buffer.size()) __builtin_trap();
    return n && *n > 0;
  };
  for (uint64_t at = 0; at < std::min<uint64_t>(*disk_size, 2 << 20); at += buffer.size()) {
    if (!read_at(at)) break;
  }
  for (int i = 1; i < 16; ++i) read_at(*disk_size / 16 * i + 333);
  return 0;
}
