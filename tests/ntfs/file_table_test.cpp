#include "ntfs/file_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(FileTableTest, EntriesBeyondTheStoredPartAreFresh) {
  FileTable table(1000);
  DecodedRecord d;
  d.name = "x";
  d.parent = 5;
  table.store(3, d);
  EXPECT_EQ(table.stored_count(), 4u);
  EXPECT_FALSE(table.at(999).present);
  EXPECT_FALSE(table.at(5000).present);
  EXPECT_EQ(table.name(999), "");
  table.store(1000, d);  // outside the table: ignored
  EXPECT_EQ(table.stored_count(), 4u);
}

TEST(FileTableTest, StoringAgainReplacesTheEntry) {
  FileTable table(10);
  DecodedRecord d;
  d.name = "first";
  d.parent = 5;
  d.file_size = 7;
  table.store(3, d);
  d.name = "second";
  d.file_size = 0;
  d.is_directory = true;
  table.store(3, d);
  EXPECT_EQ(table.name(3), "second");
  EXPECT_EQ(table.at(3).file_size, 0u);
  EXPECT_TRUE(table.at(3).is_directory);
}

// ---- paged storage -------------------------------------------------------

TEST(FileTableTest, PagesHoldTheirEntriesWhateverTheOrderOfStoring) {
  constexpr uint64_t kPage = FileTable::kPageEntries;
  const uint64_t records[] = {kPage * 7 + 3, kPage - 1, kPage, 2, kPage * 3};
  FileTable table(kPage * 8);
  for (uint64_t r : records) {
    DecodedRecord d;
    d.name = std::string("n").append(std::to_string(r));
    d.parent = r + 1;
    d.file_size = r * 10;
    table.store(r, d);
  }
  EXPECT_EQ(table.stored_count(), kPage * 7 + 4);
  for (uint64_t r : records) {
    EXPECT_TRUE(table.at(r).present) << r;
    EXPECT_EQ(table.name(r), std::string("n").append(std::to_string(r))) << r;
    EXPECT_EQ(table.at(r).parent, r + 1) << r;
    EXPECT_EQ(table.at(r).file_size, r * 10) << r;
  }
  // Neighbours in allocated pages and records of pages never allocated.
  for (uint64_t r : {uint64_t{0}, uint64_t{3}, kPage + 1, kPage * 2 + 5, kPage * 7 + 2}) {
    EXPECT_FALSE(table.at(r).present) << r;
    EXPECT_EQ(table.name(r), "") << r;
  }

  // The walk visits the allocated pages in record order, skipping the others.
  std::vector<uint64_t> present;
  uint64_t visited = 0;
  uint64_t last = 0;
  bool ascending = true;
  table.for_each_stored([&](uint64_t r, const FileTableEntry& entry) {
    ascending = ascending && (visited == 0 || r > last);
    last = r;
    ++visited;
    if (entry.present) present.push_back(r);
  });
  EXPECT_TRUE(ascending);
  EXPECT_EQ(present, (std::vector<uint64_t>{2, kPage - 1, kPage, kPage * 3, kPage * 7 + 3}));
  EXPECT_EQ(visited, 3 * kPage + 4);  // pages 0, 1 and 3 whole, page 7 up to its last record
}

// Large pages make a page resident whole at its first touch, so only a page
// that follows a page at least half stored may ask for them: a table filled
// end to end gets them, scattered records never do.
TEST(FileTableTest, OnlyAPageAfterAHalfStoredPageAsksForLargePages) {
  constexpr uint64_t kPage = FileTable::kPageEntries;
  struct Case {
    const char* what;
    uint64_t stored_in_page_0;  // records 0, 1, ... of page 0
    uint64_t next;              // the record stored after them
    bool large;                 // whether next's page asks for large pages
  };
  const Case cases[] = {
      {"the first page", 0, 5, false},
      {"the page after a half-stored page", kPage / 2, kPage + 7, true},
      {"the page after a page one short of half", kPage / 2 - 1, kPage + 7, false},
      {"the page after a full page", kPage, kPage, true},
      {"a page two past a full page", kPage, 2 * kPage + 1, false},
  };
  for (const Case& c : cases) {
    FileTable table(4 * kPage);
    DecodedRecord d;
    for (uint64_t r = 0; r < c.stored_in_page_0; ++r) table.store_without_name(r, d, false);
    table.store_without_name(c.next, d, false);
    EXPECT_EQ(table.in_large_pages(c.next), c.large) << c.what;
    EXPECT_TRUE(table.at(c.next).present) << c.what;
  }

  // A page in large pages that holds one record does not pass them on.
  FileTable table(4 * kPage);
  DecodedRecord d;
  for (uint64_t r = 0; r < kPage; ++r) table.store_without_name(r, d, false);
  table.store_without_name(kPage + 1, d, false);
  table.store_without_name(2 * kPage + 1, d, false);
  EXPECT_TRUE(table.in_large_pages(kPage + 1));
  EXPECT_FALSE(table.in_large_pages(2 * kPage + 1));
  EXPECT_FALSE(table.in_large_pages(3 * kPage));  // never allocated
}

TEST(FileTableTest, NamesFillBlocksWithoutSpanningThem) {
  // Enough names of odd lengths to fill several blocks of the arena.
  FileTable table(40000);
  auto name_of = [](uint64_t r) { return std::string(100 + r % 157, static_cast<char>('a' + r % 26)); };
  uint64_t bytes = 0;
  for (uint64_t r = 0; bytes < 3 * FileTable::kNameBlockBytes; ++r) {
    table.set_name(r, name_of(r));
    bytes += name_of(r).size();
  }
  for (uint64_t r = 0; r < table.stored_count(); ++r) ASSERT_EQ(table.name(r), name_of(r)) << r;
  // The longest name an entry can hold, and a longer one cut to it.
  table.set_name(1, std::string(0xFFFF, 'x'));
  table.set_name(2, std::string(0x10005, 'y'));
  EXPECT_EQ(table.name(1), std::string(0xFFFF, 'x'));
  EXPECT_EQ(table.name(2), std::string(0xFFFF, 'y'));
  EXPECT_EQ(table.name(3), name_of(3));
}

}  // namespace
}  // namespace qm
