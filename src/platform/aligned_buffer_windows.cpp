// Large pages on Windows need a privilege that a scan does not ask for, and
// the memory manager gives none without it: the advice does nothing.
#include "platform/aligned_buffer.h"

namespace qm {

void advise_large_pages(uint8_t* /*bytes*/, size_t /*size*/) {}

bool large_pages_advisable() { return false; }

}  // namespace qm
