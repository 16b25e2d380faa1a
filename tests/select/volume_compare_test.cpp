/*
 * Sets a VolumeIndex, filled entry by entry, against an earlier export given as JSON text, and
 * checks what compare_with_export reports. The fixture's compare finishes the index, reads the
 * text into a listing, runs the comparison and flattens rows and totals into strings, so one
 * equality covers a whole outcome. VolumeNow holds the present state that belongs to kOld.
 * Settings must be in place before compare is called, and they carry over to a second call in the
 * same test.
 */
#include "select/volume_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/export_source.h"

namespace qm {
namespace {

// The volume now, entry by entry, and an earlier export of it as text.
class VolumeCompareTest : public testing::Test {
 protected:
  // Record 5 with sequence 5 is the root, as in the exports' first entry; top-level names are
  // linked under parent 5.
  VolumeCompareTest() { folder(5, 5); }

  void folder(uint64_t record, uint16_t sequence) {
    VolumeEntry& e = index.mutable_entry(record);
    e.present = true;
    e.is_directory = true;
    e.sequence = sequence;
  }
  void file(uint64_t record, uint16_t sequence, uint64_t asize, uint64_t dsize = 0) {
    VolumeEntry& e = index.mutable_entry(record);
    e.present = true;
    e.sequence = sequence;
    e.asize = asize;
    e.dsize = dsize;
  }
  // A record has no name until it is linked; a second call for the same record adds a hard link,
  // as with x and y of record 30.
  void link(uint64_t record, uint64_t parent, std::string_view name) {
    index.add_link(record, parent, name);
  }

  std::vector<std::string> compare(const std::string& old_text, bool by_identity = true) {
    index.finish();
    settings.root_prefix = "E:\\";
    const std::string text = "[1,2,{\"progname\":\"t\"},\n" + old_text + "]";
    MemorySource source({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0);
    Result<ExportListing> old = read_listing(source, settings);
    EXPECT_TRUE(old) << old.error().message;
    if (!old) return {};
    Result<Comparison> compared = compare_with_export(index, *old, settings, by_identity);
    EXPECT_TRUE(compared);
    std::vector<std::string> lines;
    for (const ChangeRow& row : compared->rows) {
      // A row reads kind, path, size now, size then, and for a move the earlier path, as in
      // "E:\E\b 700 700 <- E:\D\b" after the kind.
      std::string line = std::to_string(static_cast<int>(row.kind)) + " " + row.path + " " +
                         std::to_string(row.size) + " " + std::to_string(row.was);
      if (!row.from.empty()) line += " <- " + row.from;
      lines.push_back(line);
    }
    lines.push_back("total " + std::to_string(compared->total_then) + " " +
                    std::to_string(compared->total_now));
    return lines;
  }

  VolumeIndex index;
  DetailedSettings settings;
};

constexpr int kAdded = static_cast<int>(ChangeKind::kAdded);
constexpr int kRemoved = static_cast<int>(ChangeKind::kRemoved);
constexpr int kGrown = static_cast<int>(ChangeKind::kGrown);
constexpr int kShrunk = static_cast<int>(ChangeKind::kShrunk);
constexpr int kMoved = static_cast<int>(ChangeKind::kMoved);

std::string line(int kind, const std::string& rest) { return std::to_string(kind) + " " + rest; }

// The earlier state: D\a (30, grows), D\b (31, moves to E\b), D\c (32,
// deleted; its record reused by D\n), D\s (33, shrinks), $Secure (9, a
// system file that grew), and D\same (34).
const std::string kOld =
    "[{\"name\":\"E:\\\\\",\"ino\":5,\"seq\":5},"
    "[{\"name\":\"D\",\"ino\":20,\"seq\":1},"
    "{\"name\":\"a\",\"asize\":100,\"ino\":30,\"seq\":1},"
    "{\"name\":\"b\",\"asize\":700,\"ino\":31,\"seq\":1},"
    "{\"name\":\"c\",\"asize\":50,\"ino\":32,\"seq\":1},"
    "{\"name\":\"s\",\"asize\":400,\"ino\":33,\"seq\":1},"
    "{\"name\":\"SAME\",\"asize\":10,\"ino\":34,\"seq\":1}],"
    "[{\"name\":\"E\",\"ino\":21,\"seq\":1}],"
    "{\"name\":\"$Secure\",\"asize\":10,\"ino\":9,\"seq\":9}]";

class VolumeNow : public VolumeCompareTest {
 protected:
  VolumeNow() {
    folder(20, 1);
    folder(21, 1);
    link(20, 5, "D");
    link(21, 5, "E");
    file(30, 1, 300);
    link(30, 20, "a");
    file(31, 1, 700);
    link(31, 21, "b");
    file(32, 2, 60);  // the same record, the next sequence: another file
    link(32, 20, "n");
    file(33, 1, 100);
    link(33, 20, "s");
    file(34, 1, 10);
    link(34, 20, "same");  // case folded, the same path
    file(9, 9, 9000);
    link(9, 5, "$Secure");
  }
};

TEST_F(VolumeNow, ByIdentityEveryKindRankedByTheBytesInvolved) {
  settings.min_bytes = 1;
  // The rows rank by 700 for b, 400 - 100 = 300 for s, 300 - 100 = 200 for a, then 60 and 50. The
  // totals also count same and $Secure, which get no row: 100 + 700 + 50 + 400 + 10 + 10 = 1270
  // then.
  EXPECT_EQ(compare(kOld),
            (std::vector<std::string>{line(kMoved, "E:\\E\\b 700 700 <- E:\\D\\b"),
                                      line(kShrunk, "E:\\D\\s 100 400"),
                                      line(kGrown, "E:\\D\\a 300 100"),
                                      line(kAdded, "E:\\D\\n 60 0"),
                                      line(kRemoved, "E:\\D\\c 0 50"), "total 1270 10170"}));
}

TEST_F(VolumeNow, ByPathAMoveIsARemovalAndAnAddition) {
  // With by_identity false the two paths of b no longer pair up, so its 700 bytes fill two rows
  // that tie, E:\D\b before E:\E\b.
  settings.min_bytes = 1;
  // Equal bytes by path key.
  EXPECT_EQ(compare(kOld, false),
            (std::vector<std::string>{line(kRemoved, "E:\\D\\b 0 700"),
                                      line(kAdded, "E:\\E\\b 700 0"),
                                      line(kShrunk, "E:\\D\\s 100 400"),
                                      line(kGrown, "E:\\D\\a 300 100"),
                                      line(kAdded, "E:\\D\\n 60 0"),
                                      line(kRemoved, "E:\\D\\c 0 50"), "total 1270 10170"}));
}

TEST_F(VolumeNow, ThresholdLimitAndExclusionsApplyToBothSides) {
  settings.min_bytes = 200;
  // a changed by 200, less than the two rows expected, so a limit of 2 leaves it out while the
  // totals still count it.
  settings.limit = 2;
  // Only b lies under E:\E now, so the present total falls to 10170 - 700 = 9470; its earlier path
  // was E:\D\b, so the earlier total stays 1270.
  settings.excludes = {"E:\\E"};
  // b is excluded now: removed; nothing under E:\E counts.
  EXPECT_EQ(compare(kOld), (std::vector<std::string>{line(kRemoved, "E:\\D\\b 0 700"),
                                                     line(kShrunk, "E:\\D\\s 100 400"),
                                                     "total 1270 9470"}));
}

TEST_F(VolumeNow, FolderTotalsMoveWithTheirFiles) {
  settings.folders = true;
  settings.min_bytes = 1;
  // E:\D now holds 300 + 60 + 100 + 10 = 470 against 1260, and the order follows the differences
  // 8900, 790 and 700.
  EXPECT_EQ(compare(kOld), (std::vector<std::string>{
                               line(static_cast<int>(ChangeKind::kFolder), "E:\\ 10170 1270"),
                               line(static_cast<int>(ChangeKind::kFolder), "E:\\D 470 1260"),
                               line(static_cast<int>(ChangeKind::kFolder), "E:\\E 700 0"),
                               "total 1270 10170"}));
  // Depth 0 leaves one folder row besides the total.
  settings.depth = 0;
  EXPECT_EQ(compare(kOld).size(), 2u);
}

TEST_F(VolumeCompareTest, HardLinksCountOnceAndAMovedLinkIsNoMove) {
  folder(20, 1);
  link(20, 5, "D");
  file(30, 1, 500);
  link(30, 5, "x");
  link(30, 20, "y");  // x stays, D\y is new
  settings.min_bytes = 1;
  const std::string old =
      "[{\"name\":\"E:\\\\\",\"ino\":5,\"seq\":5},[{\"name\":\"D\",\"ino\":20,\"seq\":1}],"
      "{\"name\":\"x\",\"asize\":500,\"ino\":30,\"seq\":1,\"hlnkc\":true,\"nlink\":2},"
      "{\"name\":\"z\",\"asize\":500,\"ino\":30,\"seq\":1,\"hlnkc\":true,\"nlink\":2}]";
  // Record 30 had x and z and now has x and D\y; its 500 bytes count once on each side, and
  // neither the lost nor the new name gives a row.
  EXPECT_EQ(compare(old), (std::vector<std::string>{"total 500 500"}));
  EXPECT_EQ(compare(old, false), (std::vector<std::string>{"total 500 500"}));
}

}  // namespace
}  // namespace qm
