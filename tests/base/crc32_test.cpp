/*
 * Checks crc32 against fixed sums, and that passing an earlier result as the second argument
 * continues it, so that pieces given in order yield the sum of the whole.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qm {
namespace {

Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32(Bytes{}), 0u);
  EXPECT_EQ(crc32(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(bytes_of("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  const std::vector<uint8_t> zeros(92, 0);
  EXPECT_EQ(crc32(zeros), 0xC2B526E7u);
}

TEST(Crc32, InPiecesAsWhole) {
  const std::string_view text = "EFI PART and what follows it";
  // Both ends are included, so an empty first or last piece is tried too.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(crc32(bytes_of(text.substr(cut)), crc32(bytes_of(text.substr(0, cut)))),
              crc32(bytes_of(text)))
        << "cut at " << cut;
  }
}

}  // namespace
}  // namespace qm
