#include "base/stream_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

void stream_copy(uint8_t* destination, const uint8_t* source, size_t size) {
#if defined(__SSE2__)
  if (size >= kStreamCopyMinimum) {
    // memcpy up to the first 16-byte boundary of the destination, streaming
    // stores for the whole 64-byte blocks after it, memcpy for the rest.
    constexpr size_t kBlock = 64;
    const size_t head = (16 - reinterpret_cast<uintptr_t>(destination) % 16) % 16;
    std::memcpy(destination, source, head);
    destination += head;
    source += head;
    size -= head;
    const size_t blocks = size / kBlock;
    auto* to = reinterpret_cast<__m128i*>(destination);
    const auto* from = reinterpret_cast<const __m128i*>(source);
    for (size_t i = 0; i < blocks; ++i, to += 4, from += 4) {
      const __m128i a = _mm_loadu_si128(from);
      const __m128i b = _mm_loadu_si128(from + 1);
      const __m128i c = _mm_loadu_si128(from + 2);
      const __m128i d = _mm_loadu_si128(from + 3);
      _mm_stream_si128(to, a);
      _mm_stream_si128(to + 1, b);
      _mm_stream_si128(to + 2, c);
      _mm_stream_si128(to + 3, d);
    }
    // Streaming stores are ordered only by a fence; after it every later
    // read sees the copied bytes.
    _mm_sfence();
    const size_t done = blocks * kBlock;
    std::memcpy(destination + done, source + done, size - done);
    return;
  }
#endif
  std::memcpy(destination, source, size);
}

}  // namespace qm
