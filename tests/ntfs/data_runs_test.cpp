/*
 * Checks two layers of run-list decoding: decode_run_list turns packed runs into extents, and
 * decode_data_runs first has to find the unnamed non-resident $DATA in a file record. The first
 * layer is fed raw bytes; the second gets records from RecordBuilder, some with header fields
 * overwritten afterwards. A broken run just ends the list and keeps the runs before it, whereas a
 * missing $DATA or a bad run-list offset is an error.
 */
#include "ntfs/data_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "support/put_bytes.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::put32;

using test::RecordBuilder;
using Extents = std::vector<MftExtent>;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// An extent is {first cluster, cluster count}, the reverse of the packed bytes, where the length
// comes before the offset.
struct RunListCase {
  const char* what;
  std::vector<uint8_t> area;
  Extents extents;
};

class RunListTest : public testing::TestWithParam<RunListCase> {};

TEST_P(RunListTest, Decodes) { EXPECT_EQ(decode_run_list(GetParam().area), GetParam().extents); }

// The header's low nibble is the number of length bytes, the high nibble that of offset bytes;
// both values are little-endian, the offset signed and relative to the previous run. In
// two_fragments, 0x31 takes 0x40 = 64 clusters at 0x0C0000 = 786432, then 0x22 takes 0x0120 = 288
// clusters and 0xFF00 = -256, giving 786176. Without offset bytes the previous LCN is repeated.
// Sums stop at the int64_t limits, as signed overflow would be undefined. In
// nine_byte_length_folds the ninth byte lands on the lowest bits again, so 1 and 2 give 3.
INSTANTIATE_TEST_SUITE_P(
    DataRuns, RunListTest,
    testing::Values(
        RunListCase{"two_fragments",
                    {0x31, 0x40, 0x00, 0x00, 0x0C, 0x22, 0x20, 0x01, 0x00, 0xFF, 0x00},
                    {{786432, 64}, {786176, 288}}},
        RunListCase{"empty_area", {}, {}},
        RunListCase{"zero_header_first", {0x00, 0x31, 0x40, 0x00, 0x00, 0x0C}, {}},
        RunListCase{"length_size_0_ends", {0x31, 0x40, 0x00, 0x00, 0x0C, 0x10, 0x05, 0x21, 1, 1, 1},
                    {{786432, 64}}},
        RunListCase{"offset_of_one_negative_byte", {0x11, 0x08, 0x20, 0x11, 0x04, 0xFF, 0x00},
                    {{32, 8}, {31, 4}}},
        RunListCase{"three_byte_negative", {0x31, 0x01, 0x00, 0x00, 0x80, 0x00},
                    {{-(int64_t{1} << 23), 1}}},
        RunListCase{"top_bit_clear_is_positive", {0x21, 0x01, 0x00, 0x7F, 0x00}, {{0x7F00, 1}}},
        RunListCase{"eight_byte_offset_min",
                    {0x31, 0x40, 0x00, 0x00, 0x0C,
                     0x81, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00},
                    {{786432, 64}, {kMin + 786432, 16}}},
        RunListCase{"overrunning_run_dropped", {0x31, 0x40, 0x00, 0x00, 0x0C, 0x32, 0x01, 0x00, 0x05},
                    {{786432, 64}}},
        RunListCase{"ends_at_area_end_without_terminator", {0x11, 0x02, 0x03}, {{3, 2}}},
        RunListCase{"sparse_run_keeps_lcn", {0x31, 0x40, 0x00, 0x00, 0x0C, 0x01, 0x10, 0x00},
                    {{786432, 64}, {786432, 16}}},
        RunListCase{"sparse_first_run_at_0", {0x01, 0x10, 0x00}, {{0, 16}}},
        RunListCase{"zero_length_run_kept", {0x11, 0x00, 0x05, 0x00}, {{5, 0}}},
        RunListCase{"saturates_up",
                    {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x01, 0x00},
                    {{kMax, 1}, {kMax, 1}}},
        RunListCase{"saturates_down",
                    {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x11, 0x01, 0xFF, 0x00},
                    {{kMin, 1}, {kMin, 1}}},
        RunListCase{"nine_byte_length_folds", {0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00},
                    {{0, 3}}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- finding the attribute in record 0 -----------------------------------

const std::vector<uint8_t> kRuns = test::encode_runs({{786432, 64}, {786176, 288}});
const Extents kExtents = {{786432, 64}, {786176, 288}};

TEST(DataRunsTest, FindsTheUnnamedNonResidentData) {
  auto record = RecordBuilder()
                    .standard_information()
                    .file_name(u"$MFT", 5)
                    .non_resident_data(1441792, kRuns)
                    .raw_attribute(0xB0, std::vector<uint8_t>(8, 0))
                    .build();
  auto runs = decode_data_runs(record);
  ASSERT_TRUE(runs) << runs.error().message;
  EXPECT_EQ(runs->extents, kExtents);
  EXPECT_EQ(runs->data_size, 1441792u);
}

TEST(DataRunsTest, SkipsResidentAndNamedDataBeforeIt) {
  auto record = RecordBuilder()
                    .resident_data(64)
                    .non_resident_data(999, test::encode_runs({{5, 5}}), u"$Bad")
                    .non_resident_data(1441792, kRuns)
                    .build();
  // The named decoy would give 999 bytes and the extent {5, 5}, and the resident one has no run
  // list, so a wrong pick shows.
  auto runs = decode_data_runs(record);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->extents, kExtents);
  EXPECT_EQ(runs->data_size, 1441792u);
}


// A record whose only $DATA is written by hand at `at`, `length` bytes long,
// with its run list (a single 0 header) at its offset 0x20 + 8.
std::vector<uint8_t> record_with_data_at(size_t at, uint32_t length) {
  RecordBuilder b;
  // The attribute gets a 16-byte header in front of its value, so a value of this size makes the
  // filler end, and the next attribute start, exactly at `at`.
  b.raw_attribute(0x10, std::vector<uint8_t>(at - b.first_attribute_offset() - 16, 0));
  auto r = b.build();
  std::fill(r.begin() + static_cast<ptrdiff_t>(at), r.end() - 2, 0);  // keep the last slot
  put32(r, at, 0x80);
  put32(r, at + 4, length);
  r[at + 8] = 1;
  // The run list starts at 0x28, inside the 64-byte header, where the zeros filled in above read
  // as the end of the list. The attribute therefore needs no bytes after its header.
  r[at + 0x20] = 0x28;
  r[at + 0x30] = 0x42;
  return r;
}

TEST(DataRunsTest, AttributeNeedsSixtyFourBytesOfRecord) {
  auto fitting = record_with_data_at(1024 - 64 - 8, 64 + 8);
  auto runs = decode_data_runs(fitting);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->data_size, 0x42u);

  // Exactly the header, ending at the record's last byte.
  auto exact = record_with_data_at(1024 - 64, 64);
  auto at_end = decode_data_runs(exact);
  ASSERT_TRUE(at_end);
  EXPECT_EQ(at_end->data_size, 0x42u);

  auto late = record_with_data_at(1024 - 56, 56);
  // Offset 0x30 lies inside the 56 bytes, and the data size at 0x30 to 0x37 fits too, so the
  // refusal comes from the missing room for a 64-byte header and not from a bad run offset.
  late[1024 - 56 + 0x20] = 0x30;
  EXPECT_EQ(decode_data_runs(late).error().message,
            "$MFT unnamed non-resident data attribute not found");
}

struct NotFoundCase {
  const char* what;
  std::function<std::vector<uint8_t>()> record;
};

// $STANDARD_INFORMATION, then the unnamed non-resident $DATA, with the u32
// at `field` of the first attribute's header overwritten by `value`.
std::vector<uint8_t> first_attribute_with(uint64_t field, uint32_t value) {
  RecordBuilder b;
  b.standard_information().non_resident_data(1441792, kRuns);
  auto r = b.build();
  // Field 0 is the type, field 4 the length that leads to the next attribute. An intact $DATA
  // still follows, so these cases show that the search stops at the damage instead of looking past
  // it.
  put32(r, b.attribute_offset(0) + field, value);
  return r;
}

class DataRunsNotFoundTest : public testing::TestWithParam<NotFoundCase> {};

TEST_P(DataRunsNotFoundTest, Fails) {
  auto record = GetParam().record();
  auto runs = decode_data_runs(record);
  ASSERT_FALSE(runs);
  EXPECT_EQ(runs.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(runs.error().message, "$MFT unnamed non-resident data attribute not found");
}

// The offset of the first attribute is the u16 at 0x14, which 21 bytes cannot hold; the last case
// sets it to 65535, far beyond the record.
INSTANTIATE_TEST_SUITE_P(
    DataRuns, DataRunsNotFoundTest,
    testing::Values(
        NotFoundCase{"only_resident_and_named",
                     [] { return RecordBuilder().resident_data(64).non_resident_data(9, {}, u"x").build(); }},
        NotFoundCase{"length_8_first", [] { return first_attribute_with(4, 8); }},
        NotFoundCase{"runs_past_the_record", [] { return first_attribute_with(4, 2000); }},
        NotFoundCase{"end_marker_first", [] { return first_attribute_with(0, 0xFFFFFFFF); }},
        NotFoundCase{"record_of_21_bytes", [] { return std::vector<uint8_t>(21, 0); }},
        NotFoundCase{"first_attribute_past_the_end",
                     [] {
                       auto r = RecordBuilder().non_resident_data(1441792, kRuns).build();
                       r[0x14] = 0xFF, r[0x15] = 0xFF;
                       return r;
                     }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(DataRunsTest, RunListOffsetAtTheAttributeEndGivesNoExtents) {
  RecordBuilder b;
  b.non_resident_data(4096, kRuns);
  auto r = b.build();
  const size_t at = b.attribute_offset(0);
  // One byte is enough here and below because so short a run list keeps the attribute length under
  // 255; a much longer kRuns would need both bytes.
  const uint16_t length = r[at + 4];
  r[at + 0x20] = static_cast<uint8_t>(length);
  auto runs = decode_data_runs(r);
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->extents.empty());
  EXPECT_EQ(runs->data_size, 4096u);

  // An offset equal to the length leaves an empty area, which is valid; one more points outside
  // the attribute and has an error message of its own.
  r[at + 0x20] = static_cast<uint8_t>(length + 1);
  auto refused = decode_data_runs(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(refused.error().message, "invalid $MFT data run offset");
}

}  // namespace
}  // namespace qm
