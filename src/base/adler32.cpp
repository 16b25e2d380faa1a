#include "base/adler32.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

namespace {

constexpr uint32_t kModulus = 65521;
// The longest run whose sums stay below 2^32 from sums below the modulus:
// 255 n (n + 1) / 2 + (n + 1) (kModulus - 1) <= 2^32 - 1. A multiple of 16.
constexpr size_t kMaxRun = 5552;

#if defined(__SSE2__)
uint32_t lanes_total(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// `n` bytes (a multiple of 16, at most kMaxRun) in 16-byte steps. A step
// adds 16 s1 and the bytes weighted 16 down to 1 to s2, then the bytes to
// s1; the s1 of the steps is summed in `before` and multiplied once.
void add_steps(const uint8_t* p, size_t n, uint32_t& s1, uint32_t& s2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i bytes_total = zero;
  __m128i before = zero;
  __m128i weighted = zero;
  for (size_t i = 0; i < n; i += 16) {
    const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    before = _mm_add_epi32(before, bytes_total);
    bytes_total = _mm_add_epi32(bytes_total, _mm_sad_epu8(step, zero));
    weighted = _mm_add_epi32(
        weighted, _mm_madd_epi16(_mm_unpacklo_epi8(step, zero), first_weights));
    weighted =
        _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(step, zero), last_weights));
  }
  s2 += static_cast<uint32_t>(n) * s1 + 16 * lanes_total(before) + lanes_total(weighted);
  s1 += lanes_total(bytes_total);
}
#endif

}  // namespace

uint32_t adler32_update(uint32_t sum, Bytes data) {
  uint32_t s1 = (sum & 0xffff) % kModulus;
  uint32_t s2 = (sum >> 16) % kModulus;
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    size_t run = std::min(left, kMaxRun);
    left -= run;
#if defined(__SSE2__)
    const size_t steps = run & ~size_t{15};
    add_steps(p, steps, s1, s2);
    p += steps;
    run -= steps;
#endif
    for (; run > 0; --run) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kModulus;
    s2 %= kModulus;
  }
  return (s2 << 16) | s1;
}

}  // namespace qm
