/*
 * Checks two small calculations: counting the clear bits of a bitmap and dividing a volume into
 * whole clusters.
 */
#include "ntfs/cluster_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/put_bytes.h"

namespace qm {
namespace {

// Bits are counted least significant first, up to `bits`, and never past the
// bytes there are.
TEST(CountClearBits, CountsOnlyTheVolumesClusters) {
  // Bits 0 to 11 and bit 16 are set. So the first 16 bits hold 4 clear ones, 24 hold 4 + 7 = 11,
  // and asking for 100 adds none.
  const std::vector<uint8_t> bytes = {0xFF, 0x0F, 0x01};
  struct Case {
    uint64_t bits;
    uint64_t clear;
  } cases[] = {{0, 0}, {8, 0}, {12, 0}, {13, 1}, {16, 4}, {17, 4}, {18, 5}, {24, 11}, {100, 11}};
  for (const Case& c : cases) EXPECT_EQ(count_clear_bits(bytes, c.bits), c.clear) << c.bits;
  EXPECT_EQ(count_clear_bits({}, 64), 0u);
}

TEST(VolumeClusters, TotalSectorsInWholeClusters) {
  std::vector<uint8_t> sector(kBootSectorSize);
  test::put64(sector, 0x28, 8191);
  NtfsGeometry geometry;
  geometry.sectors_per_cluster = 8;
  // 8191 / 8 leaves 7 sectors over, which make no cluster.
  EXPECT_EQ(volume_clusters(sector, geometry), 1023u);
  geometry.sectors_per_cluster = 0;
  EXPECT_EQ(volume_clusters(sector, geometry), 0u);
  geometry.sectors_per_cluster = 1;
  EXPECT_EQ(volume_clusters(std::span<const uint8_t>(sector).first(100), geometry), 0u);
}

}  // namespace
}  // namespace qm
