#include "report/ncdu_export.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_time.h"
#include "support/string_output.h"

namespace qm {
namespace {

// The version and the timestamp repeat the settings in write(). The array opened here is closed by
// the last ] of each expected text.
constexpr std::string_view kHeader =
    "[1,2,{\"progname\":\"quillmoss\",\"progver\":\"9.8.7\",\"timestamp\":1700000000},\n";

// The header followed by `body`, built in steps (GCC 12 misreads a chained +
// of such literals as a copy out of bounds in the ThreadSanitizer build).
std::string with_header(std::string_view body) {
  std::string text(kHeader);
  text += body;
  return text;
}

// A volume described entry by entry: folders, files and their links.
class NcduExportTest : public testing::Test {
 protected:
  NcduExportTest() { folder(5); }

  void folder(uint64_t record) {
    VolumeEntry& entry = index.mutable_entry(record);
    entry.present = true;
    entry.is_directory = true;
  }
  // A dsize of 0 leaves that key out of the expected object.
  void file(uint64_t record, uint64_t asize, uint64_t dsize, bool reparse = false) {
    VolumeEntry& entry = index.mutable_entry(record);
    entry.present = true;
    entry.asize = asize;
    entry.dsize = dsize;
    entry.is_reparse = reparse;
  }
  // Gives a record one name in one folder; a second call for the same file makes a hard link. The
  // parent need not exist, which the orphan tests rely on. Entries are expected in the order of
  // these calls, not of record numbers: "plain" (record 32) comes before "twice" (record 22).
  void link(uint64_t record, uint64_t parent, std::string_view name) {
    index.add_link(record, parent, name);
  }

  // The export with the identities every entry carries taken out (the
  // test of identities checks them), so that the other tests show the rest.
  std::string write(std::vector<std::string> excludes = {}) {
    return without_identities(write_whole(std::move(excludes)));
  }
  std::string write_whole(std::vector<std::string> excludes = {},
                          std::optional<uint64_t> serial = {}) {
    index.finish();
    NcduExportSettings settings{"E:\\", std::move(excludes), "9.8.7", 1700000000, serial};
    StringOutput out;
    Status written = write_ncdu_export(index, settings, out);
    EXPECT_TRUE(written);
    return out.text;
  }
  // The text less every ,"ino":N,"seq":N pair.
  static std::string without_identities(const std::string& text) {
    constexpr std::string_view kIno = ",\"ino\":";
    constexpr std::string_view kSeq = ",\"seq\":";
    auto digits_end = [&](size_t at) {
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      return at;
    };
    std::string out;
    size_t done = 0;
    for (size_t at = text.find(kIno); at != std::string::npos; at = text.find(kIno, at + 1)) {
      const size_t seq = digits_end(at + kIno.size());
      if (text.compare(seq, kSeq.size(), kSeq) != 0) continue;
      out.append(text, done, at - done);
      done = digits_end(seq + kSeq.size());
    }
    out.append(text, done);
    return out;
  }

  VolumeIndex index;
};

TEST_F(NcduExportTest, FoldersAreArraysFilesObjectsHardLinksCarryTheirRecord) {
  folder(20);
  file(30, 5000, 8192);
  file(31, 300, 0);
  index.mutable_entry(31).has_mtime = true;
  index.mutable_entry(31).mtime = seconds_of_unix(1600000000);
  link(20, 5, "Data");
  link(30, 20, "a \"quoted\"\\name");
  link(30, 5, "again");
  link(31, 20, "tab\there");
  EXPECT_EQ(write(), with_header(
                         "[{\"name\":\"E:\\\\\"},\n"
                         "[{\"name\":\"Data\"},\n"
                         "{\"name\":\"a \\\"quoted\\\"\\\\name\",\"asize\":5000,\"dsize\":8192,"
                         "\"hlnkc\":true,\"nlink\":2},\n"
                         "{\"name\":\"tab\\there\",\"asize\":300,\"mtime\":1600000000}],\n"
                         "{\"name\":\"again\",\"asize\":5000,\"dsize\":8192,"
                         "\"hlnkc\":true,\"nlink\":2}]]\n"));
}

// Every entry, folders and the root included, carries its record as "ino"
// and the record's sequence number as "seq"; the header the serial number.
TEST_F(NcduExportTest, EveryEntryCarriesItsRecordAndSequenceNumber) {
  folder(20);
  file(30, 5000, 0);
  file(31, 7, 0);
  index.mutable_entry(5).sequence = 5;
  index.mutable_entry(20).sequence = 3;
  index.mutable_entry(30).sequence = 65535;
  link(20, 5, "Data");
  link(30, 20, "a");
  link(30, 5, "b");
  link(31, 20, "c");
  EXPECT_EQ(write_whole({}, 0x00C0FFEE12345678),
            "[1,2,{\"progname\":\"quillmoss\",\"progver\":\"9.8.7\",\"timestamp\":1700000000,"
            "\"serial\":\"00C0FFEE12345678\"},\n"
            "[{\"name\":\"E:\\\\\",\"ino\":5,\"seq\":5},\n"
            "[{\"name\":\"Data\",\"ino\":20,\"seq\":3},\n"
            "{\"name\":\"a\",\"asize\":5000,\"ino\":30,\"seq\":65535,\"hlnkc\":true,\"nlink\":2},\n"
            "{\"name\":\"c\",\"asize\":7,\"ino\":31,\"seq\":0}],\n"
            "{\"name\":\"b\",\"asize\":5000,\"ino\":30,\"seq\":65535,\"hlnkc\":true,"
            "\"nlink\":2}]]\n");
}

TEST_F(NcduExportTest, ReparsePointsAndExclusionsAreNotDescendedNorOrphaned) {
  folder(20);
  folder(21);
  folder(22);
  file(30, 10, 4096);
  file(31, 0, 0, true);
  link(20, 5, "Junction");
  index.mutable_entry(20).is_reparse = true;
  link(21, 5, "Skip");
  link(22, 21, "Deep");
  link(30, 22, "f");
  link(30, 5, "kept link");
  link(31, 5, "symlink");
  EXPECT_EQ(write({"e:\\skip"}), with_header(
                                     "[{\"name\":\"E:\\\\\"},\n"
                                     "{\"name\":\"Junction\",\"notreg\":true},\n"
                                     "{\"name\":\"Skip\",\"excluded\":\"pattern\"},\n"
                                     "{\"name\":\"kept link\",\"asize\":10,\"dsize\":4096,"
                                     "\"hlnkc\":true,\"nlink\":2},\n"
                                     "{\"name\":\"symlink\",\"notreg\":true}]]\n"));
}

TEST_F(NcduExportTest, BrokenChainsAndCyclesGoToOneOrphanFolderEachFolderOnce) {
  folder(20);
  folder(21);
  folder(22);
  file(30, 1, 0);
  file(31, 2, 0);
  file(32, 3, 0);
  link(30, 99, "parent out of the table");
  link(31, 32, "parent is a file");
  folder(24);  // a folder without a name of its own
  file(33, 4, 0);
  link(33, 24, "parent has no name");
  link(32, 5, "plain");
  // 20 and 21 hold each other; 22 has two links.
  link(20, 21, "cycle a");
  link(21, 20, "cycle b");
  link(22, 5, "twice");
  link(22, 20, "twice again");
  // A real folder with the orphan folder's name makes it longer.
  folder(23);
  link(23, 5, std::string(kOrphanFolderName));
  EXPECT_EQ(write(), with_header(
                         "[{\"name\":\"E:\\\\\"},\n"
                         "{\"name\":\"plain\",\"asize\":3},\n"
                         "[{\"name\":\"twice\"}],\n"
                         "[{\"name\":\"<orphans:>\"}],\n"
                         "[{\"name\":\"<orphans:>:\"},\n"
                         "{\"name\":\"parent out of the table\",\"asize\":1},\n"
                         "{\"name\":\"parent is a file\",\"asize\":2},\n"
                         "{\"name\":\"parent has no name\",\"asize\":4},\n"
                         "[{\"name\":\"cycle a\"},\n"
                         "[{\"name\":\"cycle b\"}]]]]]\n"));
}

// What a damaged record gives: an empty name is shown by a placeholder that
// no name of the volume holds (a clashing one grows by ':'), and sizes past
// any NTFS file's (2^53, what a browser reading doubles takes back exactly)
// are clamped.
TEST_F(NcduExportTest, EmptyNamesGetAPlaceholderAndHugeSizesAreClamped) {
  folder(20);
  file(30, uint64_t{1} << 63, ~uint64_t{0});
  file(31, (uint64_t{1} << 53) + 1, (uint64_t{1} << 53) - 1);
  file(32, 1, 0);
  file(33, 2, 0);
  link(20, 5, "");
  link(30, 20, "huge");
  link(31, 20, "");
  link(32, 20, "<unnamed:31>");
  link(32, 20, "<unnamed:31>:");
  link(33, 5, "<unnamed:3>");
  EXPECT_EQ(write(), with_header(
                         "[{\"name\":\"E:\\\\\"},\n"
                         "[{\"name\":\"<unnamed:20>\"},\n"
                         "{\"name\":\"huge\",\"asize\":9007199254740992,"
                         "\"dsize\":9007199254740992},\n"
                         "{\"name\":\"<unnamed:31>::\",\"asize\":9007199254740992,"
                         "\"dsize\":9007199254740991},\n"
                         "{\"name\":\"<unnamed:31>\",\"asize\":1,\"hlnkc\":true,"
                         "\"nlink\":2},\n"
                         "{\"name\":\"<unnamed:31>:\",\"asize\":1,\"hlnkc\":true,"
                         "\"nlink\":2}],\n"
                         "{\"name\":\"<unnamed:3>\",\"asize\":2}]]\n"));
}

// Names like placeholders, stored out of their sorted order, in the folder
// of a damaged record: its placeholder is none of them.
TEST_F(NcduExportTest, APlaceholderClashesWithNoNameOfItsFolderWhateverTheirOrder) {
  folder(20);
  file(31, 4, 0);
  file(32, 1, 0);
  file(33, 2, 0);
  file(34, 3, 0);
  link(20, 5, "Names");
  link(32, 20, "<unnamed:31>:");
  link(33, 20, "<unnamed:3>");
  link(34, 20, "<unnamed:31>");
  link(31, 20, "");
  EXPECT_EQ(write(), with_header(
                         "[{\"name\":\"E:\\\\\"},\n"
                         "[{\"name\":\"Names\"},\n"
                         "{\"name\":\"<unnamed:31>:\",\"asize\":1},\n"
                         "{\"name\":\"<unnamed:3>\",\"asize\":2},\n"
                         "{\"name\":\"<unnamed:31>\",\"asize\":3},\n"
                         "{\"name\":\"<unnamed:31>::\",\"asize\":4}]]]\n"));
}

TEST_F(NcduExportTest, AnOrphanWithTwoNamesInTwoMissingFoldersIsWrittenOnce) {
  file(30, 7, 0);
  link(30, 98, "one name");
  link(30, 99, "other name");
  EXPECT_EQ(write(), with_header(
                         "[{\"name\":\"E:\\\\\"},\n"
                         "[{\"name\":\"<orphans:>\"},\n"
                         "{\"name\":\"one name\",\"asize\":7,\"hlnkc\":true,"
                         "\"nlink\":2}]]]\n"));
}

TEST_F(NcduExportTest, ChainOfTenThousandFoldersIsWrittenWhole) {
  constexpr uint64_t kDepth = 10000;
  uint64_t parent = 5;
  for (uint64_t i = 0; i < kDepth; ++i) {
    folder(100 + i);
    link(100 + i, parent, "d");
    parent = 100 + i;
  }
  file(100 + kDepth, 7, 0);
  link(100 + kDepth, parent, "bottom");
  const std::string text = write();
  std::string expected(kHeader);
  expected += "[{\"name\":\"E:\\\\\"}";
  for (uint64_t i = 0; i < kDepth; ++i) expected += ",\n[{\"name\":\"d\"}";
  expected += ",\n{\"name\":\"bottom\",\"asize\":7}";
  expected.append(kDepth + 1, ']');
  expected += "]\n";
  EXPECT_EQ(text, expected);
}

TEST_F(NcduExportTest, OutputIsBufferedAndAFailedWriteIsReturned) {
  for (uint64_t i = 0; i < 40000; ++i) {
    file(100 + i, i, 0);
    link(100 + i, 5, "a file with a fairly long name to fill the buffer");
  }
  index.finish();
  NcduExportSettings settings{"E:\\", {}, "1", 0, {}};
  struct CountingOutput : OutputStream {
    Status write(std::string_view text) override {
      ++writes;
      bytes += text.size();
      return {};
    }
    int writes = 0;
    size_t bytes = 0;
  } counting;
  ASSERT_TRUE(write_ncdu_export(index, settings, counting));
  EXPECT_GT(counting.bytes, size_t{2} << 20);
  EXPECT_LE(counting.writes, static_cast<int>(counting.bytes >> 20) + 1);

  StringOutput failing;
  failing.writes_before_failure = 1;
  Status written = write_ncdu_export(index, settings, failing);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, 32);
  EXPECT_LT(failing.text.size(), counting.bytes);
}

TEST(AppendJsonString, EscapesLikeTheReport) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"C:\\", "\"C:\\\\\""},
      // DEL as ncdu's own export writes it; the browsers refuse it raw.
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"a\x7f" "b\x7f", "\"a\\u007fb\\u007f\""},
      {"\xC3\xBC\x7f\"\x7f\n", "\"\xC3\xBC\\u007f\\\"\\u007f\\n\""},
      // NUL ends a name in ncdu, and a name that begins with it is none.
      {std::string("\0a\0", 3), "\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\""},
      {"\x1f" "a", "\"\\u001fa\""},  // the last control, at the start of the plain run
      {"Gr\xC3\xBC\xC3\x9F" "e", "\"Gr\xC3\xBC\xC3\x9F" "e\""},
      {"\xC3\x7f", "\"\xEF\xBF\xBD\\u007f\""},  // a cut sequence before DEL
  };
  for (const auto& [text, json] : cases) {
    // The x already in the string shows that the function appends and does not clear it.
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + json);
  }
}

}  // namespace
}  // namespace qm
