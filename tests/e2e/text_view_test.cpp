// Both programs' text view (--format text) of the report volume
// (tests/e2e/images/selection.desc) and their whole-volume export with an
// exclusion: the same selection as the JSON lines, as a table with its
// closing line; excluded folders as excluded entries without contents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

class FormatsOnBothPrograms : public testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(require_target(GetParam()));
    const BuiltImage built = built_image("e2e_selection.img");
    ASSERT_EQ(built.error, "");
    image = built.path;
  }
  RunResult run(const std::vector<std::string>& args) {
    return run_target(GetParam(), args, {{'E', image}});
  }
  std::string image;
};

TEST_P(FormatsOnBothPrograms, TextViewIsTheReportsSelectionAsATable) {
  const RunResult limited = run({"--format", "text", "--limit", "4", "E:"});
  EXPECT_EQ(limited.exit_code, 0) << limited;
  EXPECT_EQ(limited.err, "") << limited;
  EXPECT_EQ(limited.out,
            "  10.0 GiB  E:\\VMs\\disk.vhdx\n"
            "   5.0 GiB  E:\\VMs\\base.qcow2\n"
            "   4.0 GiB  E:\\Users\\Bob\\Videos\\film1.mkv\n"
            "   3.0 GiB  E:\\Windows\\MEMORY.DMP\n"
            "4 files, 22.0 GiB\n");

  const RunResult small = run({"--format", "text", "--skip-optional", "1", "--min-bytes",
                               "700000000", "--exclude", "E:\\Temp", "--exclude",
                               "E:\\Users\\Bob\\Videos\\film1.mkv", "E:"});
  EXPECT_EQ(small.exit_code, 0) << small;
  EXPECT_EQ(small.out,
            "   2.0 GiB  E:\\Users\\Bob\\Videos\\film2.mkv\n"
            "   1.1 GiB  E:\\Temp2\\c.iso\n"
            "   1.0 GiB  E:\\Users\\Bob\\Videos\\Grüße Ωμέγα.mp4\n"
            " 700.0 MiB  E:\\Users\\Bob\\Documents\\say\"hi\".iso\n"
            "4 files, 4.8 GiB\n");
}

TEST_P(FormatsOnBothPrograms, ExportShowsExcludedFoldersClosed) {
  const RunResult exported = run({"--format", "ncdu", "--exclude", "e:/temp", "E:"});
  EXPECT_EQ(exported.exit_code, 0) << exported;
  EXPECT_EQ(exported.err, "") << exported;
  EXPECT_NE(exported.out.find("\n{\"name\":\"Temp\",\"excluded\":\"pattern\"},\n"),
            std::string::npos);
  EXPECT_EQ(exported.out.find("a.iso"), std::string::npos);
  EXPECT_EQ(exported.out.find("b.iso"), std::string::npos);
  // A sibling whose name only begins the same way, and the metadata files.
  EXPECT_NE(exported.out.find("\n{\"name\":\"c.iso\",\"asize\":1153433600,"), std::string::npos);
  EXPECT_NE(exported.out.find("\n{\"name\":\"pagefile.sys\",\"asize\":17179869184,"),
            std::string::npos);
  EXPECT_NE(exported.out.find("\n{\"name\":\"$MFT\","), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, FormatsOnBothPrograms, testing::ValuesIn(all_targets()),
                         target_test_name);

}  // namespace
}  // namespace qm::e2e
