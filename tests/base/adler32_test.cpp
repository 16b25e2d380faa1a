// Adler-32 against zlib's own: lengths around the 16-byte steps and the
// longest run between reductions, the bytes that make the sums largest, and
// any split of the input.
#include "base/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace qm {
namespace {

uint32_t zlib_adler(Bytes data) {
  return static_cast<uint32_t>(
      adler32(adler32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

std::vector<uint8_t> bytes_of(size_t n, int fill) {
  std::vector<uint8_t> out(n);
  std::mt19937 random(static_cast<unsigned>(n * 31 + 7));
  for (auto& b : out) b = fill >= 0 ? static_cast<uint8_t>(fill) : static_cast<uint8_t>(random());
  return out;
}

TEST(Adler32, GivesZlibsSumForEveryLength) {
  const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 5551, 5552, 5553, 5552 * 2 + 15,
                            65536, 65536 + 9, 1 << 20};
  for (int fill : {-1, 0xff, 0}) {
    for (size_t n : lengths) {
      SCOPED_TRACE("length " + std::to_string(n) + " fill " + std::to_string(fill));
      const auto data = bytes_of(n, fill);
      EXPECT_EQ(adler32_of(data), zlib_adler(data));
    }
  }
}

TEST(Adler32, ContinuesARunningSumAcrossAnySplit) {
  const auto data = bytes_of(40000, 0xff);
  for (size_t cut : {size_t{1}, size_t{7}, size_t{16}, size_t{5552}, size_t{5553}, size_t{39999}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes all(data);
    EXPECT_EQ(adler32_update(adler32_of(all.first(cut)), all.subspan(cut)), zlib_adler(all));
  }
}

}  // namespace
}  // namespace qm
