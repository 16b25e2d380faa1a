/*
 * Looks up table entries through a small direct-mapped cache, where a page's number modulo the
 * slot count picks the one slot it may occupy.
 */
#include "disk/table_cache.h"

#include <algorithm>

namespace qm {

Result<Bytes> TableCache::entry(uint64_t at, uint32_t width) {
  if (!fits(length_, at, width)) return fail(ErrorKind::InvalidData, "table entry out of range");
  const uint64_t page = at / kTablePageSize;
  Slot& slot = slots_[page % slots_.size()];
  if (slot.page != page) {
    const uint64_t page_start = page * kTablePageSize;
    // Marked empty before the read, so that a failed read cannot leave a slot claiming a page
    // whose bytes it no longer holds.
    slot.page = UINT64_MAX;
    slot.bytes.resize(static_cast<size_t>(std::min(kTablePageSize, length_ - page_start)));
    if (auto got = read_(start_ + page_start, slot.bytes); !got) return std::unexpected(got.error());
    slot.page = page;
  }
  const uint64_t in_page = at % kTablePageSize;
  if (!fits(slot.bytes.size(), in_page, width)) {
    return fail(ErrorKind::InvalidData, "table entry out of range");
  }
  return Bytes(slot.bytes).subspan(static_cast<size_t>(in_page), width);
}

}  // namespace qm
