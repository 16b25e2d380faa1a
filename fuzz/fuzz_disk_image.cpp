// The disk-image room as a whole: `open_disk` on a sparse image file (see
// tests/reliability/sparse_volume.h) of at most 256 MiB, every other path
// it opens (parents, extents) the same bytes, then reads across the virtual
// disk: its first 2 MiB and stretches spread over the rest (the replay is
// tests/reliability/disk_image_replay.h, which the tests share). Nothing may
// read outside a buffer, trap or allocate without bound; errors are fine, a
// read never returns more than was asked.
//
// Through open_disk it reaches every reader of the room and what they share:
// the kind probe (image_kind.h), the mapped-device base (mapped_device.h,
// device_io.h), the table and block caches (table_cache.h, block_cache.h)
// and the chain's budget for them (cache_budget.h), extents as slices of
// their files (slice_device.h), inflate (inflater.h) and the names of
// parents and extents beside an image (image_path.h, parent_search.h,
// parent_link.h), and the VHDX block table (vhdx_bat.h).
#include <cstddef>
#include <cstdint>

#include "reliability/disk_image_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qm::replay_disk_image({data, size});
  return 0;
}
