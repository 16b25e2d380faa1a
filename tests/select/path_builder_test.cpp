#include "select/path_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "ntfs/drive_root.h"
#include "ntfs/extension_fold.h"
#include "ntfs/file_table.h"
#include "support/test_table.h"

namespace qm {
namespace {

using test::TestTable;

TEST(BuildPath, ChildOfTheRootGetsOneSeparatorAfterTheColon) {
  TestTable t(16);
  t.file(10, kRootRecord, "a.img", 1);
  EXPECT_EQ(build_path(t.table(), "C:\\", 10), "C:\\a.img");
}

TEST(BuildPath, JoinsTheChainFromTheRootDown) {
  TestTable t(16);
  t.dir(10, kRootRecord, "Users").dir(11, 10, "Bob").file(12, 11, "film.mkv", 1);
  EXPECT_EQ(build_path(t.table(), "C:\\", 12), "C:\\Users\\Bob\\film.mkv");
  // Directories on the way have paths too; the walk never looks at the flags.
  EXPECT_EQ(build_path(t.table(), "C:\\", 11), "C:\\Users\\Bob");
}

TEST(BuildPath, DriveLetterComesUpperCaseFromTheResolvedRoot) {
  const Result<DriveRoot> root = resolve_root("c:/");
  ASSERT_TRUE(root.has_value());
  TestTable t(16);
  t.dir(10, kRootRecord, "Data").file(11, 10, "x.iso", 1);
  EXPECT_EQ(build_path(t.table(), root->root_prefix, 11), "C:\\Data\\x.iso");
}

TEST(BuildPath, NamesAreCopiedUnchanged) {
  TestTable t(16);
  t.dir(10, kRootRecord, "\xC3\x84rger").file(11, 10, "Dat\xEF\xBF\xBD.TXT", 1);
  EXPECT_EQ(build_path(t.table(), "D:\\", 11), "D:\\\xC3\x84rger\\Dat\xEF\xBF\xBD.TXT");
}

TEST(BuildPath, BrokenChainsGiveNoPath) {
  struct Case {
    const char* what;
    uint64_t record;
  };
  // count = 16
  TestTable t(16);
  t.file(6, 7, "orphan.bin", 1);                       // 7 not present
  t.file(8, kRootRecord, "", 1);                       // own name empty
  t.dir(9, kRootRecord, "").file(10, 9, "f.bin", 1);   // ancestor name empty
  t.dir(11, 12, "A").dir(12, 11, "B").file(13, 11, "in_loop.bin", 1);
  t.file(14, 16, "parent_is_count.bin", 1);            // parent == count
  t.file(15, 15, "own_parent.bin", 1);                 // self loop
  // 2 is folded into its base 1: no longer present, though it keeps its name.
  t.file(1, kRootRecord, "a", 1).extension(2, 1, kRootRecord, "ext", 1000);
  t.file(3, 2, "f.bin", 5000);
  fold_extension_records(t.table());
  const Case cases[] = {
      {"parent not present", 6},
      {"own name empty", 8},
      {"ancestor name empty", 10},
      {"two-record loop", 13},
      {"loop entered directly", 11},
      {"parent number equal to count", 14},
      {"record is its own parent", 15},
      {"parent is a folded extension record", 3},
      {"record itself not present", 7},
      {"record number equal to count", 16},
      {"record number far past the table", kNoParent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_path(t.table(), "C:\\", c.record), std::nullopt) << c.what;
  }
}

TEST(BuildPath, ParentReferenceFarPastTheTableGivesNoPath) {
  // The logical size bounds the walk, not the memory that happens to be held.
  TestTable t(8);
  t.file(6, 1000, "far.bin", 1);
  EXPECT_EQ(build_path(t.table(), "C:\\", 6), std::nullopt);
}

TEST(BuildPath, LoopInATableOfAHugeClaimedSizeEndsWithinTheStoredRecords) {
  // A damaged $MFT size claims 2^40 records; the loop is found after a few
  // steps, not after 2^40 steps and as many names held.
  TestTable t(uint64_t{1} << 40);
  t.dir(11, 12, "A").dir(12, 11, "B").file(13, 11, "in_loop.bin", 1);
  EXPECT_EQ(build_path(t.table(), "C:\\", 13), std::nullopt);
}

TEST(BuildPath, ChainOfDepthDGivesDNames) {
  for (uint64_t depth : {1u, 2u, 7u, 300u}) {
    // Records 6 .. 6+depth-1: each the child of the one before, the first under the root.
    TestTable t(6 + depth);
    std::string expected = "E:";
    for (uint64_t i = 0; i < depth; ++i) {
      const uint64_t record = 6 + i;
      const uint64_t parent = i == 0 ? kRootRecord : record - 1;
      const std::string name = std::string("n").append(std::to_string(i));
      t.add(record, parent, name, 1, i + 1 < depth, false);
      expected += "\\" + name;
    }
    EXPECT_EQ(build_path(t.table(), "E:\\", 6 + depth - 1), expected) << depth;
  }
}

TEST(BuildPath, ChainThroughEveryOtherRecordOfTheTableStillReachesTheRoot) {
  // count 7: 6 -> 4 -> 3 -> 2 -> 1 -> 0 -> root takes count - 1 steps.
  TestTable t(7);
  t.dir(0, kRootRecord, "r0").dir(1, 0, "r1").dir(2, 1, "r2").dir(3, 2, "r3");
  t.dir(4, 3, "r4").file(6, 4, "f", 1);
  EXPECT_EQ(build_path(t.table(), "C:\\", 6), "C:\\r0\\r1\\r2\\r3\\r4\\f");
}

TEST(BuildPath, NamesWithSeparatorsAreJoinedAsPlainText) {
  TestTable t(16);
  t.dir(10, kRootRecord, "odd\\").file(11, 10, "x", 1);
  t.dir(12, kRootRecord, "a/").file(13, 12, "y", 1);
  t.file(14, kRootRecord, "b\\c", 1);
  // No separator is added after a name that already ends with one.
  EXPECT_EQ(build_path(t.table(), "C:\\", 11), "C:\\odd\\x");
  EXPECT_EQ(build_path(t.table(), "C:\\", 13), "C:\\a/y");
  EXPECT_EQ(build_path(t.table(), "C:\\", 14), "C:\\b\\c");
}

}  // namespace
}  // namespace qm
