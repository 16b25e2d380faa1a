/*
 * Checks how the last two bytes of the protected blocks in a file record are restored from its
 * update sequence array. raw_record builds the input and gives the array entries distinct values,
 * so that a slot filled from the wrong entry shows up. apply_fixup then runs with a given stride:
 * on good input the whole record is compared with a prepared copy, on bad input nothing may
 * change. fixup_stride, which picks the stride from the record and the sector size, is tested
 * alone and then together with apply_fixup.
 */
#include "ntfs/fixup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qm {
namespace {

// A raw record of `length` bytes whose update sequence array sits at
// `offset` with `count` entries: the number 0x0101 followed by entries
// 0xA1B1, 0xA2B2, ...; every other byte is 0xEE.
std::vector<uint8_t> raw_record(size_t length, uint16_t offset, uint16_t count) {
  // At least 8 bytes are allocated so that the header writes below stay in bounds; a shorter
  // request is cut down afterwards, as for the 7-byte error case.
  std::vector<uint8_t> r(std::max<size_t>(length, 8), 0xEE);
  r[4] = static_cast<uint8_t>(offset);
  r[5] = static_cast<uint8_t>(offset >> 8);
  r[6] = static_cast<uint8_t>(count);
  r[7] = static_cast<uint8_t>(count >> 8);
  if (length < 8) {
    r.resize(length);
    return r;
  }
  // Stops at the record's end, so the header may claim an array that does not fit: with length
  // 1024, offset 1020 and count 3, entries 0 and 1 are written and entry 2, at 1024, is not.
  for (uint16_t k = 0; k < count && offset + 2u * k + 1 < length; ++k) {
    r[offset + 2 * k] = k == 0 ? 0x01 : static_cast<uint8_t>(0xA0 + k);
    r[offset + 2 * k + 1] = k == 0 ? 0x01 : static_cast<uint8_t>(0xB0 + k);
  }
  return r;
}

// The count includes the leading number, so count 3 covers two sector ends. A stride s puts them
// at s - 2, 2s - 2 and so on; entries whose slot would lie past the record go unused, which is why
// count 5 in 1024 bytes still rewrites just 510 and 1022.
struct FixupCase {
  const char* what;
  size_t length;
  uint16_t count;
  uint32_t stride;
  std::vector<size_t> rewritten;  // offsets of the sector ends that get entries 1, 2, ...
};

class FixupTest : public testing::TestWithParam<FixupCase> {};

TEST_P(FixupTest, RewritesExactlyTheCoveredSectorEnds) {
  const FixupCase& c = GetParam();
  auto record = raw_record(c.length, 0x30, c.count);
  // Comparing whole records also catches a write to a byte that should have stayed as it was.
  std::vector<uint8_t> expected = record;
  for (size_t k = 0; k < c.rewritten.size(); ++k) {
    expected[c.rewritten[k]] = static_cast<uint8_t>(0xA1 + k);
    expected[c.rewritten[k] + 1] = static_cast<uint8_t>(0xB1 + k);
  }
  ASSERT_TRUE(apply_fixup(record, c.stride));
  EXPECT_EQ(record, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixup, FixupTest,
    testing::Values(FixupCase{"count_1_changes_nothing", 1024, 1, 512, {}},
                    FixupCase{"count_1_with_stride_1", 1024, 1, 1, {}},
                    FixupCase{"count_3_two_sectors", 1024, 3, 512, {510, 1022}},
                    FixupCase{"count_5_still_two_sectors", 1024, 5, 512, {510, 1022}},
                    FixupCase{"count_2_first_sector_only", 1024, 2, 512, {510}},
                    FixupCase{"stride_2_writes_from_the_start", 64, 3, 2, {0, 2}},
                    FixupCase{"stride_of_the_sector_not_the_array", 4096, 9, 4096, {4094}}),
    [](const auto& info) { return std::string(info.param.what); });

struct FixupErrorCase {
  const char* what;
  size_t length;
  uint16_t offset;
  uint16_t count;
  uint32_t stride;
  const char* message;
};

class FixupErrorTest : public testing::TestWithParam<FixupErrorCase> {};

TEST_P(FixupErrorTest, FailsBeforeWritingAnything) {
  const FixupErrorCase& c = GetParam();
  auto record = raw_record(c.length, c.offset, c.count);
  // Shows that the checks come before the first write, so a failure leaves no half-restored
  // record.
  const auto before = record;
  auto result = apply_fixup(record, c.stride);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(result.error().message, c.message);
  EXPECT_EQ(record, before);
}

// The array has to end inside the record: 58 + 2 * 4 = 66 is past 64 and is refused. Strides 0 and
// 1 cannot hold a two-byte slot and are refused once there is an entry to apply; with count 1,
// stride 1 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Fixup, FixupErrorTest,
    testing::Values(
        FixupErrorCase{"shorter_than_8", 7, 0, 1, 512, "invalid file record"},
        FixupErrorCase{"count_0", 1024, 0x30, 0, 512, "invalid update sequence array"},
        FixupErrorCase{"array_past_the_end", 1024, 1020, 3, 512, "invalid update sequence array"},
        FixupErrorCase{"array_one_byte_past", 64, 58, 4, 2, "invalid update sequence array"},
        FixupErrorCase{"stride_1", 1024, 0x30, 3, 1, "invalid update sequence array"},
        FixupErrorCase{"stride_0", 1024, 0x30, 2, 0, "invalid update sequence array"}),
    [](const auto& info) { return std::string(info.param.what); });

// 58 + 2 * 3 = 64 is the record's length, so the limit itself is allowed.
TEST(FixupTest, ArrayEndingExactlyAtTheRecordEndIsAccepted) {
  auto record = raw_record(64, 58, 3);
  ASSERT_TRUE(apply_fixup(record, 32));
  EXPECT_EQ(record[30], 0xA1);
  EXPECT_EQ(record[62], 0xA2);  // slot 62-63 is the array's last entry itself
  EXPECT_EQ(record[63], 0xB2);
}

struct StrideCase {
  const char* what;
  size_t length;
  uint16_t count;
  uint32_t bytes_per_sector;
  uint32_t stride;
};

class FixupStrideTest : public testing::TestWithParam<StrideCase> {};

// A sector above 512 gives way to 512 when the entries after the number cover the record in
// 512-byte steps: (9 - 1) * 512 = 4096. With count 2 they do not, so 4096 stays. Sectors below 512
// are kept even when the count would fit, as with sector 1 and count 3.
TEST_P(FixupStrideTest, ChoosesTheProtectedBlock) {
  const StrideCase& c = GetParam();
  EXPECT_EQ(fixup_stride(raw_record(c.length, 0x30, c.count), c.bytes_per_sector), c.stride);
}

INSTANTIATE_TEST_SUITE_P(
    Fixup, FixupStrideTest,
    testing::Values(StrideCase{"sector_512", 1024, 3, 512, 512},
                    StrideCase{"sector_4096_array_per_512", 4096, 9, 4096, 512},
                    StrideCase{"sector_4096_array_per_sector", 4096, 2, 4096, 4096},
                    StrideCase{"sector_1024_array_per_512", 1024, 3, 1024, 512},
                    StrideCase{"sector_4096_count_0", 4096, 0, 4096, 4096},
                    StrideCase{"small_sector_kept", 1024, 5, 256, 256},
                    StrideCase{"sector_1_kept", 1024, 3, 1, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FixupTest, FourKibibyteSectorRecordIsRestoredEvery512Bytes) {
  auto record = raw_record(4096, 0x30, 9);
  // A stride of 4096 would restore only bytes 4094 and 4095; the eight entries need the 512 that
  // fixup_stride derives from the count.
  ASSERT_TRUE(apply_fixup(record, fixup_stride(record, 4096)));
  for (size_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(record[k * 512 - 2], 0xA0 + k) << k;
    EXPECT_EQ(record[k * 512 - 1], 0xB0 + k) << k;
  }
}

}  // namespace
}  // namespace qm
