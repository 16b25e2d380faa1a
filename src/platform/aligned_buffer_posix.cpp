// Large pages on POSIX: transparent huge pages asked for with madvise, for the
// whole large pages inside the range. Where the kernel has none, or keeps them
// for other uses, the advice fails and is ignored.
#include <sys/mman.h>

#include <cstdint>

#include "platform/aligned_buffer.h"

namespace qm {

void advise_large_pages(uint8_t* bytes, size_t size) {
#ifdef MADV_HUGEPAGE
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t first = (start + AlignedBuffer::kLargePage - 1) & ~(AlignedBuffer::kLargePage - 1);
  const uintptr_t end = (start + size) & ~(AlignedBuffer::kLargePage - 1);
  if (first < end) {
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#else
  (void)bytes;
  (void)size;
#endif
}

bool large_pages_advisable() {
#ifdef MADV_HUGEPAGE
  return true;
#else
  return false;
#endif
}

}  // namespace qm
