/*
 * Checks, byte for byte, what the row formatters and writers produce as JSON lines, CSV and text.
 * The first tests call the formatters on single times and rows. The later ones pass whole vectors
 * to write_rows and write_type_rows and compare what a StringOutput collected, closing lines and
 * empty lists included. The last test limits the writes a StringOutput accepts, to see that a
 * failure reaches the caller and ends the output.
 */
#include "report/row_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_time.h"
#include "support/string_output.h"

namespace qm {
namespace {

// Times are seconds since 1601; the cases are given in Unix seconds, negative
// before 1970, as other tools print them.
TEST(FormatIsoTime, CalendarDaysLeapYearsAndCenturies) {
  const std::pair<int64_t, std::string> cases[] = {
      {-11644473600, "1601-01-01T00:00:00Z"},  // FILETIME 0
      {-11644473599, "1601-01-01T00:00:01Z"},
      {-11639376000, "1601-03-01T00:00:00Z"},  // 1601 is no leap year
      {-11486707201, "1605-12-31T23:59:59Z"},
      {-11481609600, "1606-03-01T00:00:00Z"},
      {-8520336000, "1700-01-01T00:00:00Z"},   // a century year, no leap year
      {-8514979200, "1700-03-04T00:00:00Z"},
      {-1222171200, "1931-04-10T12:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},   // a leap day of a year divisible by 400
      {1714564800, "2024-05-01T12:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},  // 2100 is no leap year
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [unix_seconds, text] : cases) {
    SCOPED_TRACE(text);
    // Shifts the epoch by the 11644473600 seconds between 1601 and 1970. The sum must not be
    // negative, as the cast to unsigned would wrap it; the first case lands exactly on 0.
    const auto seconds = static_cast<uint64_t>(unix_seconds + 11644473600);
    EXPECT_EQ(format_iso_time(seconds), text);
    EXPECT_EQ(format_iso_date(seconds), text.substr(0, 10));
  }
}

// Leaves files at its default and ranks by size. has_modified is set even when modified is 0, so a
// zero time prints as 1601-01-01; a row without a time needs the flag cleared afterwards.
ReportRow file_row(std::string path, uint64_t size, uint64_t on_disk, uint64_t modified) {
  ReportRow row;
  row.path = std::move(path);
  row.size = size;
  row.on_disk = on_disk;
  row.modified = modified;
  row.has_modified = true;
  row.rank = size;
  return row;
}

TEST(FormatRowJson, KeysFollowTheOptions) {
  ReportRow file = file_row("C:\\a \"b\".iso", 10, 4096, seconds_of_unix(1714564800));
  ReportRow untimed = file;
  untimed.has_modified = false;
  ReportRow folder;
  folder.path = "C:\\Users\\Ann";
  folder.size = 7;
  folder.on_disk = 8;
  folder.files = 3;
  struct Case {
    const ReportRow& row;
    // The flags stand in the order files, on_disk, modified, which is not the order of output:
    // on_disk comes before files in the line.
    RowColumns columns;
    std::string line;
  };
  const Case cases[] = {
      {file, {}, "{\"size\":10,\"path\":\"C:\\\\a \\\"b\\\".iso\"}\n"},
      {file, {false, true, false}, "{\"size\":10,\"on_disk\":4096,\"path\":\"C:\\\\a \\\"b\\\".iso\"}\n"},
      {file, {false, true, true},
       "{\"size\":10,\"on_disk\":4096,\"modified\":\"2024-05-01T12:00:00Z\",\"path\":\"C:\\\\a "
       "\\\"b\\\".iso\"}\n"},
      {untimed, {false, false, true}, "{\"size\":10,\"path\":\"C:\\\\a \\\"b\\\".iso\"}\n"},
      {folder, {true, false, false}, "{\"size\":7,\"files\":3,\"path\":\"C:\\\\Users\\\\Ann\"}\n"},
      {folder, {true, true, true},
       "{\"size\":7,\"on_disk\":8,\"files\":3,\"path\":\"C:\\\\Users\\\\Ann\"}\n"},
  };
  // A key is left out, not written as null, when its column is off or the row has no time. The
  // folder has none either, so its last case asks for modified in vain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_row_json(c.row, c.columns), c.line);
  }
}

TEST(FormatRowCsv, QuotesOnlyWhatNeedsIt) {
  const RowColumns files{false, true, true};
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\plain name.iso", "C:\\plain name.iso"},
      {"C:\\a,b.iso", "\"C:\\a,b.iso\""},
      {"C:\\say \"hi\".iso", "\"C:\\say \"\"hi\"\".iso\""},
      {"C:\\two\nlines", "\"C:\\two\nlines\""},
      {"C:\\cr\rhere", "\"C:\\cr\rhere\""},
      {"C:\\Grüße;tab\there", "C:\\Grüße;tab\there"},
  };
  // A comma, a quote, a line feed or a carriage return puts the field in quotes, and a quote
  // inside is doubled. Spaces, semicolons, tabs and non-ASCII letters do not.
  for (const auto& [path, field] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(format_row_csv(file_row(path, 5, 0, 0), files),
              "5,0,1601-01-01T00:00:00Z," + field + "\r\n");
  }
  ReportRow untimed = file_row("C:\\x", 1, 2, 0);
  untimed.has_modified = false;
  // The missing time leaves an empty field, so that the path stays in the fourth column, as in the
  // header.
  EXPECT_EQ(format_row_csv(untimed, files), "1,2,,C:\\x\r\n");
  ReportRow folder = untimed;
  folder.files = 9;
  // In CSV, files takes the place of modified: with both flags on, the row still has four fields.
  EXPECT_EQ(format_row_csv(folder, RowColumns{true, true, true}), "1,2,9,C:\\x\r\n");
  EXPECT_EQ(format_csv_header(files), "\xEF\xBB\xBFsize,on_disk,modified,path\r\n");
  // on_disk is off here and still gets its column, unlike in JSON.
  EXPECT_EQ(format_csv_header(RowColumns{true, false, false}),
            "\xEF\xBB\xBFsize,on_disk,files,path\r\n");
}

TEST(WriteRows, TextColumnsAndClosingLines) {
  const std::vector<ReportRow> files = {
      file_row("C:\\big\tone", 5368709120, 4096, seconds_of_unix(1714564800)),
      file_row("C:\\small", 812, 0, 10422302400)};  // 1931-04-10T12:00:00Z
  StringOutput plain;
  ASSERT_TRUE(write_rows(files, RowColumns{false, true, true}, RowFormat::kText, plain));
  EXPECT_EQ(plain.text,
            "   5.0 GiB     4.0 KiB  2024-05-01  C:\\big<U+0009>one\n"
            "     812 B         0 B  1931-04-10  C:\\small\n"
            "2 files, 5.0 GiB, 4.0 KiB on disk\n");

  ReportRow folder;
  folder.path = "C:\\";
  folder.size = 2048;
  folder.files = 12;
  StringOutput folders;
  ASSERT_TRUE(write_rows({folder}, RowColumns{true, false, false}, RowFormat::kText, folders));
  EXPECT_EQ(folders.text, "   2.0 KiB          12  C:\\\n1 folder\n");

  // With no rows, the files flag alone decides between folders and files in the closing line.
  StringOutput none;
  ASSERT_TRUE(write_rows({}, RowColumns{true, false, false}, RowFormat::kText, none));
  EXPECT_EQ(none.text, "0 folders\n");
  StringOutput empty_csv;
  ASSERT_TRUE(write_rows({}, RowColumns{}, RowFormat::kCsv, empty_csv));
  EXPECT_EQ(empty_csv.text, "\xEF\xBB\xBFsize,on_disk,modified,path\r\n");
}

TEST(WriteTypeRows, EveryFormWithAndWithoutSizesOnDisk) {
  // The 4096 bytes that mkv has more on disk vanish in text, where both sizes round to 5.0 GiB,
  // while CSV keeps them. The empty extension reads (none) in text and stays empty elsewhere.
  const std::vector<TypeTotal> types = {{"mkv", 5368709120, 5368713216, 3},
                                        {"", 812, 4096, 1},
                                        {"a,\"b", 7, 0, 1}};
  StringOutput json;
  ASSERT_TRUE(write_type_rows(types, false, RowFormat::kJsonLines, json));
  EXPECT_EQ(json.text,
            "{\"ext\":\"mkv\",\"size\":5368709120,\"files\":3}\n"
            "{\"ext\":\"\",\"size\":812,\"files\":1}\n"
            "{\"ext\":\"a,\\\"b\",\"size\":7,\"files\":1}\n");
  StringOutput json_on_disk;
  ASSERT_TRUE(write_type_rows({types[1]}, true, RowFormat::kJsonLines, json_on_disk));
  EXPECT_EQ(json_on_disk.text, "{\"ext\":\"\",\"size\":812,\"on_disk\":4096,\"files\":1}\n");

  StringOutput text;
  ASSERT_TRUE(write_type_rows(types, true, RowFormat::kText, text));
  EXPECT_EQ(text.text,
            "   5.0 GiB     5.0 GiB           3  .mkv\n"
            "     812 B     4.0 KiB           1  (none)\n"
            "       7 B         0 B           1  .a,\"b\n"
            "3 types\n");

  StringOutput csv;
  ASSERT_TRUE(write_type_rows(types, false, RowFormat::kCsv, csv));
  EXPECT_EQ(csv.text,
            "\xEF\xBB\xBFsize,on_disk,files,ext\r\n"
            "5368709120,5368713216,3,mkv\r\n"
            "812,4096,1,\r\n"
            "7,0,1,\"a,\"\"b\"\r\n");
}

TEST(WriteRows, StopsAtTheFirstFailedWrite) {
  const std::vector<ReportRow> files = {file_row("C:\\a", 2, 0, 0), file_row("C:\\b", 1, 0, 0)};
  for (RowFormat format : {RowFormat::kJsonLines, RowFormat::kText, RowFormat::kCsv}) {
    StringOutput out;
    out.writes_before_failure = 1;
    EXPECT_FALSE(write_rows(files, RowColumns{}, format, out).has_value());
    // One line feed for each format means that a line goes out in a single write: the first row in
    // JSON lines and text, the header with its byte order mark in CSV.
    EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace qm
