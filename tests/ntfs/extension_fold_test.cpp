/*
 * Checks how fold_extension_records moves names and sizes found in extension records onto the base
 * record they refer to. Each table case stores decoded records in a FileTable, folds once,
 * compares the listed entries and then sweeps the stored part for rules that must hold after a
 * fold. A separate test follows the reparse mark, which the case rows do not carry. The fold
 * changes the table in place, so the stores have to come before it and the checks after it.
 */
#include "ntfs/extension_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_builder.h"

namespace qm {
namespace {

using test::kDos;
using test::kWin32;

// ---- the fold ------------------------------------------------------------

struct Stored {
  uint64_t record;
  std::string name;
  uint64_t parent;
  // 0 marks a record that is a base itself; another value names the base, even one that was never
  // stored.
  uint64_t base;
  uint64_t size;
  uint8_t name_namespace = kWin32;
};

// The state wanted after the fold, for chosen records only. Name and parent are compared even
// where present is false: a folded extension loses its presence and size but keeps both, as record
// 13 keeps "movie.mkv" and parent 40.
struct Expected {
  uint64_t record;
  bool present;
  uint64_t size;
  std::string name;
  uint64_t parent;
};

struct FoldCase {
  const char* what;
  // Records at or past this number lie outside the table: with 64, record 63 can be stored, while
  // a base of 64 leads nowhere.
  uint64_t record_count;
  std::vector<Stored> stored;
  std::vector<Expected> expected;
  std::vector<uint64_t> mft_extensions = {};
};

class FoldTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, FoldsExtensionRecordsIntoTheirBase) {
  const FoldCase& c = GetParam();
  FileTable table(c.record_count);
  for (const Stored& s : c.stored) {
    // A fresh value for each record, so that nothing carries over from the one before; fields not
    // set here keep their defaults.
    DecodedRecord d;
    d.name = s.name;
    d.parent = s.parent;
    d.base_record = s.base;
    d.file_size = s.size;
    d.name_namespace = s.name_namespace;
    table.store(s.record, d);
  }
  // Runs once after all the stores, since a row may name a base that is stored later, as record 20
  // names 30.
  fold_extension_records(table, c.mft_extensions);
  for (const Expected& e : c.expected) {
    const FileTableEntry& entry = table.at(e.record);
    EXPECT_EQ(entry.present, e.present) << e.record;
    EXPECT_EQ(entry.file_size, e.size) << e.record;
    EXPECT_EQ(table.name(e.record), e.name) << e.record;
    EXPECT_EQ(entry.parent, e.parent) << e.record;
  }
  // The sweep also reaches stored records that the case does not list.
  for (uint64_t r = 0; r < table.stored_count(); ++r) {
    const FileTableEntry& entry = table.at(r);
    // Absent entries are exempt: a dropped one may still have kNoParent as its parent.
    if (!entry.present) continue;
    // A present record that names a base must hold no size of its own, which is why "b" with size
    // 0 may stay present beside its base.
    EXPECT_FALSE(entry.base_record != 0 && entry.file_size != 0) << r;
    EXPECT_NE(entry.parent, kNoParent) << r;
  }
}

// This parent, not an empty name, is what makes a record nameless: a record with name "" and
// parent 9 keeps its own name.
constexpr uint64_t kNone = kNoParent;

// A base ends with the largest size, not the sum: 1, 300 and 200 give 300. Sizes move one step,
// from the values before the fold: with 20 naming 30 (700), 30 naming 40 (100) and 40 itself at
// 10, record 40 ends at 100 and the 700 is lost. Only a nameless base takes a name, by namespace
// first and then by lowest record number.
INSTANTIATE_TEST_SUITE_P(
    FileTable, FoldTest,
    testing::Values(
        // The $MFT's own extension records name record 0 as their base, which
        // reads as a base record's 0; the map knows them from record 0's
        // attribute list. Record 0 takes the name one of them holds.
        FoldCase{"mft_extension_gives_record_0_its_name", 64,
                 {{0, "", kNone, 0, 12363776}, {16, "$MFT", 5, 0, 0}, {20, "a", 5, 0, 10}},
                 {{0, true, 12363776, "$MFT", 5},
                  {16, false, 0, "$MFT", 5},
                  {20, true, 10, "a", 5}},
                 {14, 16}},
        FoldCase{"mft_extension_unknown_reads_as_a_base", 64,
                 {{0, "", kNone, 0, 12363776}, {16, "$MFT", 5, 0, 0}},
                 {{0, false, 12363776, "", kNone}, {16, true, 0, "$MFT", 5}}},
        FoldCase{"extension_size_grows_base", 64,
                 {{12, "big.iso", 5, 0, 4096}, {13, "", kNone, 12, 1000000}},
                 {{12, true, 1000000, "big.iso", 5}, {13, false, 0, "", kNone}}},
        FoldCase{"larger_base_size_kept", 64,
                 {{12, "big.iso", 5, 0, 9000}, {13, "", kNone, 12, 100}},
                 {{12, true, 9000, "big.iso", 5}}},
        FoldCase{"largest_of_several", 64,
                 {{12, "big.iso", 5, 0, 1}, {13, "", kNone, 12, 300}, {14, "", kNone, 12, 200}},
                 {{12, true, 300, "big.iso", 5}, {14, false, 0, "", kNone}}},
        FoldCase{"deleted_base_loses_the_size", 64,
                 {{13, "", kNone, 12, 1000000}},
                 {{12, false, 0, "", 0}, {13, false, 0, "", kNone}}},
        FoldCase{"self_base", 64,
                 {{13, "self", 7, 13, 1000000}},
                 {{13, false, 0, "self", 7}}},
        FoldCase{"base_past_the_count", 64,
                 {{13, "", kNone, 64, 1000000}, {63, "x", 5, 0, 1}},
                 {{13, false, 0, "", kNone}, {63, true, 1, "x", 5}}},
        FoldCase{"sizes_are_collected_before_applied", 64,
                 {{20, "", kNone, 30, 700}, {30, "mid", 5, 40, 100}, {40, "end", 5, 0, 10}},
                 {{30, false, 0, "mid", 5}, {40, true, 100, "end", 5}}},
        FoldCase{"extension_never_grows_another_extension", 64,
                 {{12, "a", 5, 0, 10}, {13, "b", 8, 12, 0}, {14, "", kNone, 13, 5000}},
                 {{12, true, 10, "a", 5}, {13, true, 0, "b", 8}, {14, false, 0, "", kNone}}},
        FoldCase{"named_extension_without_size_stays", 64,
                 {{12, "a", 5, 0, 10}, {13, "b", 8, 12, 0}},
                 {{12, true, 10, "a", 5}, {13, true, 0, "b", 8}}},
        FoldCase{"nameless_base_takes_extension_name_and_size", 64,
                 {{12, "", kNone, 0, 0}, {13, "movie.mkv", 40, 12, 5000000000}},
                 {{12, true, 5000000000, "movie.mkv", 40}, {13, false, 0, "movie.mkv", 40}}},
        FoldCase{"best_extension_name_by_priority", 64,
                 {{12, "", kNone, 0, 0},
                  {13, "MOVIE~1.MKV", 40, 12, 0, kDos},
                  {14, "movie.mkv", 41, 12, 0, kWin32}},
                 {{12, true, 0, "movie.mkv", 41}}},
        FoldCase{"extension_name_tie_goes_to_lowest_record", 64,
                 {{12, "", kNone, 0, 0}, {13, "first", 40, 12, 0}, {14, "second", 41, 12, 0}},
                 {{12, true, 0, "first", 40}}},
        FoldCase{"own_name_is_kept", 64,
                 {{12, "own", 5, 0, 0}, {13, "other", 40, 12, 0}},
                 {{12, true, 0, "own", 5}}},
        FoldCase{"own_empty_name_is_kept", 64,
                 {{12, "", 9, 0, 0}, {13, "other", 40, 12, 0}},
                 {{12, true, 0, "", 9}}},
        FoldCase{"nameless_base_without_names_is_dropped", 64,
                 {{12, "", kNone, 0, 0}, {13, "", kNone, 12, 800}},
                 {{12, false, 800, "", kNone}, {13, false, 0, "", kNone}}},
        FoldCase{"root_kept_and_marked", 64,
                 {{5, "", 5, 0, 0}},
                 {{5, true, 0, "", 5}}},
        FoldCase{"fresh_root_marked", 6, {}, {{5, true, 0, "", 5}}}),
    [](const auto& info) { return std::string(info.param.what); });

// The mark has to travel with the name: the base is stored without setting it, and record 13 is
// the one that sets it.
TEST(ExtensionFoldTest, NamelessBaseTakesTheReparseMarkOfItsChosenName) {
  FileTable table(64);
  DecodedRecord base;
  base.parent = kNoParent;
  table.store(12, base);
  DecodedRecord extension;
  extension.name = "link";
  extension.parent = 5;
  extension.base_record = 12;
  extension.name_namespace = kWin32;
  extension.is_reparse = true;
  table.store(13, extension);
  fold_extension_records(table);
  EXPECT_TRUE(table.at(12).present);
  EXPECT_EQ(table.name(12), "link");
  EXPECT_TRUE(table.at(12).is_reparse);
}

}  // namespace
}  // namespace qm
