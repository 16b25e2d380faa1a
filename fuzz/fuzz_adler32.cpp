// Adler-32 against zlib's own sum. The first byte repeats the rest 1 to 16
// times (so that inputs pass the longest run between two reductions), the
// second and third choose where the input is split between two calls; the
// running sum over the two pieces must equal zlib's over the whole.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/adler32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t repeats = (data[0] & 0x0f) + 1u;
  const size_t split_choice = data[1] | (data[2] << 8);
  std::vector<uint8_t> input;
  for (size_t i = 0; i < repeats; ++i) input.insert(input.end(), data + 3, data + size);
  const size_t split = input.empty() ? 0 : split_choice % (input.size() + 1);
  const std::span<const uint8_t> all(input);
  const uint32_t ours = qm::adler32_update(qm::adler32_of(all.first(split)), all.subspan(split));
  const uint32_t theirs = static_cast<uint32_t>(
      adler32(adler32(0L, Z_NULL, 0), input.data(), static_cast<uInt>(input.size())));
  if (ours != theirs) __builtin_trap();
  return 0;
}
