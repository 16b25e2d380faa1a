/*
 * Checks how a file table becomes the ranked list of large files. gather_candidates picks records
 * by size and orders them, then select_files walks that order, builds paths, applies the drop
 * rules and the duplicate test, and stops at the limit. ranks_before is tested apart from the
 * table, as the order for finished entries that have only a path and a size. The two orders break
 * ties differently: candidates by record number, finished entries by path key.
 */
#include "select/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "select/path_key.h"
#include "support/test_table.h"

namespace qm {
namespace {

using test::TestTable;

// Decimal, not 2^30.
constexpr uint64_t GB = 1'000'000'000;

// Runs both steps in their required order on drive C:, so a test states only what it varies. A
// limit of 0 means no limit.
std::vector<LargeFile> select_all(const TestTable& t, uint64_t min_bytes, uint64_t limit,
                                  bool skip_optional = false,
                                  const std::vector<std::string>& excludes = {}) {
  return select_files(t.table(), "C:\\", gather_candidates(t.table(), min_bytes), limit,
                      skip_optional, excludes);
}

TEST(GatherCandidates, NothingReachesTheThreshold) {
  TestTable t(32);
  t.file(10, kRootRecord, "a", 99).file(11, kRootRecord, "b", 0);
  EXPECT_TRUE(gather_candidates(t.table(), 100).empty());
  EXPECT_TRUE(select_all(t, 100, 0).empty());
}

TEST(GatherCandidates, ExactlyTheThresholdQualifiesOneByteLessDoesNot) {
  TestTable t(32);
  // The two sizes sit on either side of the boundary, so this fails if the comparison becomes
  // "greater than".
  t.file(10, kRootRecord, "less", 299).file(11, kRootRecord, "exact", 300);
  EXPECT_EQ(gather_candidates(t.table(), 300), (std::vector<Candidate>{{11, 300}}));
}

TEST(GatherCandidates, DirectoriesReparsePointsAndAbsentEntriesNeverQualify) {
  TestTable t(32);
  // The entries that must not qualify have a huge size, so ignoring any one flag would put a wrong
  // record at the head of the list.
  t.add(10, kRootRecord, "dir", 50 * GB, true, false);
  t.reparse(11, kRootRecord, "link", 50 * GB);
  t.add(12, kRootRecord, "both", 50 * GB, true, true);
  t.file(13, kRootRecord, "plain", 1);
  // An entry that carries a size but is not present.
  FileTable& table = t.table();
  // Sets only the size, leaving record 20 not present. Size alone must not make a candidate.
  table.mutable_at(20).file_size = 50 * GB;
  EXPECT_EQ(gather_candidates(table, 1), (std::vector<Candidate>{{13, 1}}));
  EXPECT_EQ(select_files(table, "C:\\", gather_candidates(table, 1), 0, false, {}),
            (std::vector<LargeFile>{{"C:\\plain", 1}}));
}

TEST(GatherCandidates, LargestFirstEqualSizesByAscendingRecord) {
  TestTable t(64);
  // Records are added out of order, so the expected ties, 12 before 21 and 8, 30, 40, come from
  // the ordering and not from insertion.
  t.file(30, kRootRecord, "a", 5).file(12, kRootRecord, "b", 7).file(40, kRootRecord, "c", 5);
  t.file(8, kRootRecord, "d", 5).file(50, kRootRecord, "e", 9).file(21, kRootRecord, "f", 7);
  EXPECT_EQ(gather_candidates(t.table(), 1),
            (std::vector<Candidate>{{50, 9}, {12, 7}, {21, 7}, {8, 5}, {30, 5}, {40, 5}}));
}

TEST(GatherCandidates, MetadataRecordsAreCandidatesLikeAnyFile) {
  TestTable t(32);
  t.file(0, kRootRecord, "$MFT", 10);
  EXPECT_EQ(gather_candidates(t.table(), 1), (std::vector<Candidate>{{0, 10}}));
  // ... and the location rule drops them later.
  EXPECT_TRUE(select_all(t, 1, 0).empty());
}

TEST(SelectFiles, LimitZeroReturnsEveryAcceptedCandidate) {
  TestTable t(64);
  // Each size equals its record number, which makes the expected order easy to read: f39 first,
  // f10 last, 30 files in all.
  for (uint64_t r = 10; r < 40; ++r) t.file(r, kRootRecord, std::string("f").append(std::to_string(r)), r);
  const std::vector<LargeFile> all = select_all(t, 1, 0);
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all.front(), (LargeFile{"C:\\f39", 39}));
  EXPECT_EQ(all.back(), (LargeFile{"C:\\f10", 10}));
}

TEST(SelectFiles, LimitOneReturnsOnlyTheLargestAccepted) {
  TestTable t(64);
  t.file(10, kRootRecord, "small", 1).file(11, kRootRecord, "big", 3).file(12, kRootRecord, "mid", 2);
  EXPECT_EQ(select_all(t, 1, 1), (std::vector<LargeFile>{{"C:\\big", 3}}));
  EXPECT_EQ(select_all(t, 1, 2), (std::vector<LargeFile>{{"C:\\big", 3}, {"C:\\mid", 2}}));
}

TEST(SelectFiles, DroppedCandidatesDoNotCountTowardTheLimit) {
  // 40 is dropped by the location rule; 41 and 42 tie; the limit is reached at 41.
  TestTable t(64);
  // The parent folder gives record 40 the path C:\$Recycle.Bin\huge.iso. If the limit of 1 were
  // applied before the drop, the result would be empty.
  t.dir(30, kRootRecord, "$Recycle.Bin");
  t.file(40, 30, "huge.iso", 10 * GB);
  t.file(41, kRootRecord, "first.bin", 8 * GB);
  t.file(42, kRootRecord, "second.bin", 8 * GB);
  EXPECT_EQ(select_all(t, 1, 1), (std::vector<LargeFile>{{"C:\\first.bin", 8 * GB}}));
}

// Each file but keep.bin meets a different reason to be dropped. In the second call, without the
// option and the exclusion, disk.vhdx and a.iso return, while the orphan, pagefile.sys and
// driver.SYS stay out.
TEST(SelectFiles, EveryRuleAndTheDuplicateTestDropInOrder) {
  TestTable t(64);
  t.dir(10, kRootRecord, "Temp").dir(11, kRootRecord, "VMs").dir(12, kRootRecord, "Data");
  t.file(20, kRootRecord, "pagefile.sys", 90);  // location rule
  t.file(21, 12, "driver.SYS", 80);             // file rule, always
  t.file(22, 11, "disk.vhdx", 70);              // file rule, with skip_optional
  t.file(23, 10, "a.iso", 60);                  // excluded
  t.file(24, 12, "keep.bin", 50);
  t.file(25, 7, "orphan.bin", 95);              // no path
  EXPECT_EQ(select_all(t, 1, 0, true, {"c:/temp"}),
            (std::vector<LargeFile>{{"C:\\Data\\keep.bin", 50}}));
  EXPECT_EQ(select_all(t, 1, 0, false, {}),
            (std::vector<LargeFile>{{"C:\\VMs\\disk.vhdx", 70}, {"C:\\Temp\\a.iso", 60},
                                    {"C:\\Data\\keep.bin", 50}}));
}

// Both paths have the key c:\data\x.iso and the same size. Record 700 comes before 900 among the
// candidates, so its spelling is kept, although it was added to the table later.
TEST(SelectFiles, EqualKeysAreReportedOnceTheLowerRecordWins) {
  TestTable t(1024);
  t.dir(600, kRootRecord, "Data").dir(601, kRootRecord, "data");
  t.file(900, 600, "x.iso", 4 * GB);
  t.file(700, 601, "X.ISO", 4 * GB);
  EXPECT_EQ(select_all(t, 1, 0), (std::vector<LargeFile>{{"C:\\data\\X.ISO", 4 * GB}}));
}

// Size is compared before the record number, so record 900 is met first and the smaller 700
// becomes the duplicate.
TEST(SelectFiles, LargerDuplicateWinsWhateverItsRecordNumber) {
  TestTable t(1024);
  t.file(900, kRootRecord, "A.bin", 5).file(700, kRootRecord, "a.bin", 4);
  EXPECT_EQ(select_all(t, 1, 0), (std::vector<LargeFile>{{"C:\\A.bin", 5}}));
}

TEST(SelectFiles, DuplicateDoesNotUseUpTheLimit) {
  TestTable t(64);
  t.file(10, kRootRecord, "a.bin", 9).file(11, kRootRecord, "A.BIN", 9).file(12, kRootRecord, "b", 8);
  // Record 11 repeats the key of record 10 and is passed over, leaving the second place to b.
  // Counting it would return a.bin alone.
  EXPECT_EQ(select_all(t, 1, 2), (std::vector<LargeFile>{{"C:\\a.bin", 9}, {"C:\\b", 8}}));
}

TEST(SelectFiles, LargestWithMissingParentIsAbsentAndTheNextMoveUp) {
  TestTable t(64);
  // Without its parent the record has no path, so it is left out without using up one of the two
  // places.
  t.file(10, 33, "lost.bin", 100);  // record 33 is not present
  t.file(11, kRootRecord, "next.bin", 50).file(12, kRootRecord, "third.bin", 40);
  EXPECT_EQ(select_all(t, 1, 2),
            (std::vector<LargeFile>{{"C:\\next.bin", 50}, {"C:\\third.bin", 40}}));
}

TEST(SelectFiles, LimitInsideARunOfEqualSizesKeepsTheLowerRecords) {
  TestTable t(64);
  t.file(20, kRootRecord, "z.bin", 7).file(21, kRootRecord, "y.bin", 7);
  t.file(22, kRootRecord, "a.bin", 7).file(23, kRootRecord, "b.bin", 7);
  t.file(24, kRootRecord, "big.bin", 8);
  EXPECT_EQ(select_all(t, 1, 3), (std::vector<LargeFile>{
                                     {"C:\\big.bin", 8}, {"C:\\z.bin", 7}, {"C:\\y.bin", 7}}));
}

TEST(SelectFiles, TableLargerThanItsStoredPart) {
  // The logical size can exceed what was stored; the unstored tail is empty.
  TestTable t(10'000'000);
  // The one file lies far below the claimed size, and the empty tail must add no candidates.
  t.file(9, kRootRecord, "only.bin", 3);
  EXPECT_EQ(select_all(t, 1, 0), (std::vector<LargeFile>{{"C:\\only.bin", 3}}));
}

// Checks most pairs in both directions, since a comparison that held both ways would be unusable
// for sorting.
TEST(RanksBefore, SizeDescendingThenPathKey) {
  const LargeFile big{"D:\\z", 10};
  const LargeFile b{"C:\\b.bin", 5};
  const LargeFile a{"C:\\A.bin", 5};
  const LargeFile d{"D:\\A.bin", 5};
  EXPECT_TRUE(ranks_before(big, a));
  EXPECT_FALSE(ranks_before(a, big));
  EXPECT_TRUE(ranks_before(a, b));   // c:\a.bin before c:\b.bin
  EXPECT_FALSE(ranks_before(b, a));
  EXPECT_TRUE(ranks_before(b, d));   // C:\... before D:\...
  // Equal sizes and keys: neither first.
  EXPECT_FALSE(ranks_before(LargeFile{"C:\\X", 5}, LargeFile{"c:/x/", 5}));
  EXPECT_FALSE(ranks_before(LargeFile{"c:/x/", 5}, LargeFile{"C:\\X", 5}));
}

TEST(RanksBefore, TiesFollowTheKeyOrderExactly) {
  // Chosen to catch shortcuts that skip building the keys. The characters [, _ and ` lie between Z
  // and a, so raw bytes put "aZ" before "a[" while the lowered keys put it after. "C:\a" and
  // "c:/a/" share a key, as do "C:\" and "C:", so neither may come first.
  const std::vector<std::string> paths = {
      "C:\\a", "C:\\a\\b", "C:\\A\\B\\", "C:\\b", "c:/a/", "C:\\z", "C:\\\xC3\xA9",
      "C:\\\xC3\x89", "C:\\a\\\\b", "C:\\a.b", "C:\\a[", "C:\\a_", "C:\\a`", "C:\\aZ", "C:\\az",
      "C:\\", "C:", "D:\\a",
  };
  // Covers every ordered pair, including a path with itself, where both sides must be false.
  for (const std::string& x : paths) {
    for (const std::string& y : paths) {
      EXPECT_EQ(ranks_before(LargeFile{x, 1}, LargeFile{y, 1}),
                key_less(path_key(x), path_key(y)))
          << x << " vs " << y;
    }
  }
}

TEST(RanksBefore, StableSortKeepsEqualRecordsInMergedOrder) {
  std::vector<LargeFile> merged = {
      {"D:\\x", 5}, {"C:\\b.bin", 5}, {"C:\\X", 5}, {"C:\\A.bin", 5}, {"E:\\big", 9}, {"c:/x", 5}};
  // C:\X and c:/x tie in both size and key, so only a stable sort guarantees that they keep their
  // input order.
  std::stable_sort(merged.begin(), merged.end(), ranks_before);
  EXPECT_EQ(merged, (std::vector<LargeFile>{{"E:\\big", 9}, {"C:\\A.bin", 5}, {"C:\\b.bin", 5},
                                            {"C:\\X", 5}, {"c:/x", 5}, {"D:\\x", 5}}));
}

}  // namespace
}  // namespace qm
