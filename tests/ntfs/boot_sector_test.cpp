/*
 * Checks how the first 512 bytes of an NTFS volume become a geometry: cluster size, record size
 * and the byte offset of the MFT. The tests of parse_boot_sector fill in a BootSector builder,
 * turn it into bytes and compare either the derived numbers or the exact error kind and message.
 * Tables of cases cover the two size bytes and the order in which faults are reported. The last
 * tests go through read_boot_geometry and a VolumeReader over a memory image, so they also cover
 * how much is read and how read errors come back.
 */
#include "ntfs/boot_sector.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/record_builder.h"

namespace qm {
namespace {

using test::BootSector;
using test::VolumeImage;

// Gives the clusters-per-record byte for a record of 2^n bytes, which is -n in two's complement: n
// = 16 gives 0xF0, n = 10 gives 0xF6.
constexpr uint8_t kPowerOf2(int n) { return static_cast<uint8_t>(-n); }

// One stored clusters-per-record byte with the sector and cluster sizes that give it meaning. A
// positive signed byte counts clusters, so the record size depends on all three inputs; a negative
// one gives the size in bytes directly, and the cluster size plays no part.
struct RecordSizeCase {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint8_t clusters_per_record;
  uint64_t record_size;  // 0: refused as an invalid record size
};

class RecordSizeTest : public testing::TestWithParam<RecordSizeCase> {};

// The accepted sizes run from 22 to 65536 bytes, and the table has cases on both sides of each
// end: 11 * 2 * 1 = 22 passes and 21 * 1 * 1 = 21 is refused, 2^16 passes and 2^17 is refused. The
// shifts by 64 and 128 must be refused too, not wrap round to some small size.
TEST_P(RecordSizeTest, FollowsTheClustersPerRecordByte) {
  const RecordSizeCase& c = GetParam();
  BootSector boot;
  boot.bytes_per_sector = c.bytes_per_sector;
  boot.sectors_per_cluster = c.sectors_per_cluster;
  boot.clusters_per_record = c.clusters_per_record;
  auto geometry = parse_boot_sector(boot.bytes());
  if (c.record_size == 0) {
    // ASSERT ends the test here when the parse succeeds, so error() is read only from a failed
    // result.
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(geometry.error().message, "invalid MFT record size");
  } else {
    ASSERT_TRUE(geometry) << geometry.error().message;
    EXPECT_EQ(geometry->record_size, c.record_size);
  }
}

// No name generator is passed, so a failing case is known by its index; inserting a case renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    BootSector, RecordSizeTest,
    testing::Values(RecordSizeCase{512, 8, 0x01, 4096},    // one 4096-byte cluster
                    RecordSizeCase{512, 1, 0x02, 1024},    // two 512-byte clusters
                    RecordSizeCase{512, 8, 0x00, 0},
                    RecordSizeCase{512, 8, 0xF6, 1024},    // 2^10
                    RecordSizeCase{4096, 1, 0xF4, 4096},   // 2^12
                    RecordSizeCase{512, 8, 0xC0, 0},       // 2^64
                    RecordSizeCase{512, 8, 0x80, 0},       // 2^128
                    RecordSizeCase{512, 8, 0xC1, 0},       // 2^63: far too large
                    RecordSizeCase{512, 8, kPowerOf2(16), 65536},
                    RecordSizeCase{512, 8, kPowerOf2(17), 0},
                    RecordSizeCase{512, 8, 0x11, 0},       // 17 clusters of 4096
                    RecordSizeCase{512, 8, kPowerOf2(5), 32},
                    RecordSizeCase{512, 8, kPowerOf2(4), 0},  // 16 bytes hold no header
                    RecordSizeCase{11, 2, 0x01, 22},
                    RecordSizeCase{21, 1, 0x01, 0}));

TEST(BootSectorTest, DerivesTheGeometry) {
  BootSector boot;
  boot.bytes_per_sector = 512;
  boot.sectors_per_cluster = 8;
  boot.mft_lcn = 786432;
  // 0xF6 is -10 as a signed byte, so the record takes 2^10 = 1024 bytes although a cluster has
  // 4096.
  boot.clusters_per_record = 0xF6;
  auto geometry = parse_boot_sector(boot.bytes());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->bytes_per_sector, 512);
  EXPECT_EQ(geometry->sectors_per_cluster, 8);
  EXPECT_EQ(geometry->cluster_size, 4096u);
  EXPECT_EQ(geometry->record_size, 1024u);
  EXPECT_EQ(geometry->mft_lcn, 786432);
  // The product is 3221225472, which still fits in 32-bit unsigned arithmetic; a cluster number of
  // 1048576 or more would need a 64-bit operand here.
  EXPECT_EQ(geometry->mft_offset, 786432u * 4096u);
}

// 520 * 3 = 1560 bytes per cluster, and cluster 10 starts at 15600. Code that replaced the
// multiplications by shifts would fail here.
TEST(BootSectorTest, SizesNeedNotBePowersOfTwo) {
  BootSector boot;
  boot.bytes_per_sector = 520;
  boot.sectors_per_cluster = 3;
  boot.mft_lcn = 10;
  auto geometry = parse_boot_sector(boot.bytes());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->cluster_size, 1560u);
  EXPECT_EQ(geometry->mft_offset, 15600u);
}

struct ClusterSizeCase {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;  // the stored byte
  uint64_t cluster_size;        // 0: refused as an invalid boot sector
};

class ClusterSizeTest : public testing::TestWithParam<ClusterSizeCase> {};

// The limit applies to the cluster size in bytes, not to the exponent: 0xF7 passes with 4096-byte
// sectors (2^9 * 4096 = 2 MiB), while 0xF6 with the same sectors gives 4 MiB and is refused.
TEST_P(ClusterSizeTest, FollowsTheSectorsPerClusterByte) {
  const ClusterSizeCase& c = GetParam();
  BootSector boot;
  boot.bytes_per_sector = c.bytes_per_sector;
  boot.sectors_per_cluster = c.sectors_per_cluster;
  // A record size given in bytes stays at 1024 whatever the cluster size. A count of clusters
  // would make the large clusters fail on the record size instead.
  boot.clusters_per_record = 0xF6;
  // Any cluster but 0 will do: at 0 the offset would be 0 for every cluster size and the check
  // below would prove nothing.
  boot.mft_lcn = 4;
  auto geometry = parse_boot_sector(boot.bytes());
  if (c.cluster_size == 0) {
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(geometry.error().message, "invalid NTFS boot sector");
  } else {
    ASSERT_TRUE(geometry) << geometry.error().message;
    EXPECT_EQ(geometry->cluster_size, c.cluster_size);
    // The geometry holds the decoded number of sectors, not the stored byte: 0xF4 becomes 4096,
    // and 4096 * 512 = 2097152.
    EXPECT_EQ(geometry->sectors_per_cluster * uint64_t{c.bytes_per_sector}, c.cluster_size);
    EXPECT_EQ(geometry->mft_offset, 4 * c.cluster_size);
  }
}

// Up to 0x80 the byte is a count; above it Windows writes 2^(256 - byte)
// sectors, as for the clusters-per-record byte, up to clusters of 2 MiB.
INSTANTIATE_TEST_SUITE_P(
    BootSector, ClusterSizeTest,
    testing::Values(ClusterSizeCase{512, 1, 512},
                    ClusterSizeCase{512, 8, 4096},
                    ClusterSizeCase{512, 3, 1536},
                    ClusterSizeCase{512, 0x80, 65536},          // the largest count
                    ClusterSizeCase{512, 0xFF, 1024},           // 2^1
                    ClusterSizeCase{512, 0xF8, 131072},         // 2^8: 128 KiB
                    ClusterSizeCase{512, 0xF4, 2097152},        // 2^12: 2 MiB
                    ClusterSizeCase{4096, 0xF7, 2097152},       // 2^9 of 4096: 2 MiB
                    ClusterSizeCase{512, 0xF3, 0},              // 2^13: 4 MiB
                    ClusterSizeCase{4096, 0xF6, 0},             // 2^10 of 4096: 4 MiB
                    ClusterSizeCase{1, 0xEB, 2097152},          // 2^21 of one byte: 2 MiB
                    ClusterSizeCase{1, 0xEA, 0},                // 2^22: past any sector
                    ClusterSizeCase{512, 0x81, 0},              // 2^127
                    ClusterSizeCase{512, 0, 0}));

TEST(BootSectorTest, MftAtClusterZeroIsAccepted) {
  BootSector boot;
  boot.mft_lcn = 0;
  auto geometry = parse_boot_sector(boot.bytes());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->mft_offset, 0u);
}

struct RefusalCase {
  // Becomes the test's name, so it must be unique in the table and hold only letters, digits and
  // underscores.
  const char* what;
  BootSector boot;
  const char* message;
};

class BootSectorRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The order is the OEM id, then the sector and cluster sizes, then the record size, then the MFT
// cluster number. The cases with two faults fix it: the message must be that of the earlier check.
TEST_P(BootSectorRefusalTest, FailsWithTheFirstFaultInOrder) {
  auto geometry = parse_boot_sector(GetParam().boot.bytes());
  ASSERT_FALSE(geometry);
  EXPECT_EQ(geometry.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(geometry.error().message, GetParam().message);
}

// Applies one change to a default BootSector, which parses without error, so a case has no faults
// but those its lambda sets.
BootSector with(auto change) {
  BootSector boot;
  change(boot);
  return boot;
}

INSTANTIATE_TEST_SUITE_P(
    BootSector, BootSectorRefusalTest,
    testing::Values(
        RefusalCase{"fat", with([](BootSector& b) { b.oem_id = "MSDOS5.0"; }), "volume is not NTFS"},
        RefusalCase{"exfat", with([](BootSector& b) { b.oem_id = "EXFAT   "; }),
                    "volume is not NTFS"},
        RefusalCase{"lower_case", with([](BootSector& b) { b.oem_id = "ntfs    "; }),
                    "volume is not NTFS"},
        RefusalCase{"not_ntfs_before_zero_sector", with([](BootSector& b) {
                      b.oem_id = "NTFS\0\0\0\0";
                      b.bytes_per_sector = 0;
                    }),
                    "volume is not NTFS"},
        RefusalCase{"zero_sector", with([](BootSector& b) { b.bytes_per_sector = 0; }),
                    "invalid NTFS boot sector"},
        RefusalCase{"zero_cluster", with([](BootSector& b) { b.sectors_per_cluster = 0; }),
                    "invalid NTFS boot sector"},
        RefusalCase{"zero_sector_before_record_size", with([](BootSector& b) {
                      b.bytes_per_sector = 0;
                      // Zero clusters per record is refused by itself as an invalid record size;
                      // here the zero sector size must be reported first.
                      b.clusters_per_record = 0;
                    }),
                    "invalid NTFS boot sector"},
        RefusalCase{"record_size_before_lcn", with([](BootSector& b) {
                      b.clusters_per_record = 0xC0;
                      b.mft_lcn = -1;
                    }),
                    "invalid MFT record size"},
        RefusalCase{"too_large_record_before_lcn", with([](BootSector& b) {
                      // 2^63 fits in 64 bits, unlike the 2^64 of the case before, so this one is
                      // refused for its size and not for an impossible shift.
                      b.clusters_per_record = 0xC1;
                      b.mft_lcn = -1;
                    }),
                    "invalid MFT record size"},
        RefusalCase{"negative_lcn", with([](BootSector& b) { b.mft_lcn = INT64_MIN; }),
                    "invalid MFT LCN"},
        RefusalCase{"offset_overflows", with([](BootSector& b) {
                      b.sectors_per_cluster = 8;  // 4096-byte clusters
                      // 2^52 * 4096 = 2^64, one more than a 64-bit offset can hold.
                      b.mft_lcn = int64_t{1} << 52;
                    }),
                    "invalid MFT LCN"}),
    [](const auto& info) { return std::string(info.param.what); });

// The counterpart of offset_overflows, one cluster lower: (2^52 - 1) * 4096 = 2^64 - 4096 still
// fits.
TEST(BootSectorTest, LargestOffsetThatFitsIsKept) {
  BootSector boot;
  boot.sectors_per_cluster = 8;
  boot.mft_lcn = (int64_t{1} << 52) - 1;
  auto geometry = parse_boot_sector(boot.bytes());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->mft_offset, ((uint64_t{1} << 52) - 1) * 4096);
}

TEST(ReadBootGeometryTest, ReadsTheFirst512BytesOnly) {
  // Much larger than the boot sector, so the data's end cannot be what stops the reader at 512.
  VolumeImage image(1 << 16);
  image.put(0, BootSector{}.bytes());
  MemoryDeviceLog log;
  VolumeReader reader = image.reader(&log);
  auto geometry = read_boot_geometry(reader);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->record_size, 1024u);
  EXPECT_EQ(log.seeks, 1);  // one window, filled from the start of the volume
  ASSERT_FALSE(log.read_offsets.empty());
  EXPECT_EQ(log.read_offsets[0], 0u);
  EXPECT_EQ(reader.position(), 512u);
}

TEST(ReadBootGeometryTest, ShortVolumeFailsToFill) {
  VolumeImage image(0);
  auto sector = BootSector{}.bytes();
  // One byte short of a full sector. All the fields are present, yet the read must fail rather
  // than parse a partial sector.
  image.put(0, std::span(sector).first(511));
  VolumeReader reader = image.reader();
  auto geometry = read_boot_geometry(reader);
  ASSERT_FALSE(geometry);
  EXPECT_EQ(geometry.error().kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(geometry.error().message, "failed to fill whole buffer");
}

TEST(ReadBootGeometryTest, DeviceErrorIsPassedOn) {
  // The image holds the whole sector, so running out of data cannot be the cause of the failure;
  // the device's own code 23 must come back unchanged.
  VolumeImage image(4096);
  image.put(0, BootSector{}.bytes());
  MemoryDeviceFaults faults;
  faults.fail_at = 100;
  faults.fail_code = 23;
  VolumeReader reader = image.reader(nullptr, faults);
  auto geometry = read_boot_geometry(reader);
  ASSERT_FALSE(geometry);
  EXPECT_EQ(geometry.error().kind, ErrorKind::Os);
  EXPECT_EQ(geometry.error().os_code, 23);
}

}  // namespace
}  // namespace qm
