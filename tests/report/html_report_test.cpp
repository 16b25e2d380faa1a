#include "report/html_report.h"

#include <gtest/gtest.h>

#include <string>

#include "support/string_output.h"

namespace qm {
namespace {

// Names reach the data block as JSON strings that no HTML parser reads as
// the end of the block or as markup.
TEST(AppendPageJsonString, EscapesWhatEndsOrOpensMarkup) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "a.txt", "\"a.txt\""},
      {"tag", "<b>bold", "\"\\u003cb\\u003ebold\""},
      {"end of the block", "</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"ampersand", "a&amp;b", "\"a\\u0026amp;b\""},
      {"line separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "\"a\\u2028b\\u2029\""},
      {"other three-byte UTF-8", "\xE2\x80\xA6\xE6\x97\xA5", "\"\xE2\x80\xA6\xE6\x97\xA5\""},
      {"quote, backslash, control, DEL", "\"\\\x01\x7F", "\"\\\"\\\\\\u0001\\u007f\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_page_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// The data of a folder holding one large file and 1,005 files of a byte:
// the 1,000 largest are kept (the large one and 999 others), the 6 below
// 1/20,000 of the total that are not among them are folded into one tile.
TEST(WriteHtmlReport, FoldsSmallFilesBeyondTheLargestThousand) {
  VolumeIndex index;
  index.mutable_entry(5).present = 1;
  index.mutable_entry(5).is_directory = 1;
  index.mutable_entry(30).present = 1;
  index.mutable_entry(30).is_directory = 1;
  index.add_link(30, 5, "<A>");
  index.mutable_entry(40).present = 1;
  index.mutable_entry(40).asize = 100000000;
  index.add_link(40, 30, "big.bin");
  for (uint64_t r = 100; r < 1105; ++r) {
    index.mutable_entry(r).present = 1;
    index.mutable_entry(r).asize = 1;
    std::string name = "s";  // built in steps: GCC 12 misreads the chained + as an overlap
    name += std::to_string(r);
    name += ".TXT";
    index.add_link(r, 30, name);
  }
  index.finish();

  HtmlReportSettings settings;
  settings.filter.root_prefix = "E:\\";
  settings.program_version = "1.2.3";
  settings.scanned = 1700000000;
  settings.volume_bytes = 1 << 30;
  settings.free_bytes = 1 << 20;
  StringOutput out;
  ASSERT_TRUE(write_html_report(index, settings, out));
  const std::string& page = out.text;
  const std::string open = "<script type=\"application/json\" id=\"qm-data\">";
  const size_t start = page.find(open);
  ASSERT_NE(start, std::string::npos);
  const size_t end = page.find("</script>", start);
  const std::string data = page.substr(start + open.size(), end - start - open.size());
  EXPECT_EQ(page.find("QM_DATA"), std::string::npos);
  EXPECT_EQ(page.find("/*QM_"), std::string::npos);
  EXPECT_EQ(page.find("<A>"), std::string::npos);

  EXPECT_NE(data.find("{\"root\":\"E:\\\\\",\"version\":\"1.2.3\",\"scanned\":1700000000,"
                      "\"volume\":1073741824,\"free\":1048576,\"on_disk\":false,"),
            std::string::npos) << data.substr(0, 200);
  EXPECT_NE(data.find("\"folders\":[[\"E:\\\\\",-1,100001005,0,1006,-1],\n"
                      "[\"\\u003cA\\u003e\",0,100001005,0,1006,-1]]"),
            std::string::npos);
  EXPECT_NE(data.find("\"files\":[[\"big.bin\",1,100000000,0,-1],\n[\"s100.TXT\",1,1,0,-1]"),
            std::string::npos);
  EXPECT_NE(data.find("\"small\":[[1,6,6,0]]"), std::string::npos);
  EXPECT_NE(data.find("\"largest\":[0,1,2,"), std::string::npos);
  EXPECT_NE(data.find("\"types\":[[\"bin\",100000000,0,1],\n[\"txt\",1005,0,1005]]"),
            std::string::npos);
}

}  // namespace
}  // namespace qm
