/*
 * Tests the decoding of a single $MFT record from bytes in memory, with no volume behind them.
 * RecordBuilder lays out a record, a test may then patch bytes at offsets the builder reports, and
 * decode() hands the result to decode_record. The parameterized suites each cover one question:
 * which records are refused, which name is chosen, which size is taken, how far a damaged record
 * is read, and when a record counts as a reparse point. Later tests call decode_record and
 * decode_record_facts directly, because there the reused output or the split into facts and name
 * is what matters.
 */
#include "ntfs/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/record_builder.h"

namespace qm {
namespace {

using test::kDos;
using test::kPosix;
using test::kWin32;
using test::kWin32AndDos;
using test::RecordBuilder;

// Takes the bytes by value, so each call decodes its own copy and the caller's record stays as it
// was built. The default number 40 is an ordinary record; tests of the root pass kRootRecord,
// because the number alone changes what is expected of the parent.
std::optional<DecodedRecord> decode(std::vector<uint8_t> bytes, uint64_t number = 40,
                                    uint32_t bytes_per_sector = 512) {
  return decode_record(bytes, number, bytes_per_sector);
}

// ---- acceptance ----------------------------------------------------------

struct RejectCase {
  const char* what;
  // A function and not a ready vector, so that a case can build a good record and then spoil it,
  // and so that the work is done when the test runs.
  std::function<std::vector<uint8_t>()> bytes;
};

class RecordRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RecordRejectTest, YieldsNothing) { EXPECT_FALSE(decode(GetParam().bytes())); }

// A record with nothing wrong in it. Cases that start from it change one thing, which is then the
// reason for the refusal.
std::vector<uint8_t> named_file() { return RecordBuilder().file_name(u"a.txt").build(); }

INSTANTIATE_TEST_SUITE_P(
    Record, RecordRejectTest,
    testing::Values(
        RejectCase{"zero_slot", [] { return std::vector<uint8_t>(1024, 0); }},
        RejectCase{"baad_signature",
                   [] {
                     auto r = named_file();
                     r[0] = 'B', r[1] = 'A', r[2] = 'A', r[3] = 'D';
                     return r;
                   }},
        RejectCase{"not_in_use", [] { return RecordBuilder().in_use(false).file_name(u"a").build(); }},
        RejectCase{"array_past_the_end",
                   [] {
                     auto r = named_file();
                     // Bytes 4 and 5 hold the offset of the update sequence array, little-endian,
                     // so this is 0x03FE = 1022. The array has three 2-byte entries: the number
                     // itself and one saved pair for each of the two 512-byte blocks.
                     r[4] = 0xFE, r[5] = 0x03;  // 1022 + 2 * 3 > 1024
                     return r;
                   }},
        RejectCase{"shorter_than_64",
                   [] {
                     auto r = named_file();
                     r.resize(63);
                     return r;
                   }},
        RejectCase{"extension_without_name_or_size",
                   [] { return RecordBuilder().base_record(7).resident_data(0).build(); }},
        RejectCase{"extension_without_attributes",
                   [] {
                     auto r = RecordBuilder().base_record(7).build();
                     // 0x03F8 is 1016, which leaves 8 bytes where the common attribute header
                     // needs 16, so no name or size can be found. The root survives the same cut,
                     // see RootWithoutRoomForAttributesIsStillKept.
                     r[20] = 0xF8, r[21] = 0x03;  // first attribute 8 bytes before the end
                     return r;
                   }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RecordTest, DecodesTheBasicFacts) {
  auto d = decode(RecordBuilder()
                      .standard_information()
                      .file_name(u"report.pdf", 1234)
                      .non_resident_data(524288000)
                      .build());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "report.pdf");
  EXPECT_EQ(d->parent, 1234u);  // the sequence number in the top 16 bits is dropped
  EXPECT_EQ(d->base_record, 0u);
  EXPECT_EQ(d->file_size, 524288000u);
  EXPECT_FALSE(d->is_directory);
  EXPECT_FALSE(d->is_reparse);
  // No namespace was passed to file_name above, so this also fixes the builder's default, on which
  // other cases here rely.
  EXPECT_EQ(d->name_namespace, kWin32);
}

// Places an unnamed non-resident $DATA so that the two top bytes of its data
// size lie in the first protected slot (bytes 510-511).
RecordBuilder& data_size_over_first_slot(RecordBuilder& b, uint64_t size) {
  // A non-resident attribute keeps its data size in the 8 bytes at offset 48. Starting it at 456
  // puts the size at 504-511, and its two top bytes at 510-511.
  const size_t data_at = 510 + 2 - 8 - 48;
  // The filler has a 16-byte header besides its value, hence the extra 16. The attributes already
  // in the builder must end at or before 440, or the unsigned subtraction wraps round to a huge
  // size.
  b.raw_attribute(0x40, std::vector<uint8_t>(data_at - b.next_attribute_offset() - 16, 0));
  return b.non_resident_data(size);
}

TEST(RecordTest, SectorEndsAreRestoredEvenWhenTheirNumberIsStale) {
  RecordBuilder b;
  b.file_name(u"x");
  data_size_over_first_slot(b, 0x1122334455667788);
  auto r = b.build();
  ASSERT_EQ(r[510], 0x01);  // the update sequence number stands in the slot
  // The true bytes here are 0x22 and 0x11, and only the update sequence array still has them. If
  // the decoder left the slot alone on a mismatch, the size would come out as 0x6677334455667788.
  r[510] = 0x77, r[511] = 0x66;  // a torn write: not the number at the array's start
  auto d = decode(r);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->file_size, 0x1122334455667788u);
}

TEST(RecordTest, FourKibibyteSectorRecordIsFixedUpPer512Bytes) {
  RecordBuilder b(4096, 512);
  b.file_name(u"big");
  data_size_over_first_slot(b, 0x0102030405060708);
  // The sector size passed is 4096 while the record is protected every 512 bytes. A decoder that
  // went by sectors would restore only the end of the record and leave the update sequence number
  // inside the data size at 504-511.
  auto d = decode(b.build(), 40, 4096);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "big");
  EXPECT_EQ(d->file_size, 0x0102030405060708u);
}

// ---- names ---------------------------------------------------------------

struct NameGiven {
  std::u16string name;
  uint8_t name_namespace;
  // Differs between the names of one case, so the test can tell which $FILE_NAME the parent was
  // taken from.
  uint64_t parent;
};

struct NameCase {
  const char* what;
  // Added to the record in this order, which decides between names of equal rank.
  std::vector<NameGiven> names;
  std::string chosen;
  uint64_t parent;
};

class RecordNameTest : public testing::TestWithParam<NameCase> {};

// Name and parent must come from the same $FILE_NAME; a mix of the two would put the file under a
// directory that does not hold it by that name.
TEST_P(RecordNameTest, ChoosesByNamespaceThenOrder) {
  RecordBuilder b;
  for (const NameGiven& n : GetParam().names) b.file_name(n.name, n.parent, n.name_namespace);
  auto d = decode(b.build());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, GetParam().chosen);
  EXPECT_EQ(d->parent, GetParam().parent);
}

// A later name replaces an earlier one only if it ranks higher. In win32_and_dos_ties_with_win32
// both rank 3, so "both" with parent 40 stays; in posix_beats_dos rank 2 follows rank 1, so
// "posix" with parent 41 takes over. The empty name still supplies its parent 40, unlike a record
// with no $FILE_NAME at all, which gets kNoParent.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordNameTest,
    testing::Values(
        NameCase{"win32_then_dos", {{u"Long name.txt", kWin32, 30}, {u"LONGNA~1.TXT", kDos, 31}},
                 "Long name.txt", 30},
        NameCase{"dos_then_win32", {{u"LONGNA~1.TXT", kDos, 31}, {u"Long name.txt", kWin32, 30}},
                 "Long name.txt", 30},
        NameCase{"only_dos", {{u"SHORT.TXT", kDos, 31}}, "SHORT.TXT", 31},
        NameCase{"two_posix_first_wins", {{u"one", kPosix, 40}, {u"two", kPosix, 41}}, "one", 40},
        NameCase{"posix_beats_dos", {{u"DOS", kDos, 40}, {u"posix", kPosix, 41}}, "posix", 41},
        NameCase{"win32_beats_posix", {{u"posix", kPosix, 40}, {u"win", kWin32, 41}}, "win", 41},
        NameCase{"win32_and_dos_ties_with_win32",
                 {{u"both", kWin32AndDos, 40}, {u"win", kWin32, 41}}, "both", 40},
        NameCase{"undefined_namespace_ranks_as_dos", {{u"odd", 9, 40}, {u"DOS", kDos, 41}}, "odd",
                 40},
        NameCase{"empty_name", {{u"", kWin32, 40}}, "", 40},
        NameCase{"non_ascii", {{u"Grüße 日本", kWin32, 40}}, "Grüße 日本", 40}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RecordTest, LoneSurrogateBecomesReplacementCharacter) {
  auto d = decode(RecordBuilder().file_name_units({'a', 0xDC00, 'b', 0xD83D, 0xDE00}).build());
  ASSERT_TRUE(d);
  // 0xDC00 has no high surrogate before it and becomes U+FFFD, bytes EF BF BD; the pair 0xD83D
  // 0xDE00 is U+1F600 and becomes four bytes. The literal is split because "b" is a hex digit and
  // would otherwise be read as part of \xBD.
  EXPECT_EQ(d->name, "a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80");
}

// The higher number wins. The arguments are the raw namespace bytes: 0 POSIX, 1 Win32, 2 DOS, 3
// Win32 and DOS in one. Any value above 3 tested here ranks with DOS, so an odd name is used when
// nothing better exists.
TEST(RecordTest, NamePriorityTable) {
  EXPECT_EQ(name_priority(0), 2);
  EXPECT_EQ(name_priority(1), 3);
  EXPECT_EQ(name_priority(2), 1);
  EXPECT_EQ(name_priority(3), 3);
  EXPECT_EQ(name_priority(4), 1);
  EXPECT_EQ(name_priority(255), 1);
}

TEST(RecordTest, FileNameWhoseNameRunsPastItsValueIsIgnored) {
  RecordBuilder b;
  b.file_name(u"broken").file_name(u"SHORT", 9, kDos);
  auto r = b.build();
  // The value of a resident attribute from the builder starts 24 bytes in. Within it, byte 64
  // counts the name's UTF-16 units and the name itself starts at 66.
  const size_t value = b.attribute_offset(0) + 24;
  // "broken" takes 12 bytes, so the value is only 78 long. The attribute has to drop out of the
  // choice altogether: as a Win32 name it would otherwise beat the DOS name that is expected.
  r[value + 64] = 200;  // 66 + 400 > value length
  auto d = decode(r);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "SHORT");
}

TEST(RecordTest, NonResidentFileNameIsIgnored) {
  RecordBuilder b;
  b.file_name(u"ignored");
  auto r = b.build();
  // Byte 8 of an attribute header is the non-resident flag. With it set, the fields that would
  // locate a resident value mean something else, so the name must not be read through them.
  r[b.attribute_offset(0) + 8] = 1;
  auto d = decode(r);
  ASSERT_TRUE(d);  // a base record, kept without a name
  EXPECT_EQ(d->name, "");
  EXPECT_EQ(d->parent, kNoParent);
}

// The first record leaves a name, a parent and a size in the output and the second has none of
// these, so a field that is not reset shows up as a leftover. The second is decoded as record 5,
// the root, which is why its parent is 5 and not kNoParent.
TEST(RecordTest, ReusedOutputHoldsOnlyTheLatestRecord) {
  DecodedRecord out;
  auto first = RecordBuilder().file_name(u"a rather long first name.txt").non_resident_data(99).build();
  auto second = RecordBuilder().directory(true).build();
  ASSERT_TRUE(decode_record(first, 40, 512, out));
  ASSERT_TRUE(decode_record(second, 5, 512, out));
  EXPECT_EQ(out.name, "");
  EXPECT_EQ(out.parent, 5u);
  EXPECT_EQ(out.file_size, 0u);
  EXPECT_TRUE(out.is_directory);
}

// ---- data size -----------------------------------------------------------

struct DataCase {
  const char* what;
  // Adds attributes after the $FILE_NAME that the test has already put in.
  std::function<void(RecordBuilder&)> attributes;
  uint64_t file_size;
};

class RecordDataTest : public testing::TestWithParam<DataCase> {};

TEST_P(RecordDataTest, TakesTheUnnamedStreamSize) {
  RecordBuilder b;
  b.file_name(u"f");
  GetParam().attributes(b);
  auto d = decode(b.build());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->file_size, GetParam().file_size);
}

INSTANTIATE_TEST_SUITE_P(
    Record, RecordDataTest,
    testing::Values(
        DataCase{"resident", [](RecordBuilder& b) { b.resident_data(300); }, 300},
        DataCase{"non_resident_data_size_not_allocated",
                 [](RecordBuilder& b) { b.non_resident_data(5000); }, 5000},
        DataCase{"named_stream_after", [](RecordBuilder& b) {
                   b.non_resident_data(5000).non_resident_data(9999999, {}, u"Zone.Identifier");
                 }, 5000},
        DataCase{"named_resident_stream_before", [](RecordBuilder& b) {
                   b.resident_data(77, u"ads").resident_data(300);
                 }, 300},
        DataCase{"last_qualifying_wins", [](RecordBuilder& b) {
                   // The later unnamed $DATA replaces the earlier size even with 0, so the result
                   // is neither the largest size nor the first one found.
                   b.non_resident_data(5000).resident_data(0);
                 }, 0},
        DataCase{"none", [](RecordBuilder&) {}, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// The record does carry an unnamed $DATA of 300 bytes; the directory flag alone makes the size 0.
TEST(RecordTest, DirectoryGetsNoDataSize) {
  auto d = decode(RecordBuilder().directory(true).file_name(u"dir").resident_data(300).build());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->is_directory);
  EXPECT_EQ(d->file_size, 0u);
}

// ---- damaged tails -------------------------------------------------------

struct TailCase {
  const char* what;
  // Changes the record in place; broken_at is the offset of its second attribute, which lies
  // between the name and the $DATA.
  std::function<void(std::vector<uint8_t>&, size_t broken_at)> damage;
};

class RecordTailTest : public testing::TestWithParam<TailCase> {};

TEST_P(RecordTailTest, KeepsWhatCameBeforeTheDamage) {
  RecordBuilder b;
  // The size 123 serves as a tripwire: it would appear in the result if the walk got past the
  // damaged attribute by any means.
  b.file_name(u"kept", 77).raw_attribute(0x50, std::vector<uint8_t>(16, 0)).non_resident_data(123);
  auto r = b.build();
  GetParam().damage(r, b.attribute_offset(1));
  auto d = decode(r);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "kept");
  EXPECT_EQ(d->parent, 77u);
  EXPECT_EQ(d->file_size, 0u);  // the $DATA after the damage is never reached
}

// Overwrites the attribute's length, four little-endian bytes at offset 4 of its header. 4096, for
// example, is stored as 00 10 00 00.
void put_length(std::vector<uint8_t>& r, size_t at, uint32_t length) {
  for (int i = 0; i < 4; ++i) r[at + 4 + i] = static_cast<uint8_t>(length >> (8 * i));
}

// A length of 0 would keep the walk on the same attribute for ever, 8 is less than the 16-byte
// header, and 4096 leads out of the 1024-byte record. The end marker is the regular way to stop;
// the $DATA still lying behind it must not count.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordTailTest,
    testing::Values(
        TailCase{"length_0", [](auto& r, size_t at) { put_length(r, at, 0); }},
        TailCase{"length_8", [](auto& r, size_t at) { put_length(r, at, 8); }},
        TailCase{"past_the_end", [](auto& r, size_t at) { put_length(r, at, 4096); }},
        TailCase{"end_marker", [](auto& r, size_t at) { r[at] = r[at + 1] = r[at + 2] = r[at + 3] = 0xFF; }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- attributes that end at the record's last byte -------------------------

// A record named "f" whose attributes end with `last`, written by hand so that
// its last byte is the record's: the builder lays attributes on 8-byte bounds
// only. The filler before it takes up the rest, and the record has no
// protected blocks, so every byte is as written.
std::vector<uint8_t> record_ending_with(const std::vector<uint8_t>& last) {
  RecordBuilder b(1024, 0);
  b.file_name(u"f");
  const size_t filler = b.next_attribute_offset();
  b.raw_attribute(0x40, {});
  auto r = b.build();
  const size_t at = r.size() - last.size();
  // Clears the placeholder filler and whatever the builder wrote after it. Without an end marker,
  // the walk has to stop because the record is used up.
  std::fill(r.begin() + static_cast<ptrdiff_t>(filler), r.end(), 0);
  r[filler] = 0x40;
  // Stretches the filler up to the start of `last`. For a 20-byte attribute that start is 1024 -
  // 20 = 1004, which is not a multiple of 8.
  put_length(r, filler, static_cast<uint32_t>(at - filler));
  std::copy(last.begin(), last.end(), r.begin() + static_cast<ptrdiff_t>(at));
  return r;
}

struct EndCase {
  const char* what;
  std::function<std::vector<uint8_t>()> bytes;
  std::string name;
  uint64_t file_size;
  bool is_reparse;
};

class RecordEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(RecordEndTest, AttributeEndingThereIsRead) {
  const EndCase& c = GetParam();
  auto d = decode(c.bytes());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, c.name);
  EXPECT_EQ(d->file_size, c.file_size);
  EXPECT_EQ(d->is_reparse, c.is_reparse);
}

INSTANTIATE_TEST_SUITE_P(
    Record, RecordEndTest,
    testing::Values(
        // A resident $DATA of its 20-byte header alone, value length 777.
        EndCase{"resident_data_header",
                [] {
                  // The value length at offset 16 is 0x0309 = 777. So many bytes cannot follow in
                  // the record, so the size must come from the header, and a bounds check that
                  // asks for more than these 20 bytes would lose it.
                  return record_ending_with(
                      {0x80, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x03, 0, 0});
                },
                "f", 777, false},
        // A $REPARSE_POINT of the 16-byte common header alone.
        EndCase{"reparse_point_header",
                [] {
                  // The type 0xC0 and a length of 16 are all there is. The presence of the
                  // attribute marks the reparse point, without a look at its value.
                  return record_ending_with({0xC0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                },
                "f", 0, true},
        // A $FILE_NAME of 96 bytes whose last unit is the record's last two
        // bytes (under the second slot of the update sequence).
        EndCase{"name",
                [] {
                  RecordBuilder b;
                  // 96 is the 24-byte header, the 66 fixed bytes of the value and three 2-byte
                  // units. The filler takes what is left between the first attribute and 1024 - 96
                  // = 928.
                  const size_t filler = 1024 - 96 - b.first_attribute_offset();
                  b.raw_attribute(0x40, std::vector<uint8_t>(filler - 16, 0));
                  b.file_name(u"abc");
                  EXPECT_EQ(b.next_attribute_offset(), 1024u);
                  return b.build();
                },
                "abc", 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- nameless records ----------------------------------------------------

TEST(RecordTest, ExtensionRecordWithDataIsKeptNameless) {
  // The size is what keeps this record: with an empty $DATA the same extension is refused, see
  // extension_without_name_or_size.
  auto d = decode(RecordBuilder().base_record(7).non_resident_data(1000000).build());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "");
  EXPECT_EQ(d->parent, kNoParent);
  EXPECT_EQ(d->base_record, 7u);
  EXPECT_EQ(d->file_size, 1000000u);
}

// A name is enough by itself to keep an extension record, because it may be the one its base
// record lacks.
TEST(RecordTest, ExtensionRecordWithNameAndNoSizeIsKept) {
  auto d = decode(RecordBuilder().base_record(7).file_name(u"link", 12).build());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "link");
  EXPECT_EQ(d->parent, 12u);
  EXPECT_EQ(d->base_record, 7u);
  EXPECT_EQ(d->file_size, 0u);
}

TEST(RecordTest, NamelessRootHasItselfAsParent) {
  auto d = decode(RecordBuilder().directory(true).build(), kRootRecord);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "");
  EXPECT_EQ(d->parent, kRootRecord);
  EXPECT_TRUE(d->is_directory);
}

TEST(RecordTest, RootWithoutRoomForAttributesIsStillKept) {
  // The builder's name "." lies out of reach after the patch below, so the parent can only come
  // from the record number.
  auto r = RecordBuilder().directory(true).file_name(u".").build();
  r[20] = 0xF8, r[21] = 0x03;  // 8 bytes before the end
  auto d = decode(r, kRootRecord);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->parent, kRootRecord);
}

TEST(RecordTest, NamelessBaseRecordIsKeptForTheFold) {
  // Its names may all live in extension records; the table decides later.
  for (uint64_t size : {uint64_t{0}, uint64_t{4096}}) {
    RecordBuilder b;
    // Type 0x20 is $ATTRIBUTE_LIST, the sign that attributes may continue in other records. In the
    // first round there is no size either, and a base record must be kept even so, where an
    // extension would be dropped.
    b.standard_information().raw_attribute(0x20, std::vector<uint8_t>(32, 0));
    if (size) b.non_resident_data(size);
    auto d = decode(b.build(), 41);
    ASSERT_TRUE(d) << size;
    EXPECT_EQ(d->name, "");
    EXPECT_EQ(d->parent, kNoParent);
    EXPECT_EQ(d->base_record, 0u);
    EXPECT_EQ(d->file_size, size);
  }
}

// ---- reparse points ------------------------------------------------------

struct ReparseCase {
  const char* what;
  bool attribute;
  uint32_t win32_flags;
  uint32_t dos_flags;
  bool is_reparse;
};

class RecordReparseTest : public testing::TestWithParam<ReparseCase> {};

TEST_P(RecordReparseTest, ComesFromTheAttributeOrTheChosenName) {
  const ReparseCase& c = GetParam();
  RecordBuilder b;
  // The DOS name comes first but the Win32 name is chosen, so flags picked up from a name before
  // the choice is settled would show as a wrong result.
  b.file_name(u"SHORT~1", 5, kDos, c.dos_flags).file_name(u"shortcut", 5, kWin32, c.win32_flags);
  if (c.attribute) b.reparse_point();
  auto d = decode(b.build());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->is_reparse, c.is_reparse);
}

// 0x400 is the reparse point bit in the flags of a $FILE_NAME, and 0x420 has it beside the archive
// bit 0x20. In the last case only the losing DOS name carries it, so the result is false.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordReparseTest,
    testing::Values(ReparseCase{"attribute_only", true, 0x20, 0x20, true},
                    ReparseCase{"chosen_name_flag_only", false, 0x420, 0, true},
                    ReparseCase{"both", true, 0x400, 0x400, true},
                    ReparseCase{"neither", false, 0x20, 0x20, false},
                    ReparseCase{"flag_on_the_dropped_name_only", false, 0x20, 0x400, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RecordTest, NamelessRecordTakesReparseFromTheAttributeAlone) {
  auto d = decode(RecordBuilder().base_record(9).reparse_point().resident_data(10).build());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->is_reparse);
}

// ---- facts first, name on demand ------------------------------------------

TEST(RecordTest, AttributeListIsReportedWhereverItLies) {
  struct Case {
    const char* what;
    std::function<void(RecordBuilder&)> attributes;
    bool has_attribute_list;
  };
  const Case cases[] = {
      {"none", [](RecordBuilder& b) { b.standard_information().file_name(u"f"); }, false},
      {"before the name",
       [](RecordBuilder& b) {
         b.standard_information().raw_attribute(0x20, std::vector<uint8_t>(32, 0)).file_name(u"f");
       },
       true},
      {"after the data",
       [](RecordBuilder& b) {
         // The list follows both the name and the size, so the walk may not stop once it has those
         // two.
         b.file_name(u"f").non_resident_data(7).raw_attribute(0x20, std::vector<uint8_t>(32, 0));
       },
       true},
  };
  for (const Case& c : cases) {
    RecordBuilder b;
    c.attributes(b);
    auto d = decode(b.build());
    ASSERT_TRUE(d) << c.what;
    EXPECT_EQ(d->has_attribute_list, c.has_attribute_list) << c.what;
  }
  // A reused output forgets the list of the record before.
  DecodedRecord out;
  auto listed = RecordBuilder().raw_attribute(0x20, std::vector<uint8_t>(32, 0)).file_name(u"a").build();
  auto plain = RecordBuilder().file_name(u"b").build();
  ASSERT_TRUE(decode_record(listed, 40, 512, out));
  ASSERT_TRUE(decode_record(plain, 41, 512, out));
  EXPECT_FALSE(out.has_attribute_list);
}

TEST(RecordTest, AllocationIsWhatTheFirstPiecesOfDataStreamsClaim) {
  // Each first piece claims its size rounded up to 4096 bytes, plus 4096.
  const std::pair<const char*, std::function<void(RecordBuilder&)>> cases[] = {
      {"resident data only", [](RecordBuilder& b) { b.resident_data(300); }},
      {"unnamed and named streams",
       [](RecordBuilder& b) {
         // Named streams count here, although they never count towards file_size; the resident one
         // claims no clusters.
         b.non_resident_data(10000).non_resident_data(5000, {}, u"ads").resident_data(9, u"r");
       }},
      {"a later piece claims nothing",
       [](RecordBuilder& b) {
         // The trailing 8 makes this a piece that starts further into the stream and not at its
         // beginning.
         b.non_resident_data(10000).non_resident(0x80, 5000, {}, u"ads", 8);
       }},
      {"an index allocation is no data stream",
       [](RecordBuilder& b) { b.non_resident_data(10000).non_resident(0xA0, 5000, {}, u"$I30"); }},
  };
  // In the order of the cases above, matched by index. A size of 10000 rounds up to 12288 and
  // claims 16384; 5000 rounds up to 8192 and claims 12288.
  const uint64_t expected[] = {0, 16384 + 12288, 16384, 16384};
  for (size_t i = 0; i < std::size(cases); ++i) {
    RecordBuilder b;
    b.file_name(u"f");
    cases[i].second(b);
    auto d = decode(b.build());
    ASSERT_TRUE(d) << cases[i].first;
    EXPECT_EQ(d->allocated, expected[i]) << cases[i].first;
  }
}

TEST(RecordTest, FactsWithoutTheNameThenTheNameGiveTheFullDecoding) {
  // One record with two names and a size beyond 32 bits, one directory, and one extension without
  // a name, for which the name step has nothing to decode.
  const std::vector<std::vector<uint8_t>> records = {
      RecordBuilder().file_name(u"MOVIE~1.MKV", 30, kDos).file_name(u"Grüße 😀.mkv", 31, kWin32)
          .non_resident_data(7000000000).build(),
      RecordBuilder().directory(true).file_name(u"Data", 5).build(),
      RecordBuilder().base_record(20).non_resident_data(5000).build(),
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const std::optional<DecodedRecord> full = decode(records[i]);
    ASSERT_TRUE(full) << i;
    // decode_record_facts works on this buffer and `where` points into it, so the same buffer,
    // unchanged in between, has to go to decode_name.
    std::vector<uint8_t> copy = records[i];
    DecodedRecord facts;
    // Shows that the facts step clears an old name even though it does not decode the new one.
    facts.name = "stale";
    NameLocation where;
    ASSERT_TRUE(decode_record_facts(copy, 40, 512, facts, where)) << i;
    EXPECT_EQ(facts.name, "") << i;
    EXPECT_EQ(where.units == 0, full->name.empty()) << i;
    EXPECT_EQ(facts.parent, full->parent) << i;
    EXPECT_EQ(facts.base_record, full->base_record) << i;
    EXPECT_EQ(facts.file_size, full->file_size) << i;
    EXPECT_EQ(facts.is_directory, full->is_directory) << i;
    EXPECT_EQ(facts.name_namespace, full->name_namespace) << i;
    decode_name(copy, where, facts.name);
    EXPECT_EQ(facts.name, full->name) << i;
  }
  // The loop only shows that both ways agree; this compares with a literal, so that a mistake
  // common to both is noticed.
  EXPECT_EQ(decode(records[0])->name, "Grüße 😀.mkv");
}

}  // namespace
}  // namespace qm
