#include "select/detailed_selection.h"
#include "select/folder_totals.h"
#include "select/index_paths.h"
#include "select/type_totals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace qm {
namespace {

// A small volume: the root (5) holds folder A (30) with B (31) inside, the
// recycle bin (32), an excluded folder Skip (33) and two folders in a cycle
// of their own (50 and 51). x.ISO (40) lies in A; a file with three names
// (41) has two in B and one in A; a file in the cycle (42); a file in the
// recycle bin (44); a file in Skip (45); a symbolic link in A (46).
VolumeIndex sample_volume() {
  VolumeIndex index;
  auto folder = [&](uint64_t record, uint64_t parent, const char* name) {
    VolumeEntry& entry = index.mutable_entry(record);
    entry.present = 1;
    entry.is_directory = 1;
    index.add_link(record, parent, name);
  };
  auto file = [&](uint64_t record, uint64_t size, uint64_t on_disk, uint64_t mtime) {
    VolumeEntry& entry = index.mutable_entry(record);
    entry.present = 1;
    entry.asize = size;
    entry.dsize = on_disk;
    entry.mtime = mtime;
    entry.has_mtime = 1;
  };
  folder(30, 5, "A");
  folder(31, 30, "B");
  folder(32, 5, "$Recycle.Bin");
  folder(33, 5, "Skip");
  folder(50, 51, "Loop1");
  folder(51, 50, "Loop2");
  file(40, 100, 4096, 1000);
  index.add_link(40, 30, "x.ISO");
  file(41, 50, 8192, 5000);
  index.add_link(41, 31, "h1.bin");
  index.add_link(41, 31, "h2.bin");
  index.add_link(41, 30, "h3.bin");
  file(42, 70, 0, 1000);
  index.add_link(42, 50, "lost.iso");
  file(44, 1000, 0, 1000);
  index.add_link(44, 32, "old.iso");
  file(45, 7, 0, 1000);
  index.add_link(45, 33, "skipped.iso");
  file(46, 999, 0, 1000);
  index.mutable_entry(46).is_reparse = 1;
  index.add_link(46, 30, "link");
  index.finish();
  return index;
}

DetailedSettings settings_for(bool folders) {
  DetailedSettings settings;
  settings.root_prefix = "C:\\";
  settings.min_bytes = 1;
  settings.limit = 0;
  settings.excludes = {"c:/skip"};
  settings.folders = folders;
  return settings;
}

struct Row {
  std::string path;
  uint64_t size;
  uint64_t on_disk;
  uint64_t files;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows_of(const VolumeIndex& index, const DetailedSettings& settings) {
  Result<std::vector<ReportRow>> rows = select_detailed(index, settings);
  EXPECT_TRUE(rows.has_value());
  std::vector<Row> out;
  if (!rows) return out;
  for (const ReportRow& row : *rows) out.push_back({row.path, row.size, row.on_disk, row.files});
  return out;
}

TEST(SelectDetailed, FolderTotalsCountEachFileOnceWhereverItsNamesAre) {
  const VolumeIndex index = sample_volume();
  // The recycle bin's file counts in the root, the recycle bin is not listed;
  // the excluded folder's file counts nowhere; the cycle reaches no root.
  EXPECT_EQ(rows_of(index, settings_for(true)),
            (std::vector<Row>{{"C:\\", 1150, 12288, 3}, {"C:\\A", 150, 12288, 2},
                              {"C:\\A\\B", 50, 8192, 1}}));

  DetailedSettings shallow = settings_for(true);
  shallow.depth = 0;
  EXPECT_EQ(rows_of(index, shallow), (std::vector<Row>{{"C:\\", 1150, 12288, 3}}));

  DetailedSettings on_disk = settings_for(true);
  on_disk.on_disk = true;
  on_disk.min_bytes = 8193;
  on_disk.limit = 1;
  EXPECT_EQ(rows_of(index, on_disk), (std::vector<Row>{{"C:\\", 1150, 12288, 3}}));

  DetailedSettings typed = settings_for(true);
  typed.extensions = {"iso"};
  EXPECT_EQ(rows_of(index, typed),
            (std::vector<Row>{{"C:\\", 1100, 4096, 2}, {"C:\\A", 100, 4096, 1}}));

  DetailedSettings aged = settings_for(true);
  aged.modified_at_least = 2000;
  EXPECT_EQ(rows_of(index, aged),
            (std::vector<Row>{{"C:\\", 50, 8192, 1}, {"C:\\A", 50, 8192, 1},
                              {"C:\\A\\B", 50, 8192, 1}}));

  // An exclusion naming a file leaves that file out of every total.
  DetailedSettings no_iso = settings_for(true);
  no_iso.excludes = {"C:\\A\\X.iso"};
  no_iso.depth = 0;
  EXPECT_EQ(rows_of(index, no_iso), (std::vector<Row>{{"C:\\", 1057, 8192, 3}}));
}

// Folder totals without a visitor carry each folder's own sums up once;
// with one, every file walks up its chain. Both give every folder the same
// totals, sums past 2^64 saturating alike, whatever the filter.
TEST(FolderTotals, CarriedUpTotalsAreThoseOfTheWalkUpFromEveryFile) {
  VolumeIndex index;
  // A chain three folders deep, with sizes that saturate above it.
  auto add = [&](uint64_t record, uint64_t parent, const char* name, bool folder,
                 uint64_t size) {
    VolumeEntry& entry = index.mutable_entry(record);
    entry.present = 1;
    entry.is_directory = folder;
    entry.asize = size;
    entry.dsize = size / 2;
    index.add_link(record, parent, name);
  };
  add(30, 5, "A", true, 0);
  add(31, 30, "B", true, 0);
  add(32, 31, "C", true, 0);
  add(33, 5, "Skip", true, 0);
  add(34, 33, "Under", true, 0);
  add(40, 32, "deep.bin", false, UINT64_MAX - 5);
  add(41, 31, "mid.bin", false, 10);
  add(42, 30, "top.iso", false, UINT64_MAX / 2);
  add(43, 5, "root.iso", false, 3);
  add(44, 34, "hidden.bin", false, 7);
  add(45, 32, "two1.bin", false, 11);
  index.add_link(45, 30, "two2.bin");
  index.finish();
  const IndexPaths paths(index);
  for (const char* exclude : {"", "C:/Skip", "C:/A/B", "C:/A/top.iso"}) {
    for (const char* extension : {"", "bin"}) {
      DetailedSettings settings = settings_for(true);
      settings.excludes.clear();
      if (*exclude) settings.excludes.push_back(exclude);
      if (*extension) settings.extensions = {extension};
      FolderTotals carried(index, paths, settings);
      carried.add_files();
      FolderTotals walked(index, paths, settings);
      walked.add_files([](uint32_t, uint32_t, bool) {});
      ASSERT_EQ(carried.folders().size(), walked.folders().size());
      for (size_t f = 0; f < walked.folders().size(); ++f) {
        const FolderTotal& a = carried.folders()[f];
        const FolderTotal& b = walked.folders()[f];
        EXPECT_EQ(std::tuple(a.record, a.size, a.on_disk, a.files),
                  std::tuple(b.record, b.size, b.on_disk, b.files))
            << "exclude '" << exclude << "', extension '" << extension << "', folder "
            << b.record;
      }
    }
  }
}

// Folder 30 was moved into folder 60, made after it (a higher record): it
// lies two levels down, below a folder placed after it.
TEST(SelectDetailed, AFolderMovedIntoALaterOneIsAtItsTrueDepth) {
  VolumeIndex index;
  for (const auto& [record, parent, name] :
       {std::tuple{uint64_t{30}, uint64_t{60}, "Moved"}, std::tuple{uint64_t{60}, uint64_t{5}, "Later"}}) {
    VolumeEntry& entry = index.mutable_entry(record);
    entry.present = 1;
    entry.is_directory = 1;
    index.add_link(record, parent, name);
  }
  index.mutable_entry(40).present = 1;
  index.mutable_entry(40).asize = 10;
  index.add_link(40, 30, "f.bin");
  index.finish();
  DetailedSettings settings = settings_for(true);
  EXPECT_EQ(rows_of(index, settings),
            (std::vector<Row>{{"C:\\", 10, 0, 1}, {"C:\\Later\\Moved", 10, 0, 1},
                              {"C:\\Later", 10, 0, 1}}));
  settings.depth = 1;
  EXPECT_EQ(rows_of(index, settings),
            (std::vector<Row>{{"C:\\", 10, 0, 1}, {"C:\\Later", 10, 0, 1}}));
}

TEST(SelectDetailed, FilesGoByTheirPreferredNameAndTheRules) {
  const VolumeIndex index = sample_volume();
  EXPECT_EQ(rows_of(index, settings_for(false)),
            (std::vector<Row>{{"C:\\A\\x.ISO", 100, 4096, 0}, {"C:\\A\\B\\h1.bin", 50, 8192, 0}}));

  DetailedSettings on_disk = settings_for(false);
  on_disk.on_disk = true;
  EXPECT_EQ(rows_of(index, on_disk),
            (std::vector<Row>{{"C:\\A\\B\\h1.bin", 50, 8192, 0}, {"C:\\A\\x.ISO", 100, 4096, 0}}));
  on_disk.min_bytes = 8193;
  EXPECT_TRUE(rows_of(index, on_disk).empty());

  DetailedSettings old = settings_for(false);
  old.modified_at_most = 1000;
  EXPECT_EQ(rows_of(index, old), (std::vector<Row>{{"C:\\A\\x.ISO", 100, 4096, 0}}));
  old.modified_at_most = 999;
  EXPECT_TRUE(rows_of(index, old).empty());

  DetailedSettings typed = settings_for(false);
  typed.extensions = {"bin", "txt"};
  EXPECT_EQ(rows_of(index, typed), (std::vector<Row>{{"C:\\A\\B\\h1.bin", 50, 8192, 0}}));
}

TEST(ExtensionOf, AfterTheLastDotAsciiLowered) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.ISO", "iso"}, {"a.tar.GZ", "gz"}, {"noext", ""}, {".bashrc", "bashrc"},
      {"dot.", ""},     {"Ä.ÖL", "Öl"},
  };
  for (const auto& [name, extension] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(extension_of(name), extension);
  }
}

TEST(SortRowsByRank, RankThenPathKeyStable) {
  std::vector<ReportRow> rows(4);
  rows[0].path = "D:\\b";
  rows[0].rank = 5;
  rows[1].path = "C:\\B";
  rows[1].rank = 5;
  rows[2].path = "C:\\z";
  rows[2].rank = 9;
  rows[3].path = "c:\\b";
  rows[3].rank = 5;
  sort_rows_by_rank(rows);
  std::vector<std::string> order;
  for (const ReportRow& row : rows) order.push_back(row.path);
  EXPECT_EQ(order, (std::vector<std::string>{"C:\\z", "C:\\B", "c:\\b", "D:\\b"}));
}

// The types count what the root's total counts: the recycle bin's file,
// the file of three names once (by its preferred name, h1.bin), nothing of
// the excluded folder, the cycle or the link; so they add up to the root.
TEST(SelectTypes, GroupsAddUpToTheRootsTotal) {
  const VolumeIndex index = sample_volume();
  Result<std::vector<TypeTotal>> types = select_types(index, settings_for(false));
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(*types, (std::vector<TypeTotal>{{"bin", 50, 8192, 1}, {"iso", 1100, 4096, 2}}));

  DetailedSettings aged = settings_for(false);
  aged.modified_at_least = 2000;
  types = select_types(index, aged);
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(*types, (std::vector<TypeTotal>{{"bin", 50, 8192, 1}}));
}

TEST(RankTypes, MergedRankedThresholdedAndCut) {
  std::vector<TypeTotal> types = {{"bin", 50, 8192, 1}, {"iso", 1100, 4096, 2}};
  merge_types(types, {{"", 3, 0, 1}, {"iso", 10, 0, 1}, {"zip", 50, 9000, 1}});
  EXPECT_EQ(types, (std::vector<TypeTotal>{{"", 3, 0, 1},
                                           {"bin", 50, 8192, 1},
                                           {"iso", 1110, 4096, 3},
                                           {"zip", 50, 9000, 1}}));
  std::vector<TypeTotal> by_size = types;
  rank_types(by_size, false, 4, 0);
  EXPECT_EQ(by_size, (std::vector<TypeTotal>{
                         {"iso", 1110, 4096, 3}, {"bin", 50, 8192, 1}, {"zip", 50, 9000, 1}}));
  std::vector<TypeTotal> on_disk = types;
  rank_types(on_disk, true, 1, 2);
  EXPECT_EQ(on_disk, (std::vector<TypeTotal>{{"zip", 50, 9000, 1}, {"bin", 50, 8192, 1}}));
}

}  // namespace
}  // namespace qm
