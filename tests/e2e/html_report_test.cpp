// The HTML report from both programs: the Windows program under Wine writes
// the native program's page byte for byte, but for the time of the scan;
// that time lies within the run; --types 1 agrees as well. The volume's size
// and free space in the page are those libntfs-3g's ntfscluster gives. (The
// page itself is checked in a browser by tests/browser.)
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "e2e/built_images.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

const std::regex kScanned("\"scanned\":([0-9]+)");

std::string without_scan_time(const std::string& page) {
  return std::regex_replace(page, kScanned, "\"scanned\":0", std::regex_constants::format_first_only);
}

TEST(HtmlReport, WindowsProgramWritesTheNativePage) {
  ASSERT_EQ(windows_unavailable_reason(), "");
  const BuiltImage built = built_image("e2e_names.img");
  ASSERT_EQ(built.error, "");
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  const RunResult native = run_target(Target::kNative, {"--format", "html", "E:"}, {{'E', built.path}});
  const RunResult windows = run_target(Target::kWindows, {"--format", "html", "E:"}, {{'E', built.path}});
  const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_EQ(native.exit_code, 0) << native;
  ASSERT_EQ(windows.exit_code, 0) << windows;
  EXPECT_EQ(windows.err, "");
  std::smatch scanned;
  ASSERT_TRUE(std::regex_search(windows.out, scanned, kScanned));
  const uint64_t at = std::stoull(scanned[1].str());
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(without_scan_time(windows.out), without_scan_time(native.out));
  EXPECT_NE(native.out.find("\\u003cb\\u003ebold"), std::string::npos);
  EXPECT_EQ(native.out.find("<b>bold"), std::string::npos);

  const std::vector<std::string> types = {"--types", "1", "--min-bytes", "1", "E:"};
  const RunResult native_types = run_target(Target::kNative, types, {{'E', built.path}});
  const RunResult windows_types = run_target(Target::kWindows, types, {{'E', built.path}});
  ASSERT_EQ(native_types.exit_code, 0) << native_types;
  EXPECT_EQ(windows_types.out, native_types.out);
  EXPECT_NE(native_types.out.find("{\"ext\":\"mkv\",\"size\":2097152,\"files\":1}\n"), std::string::npos)
      << native_types.out;
}

// The number after `label` and a colon in ntfscluster's listing.
std::optional<uint64_t> ntfscluster_field(const std::string& listing, const std::string& label) {
  std::smatch found;
  if (!std::regex_search(listing, found, std::regex(label + " *: *([0-9]+)"))) return std::nullopt;
  return std::stoull(found[1].str());
}

class HtmlReportSpace : public testing::TestWithParam<const char*> {};

TEST_P(HtmlReportSpace, VolumeAndFreeBytesAreLibntfs3gs) {
  const BuiltImage built = built_image(GetParam());
  ASSERT_EQ(built.error, "");
  const RunResult page = run_native({"--device", "E:=" + built.path, "--format", "html", "E:"});
  ASSERT_EQ(page.exit_code, 0) << page;
  std::smatch space;
  ASSERT_TRUE(std::regex_search(page.out, space, std::regex("\"volume\":([0-9]+),\"free\":([0-9]+)")));
  ASSERT_NE(std::string(QM_NTFSCLUSTER), "") << "ntfscluster is missing (scripts/setup installs ntfs-3g)";
  const RunResult listing = run_program(QM_NTFSCLUSTER, {"-i", built.path});
  ASSERT_EQ(listing.exit_code, 0) << listing;
  EXPECT_EQ(std::optional<uint64_t>(std::stoull(space[1].str())),
            ntfscluster_field(listing.out, "bytes per volume"));
  EXPECT_EQ(std::optional<uint64_t>(std::stoull(space[2].str())),
            ntfscluster_field(listing.out, "bytes of free space"));
}

// The sums of one field over every line of `text` that has it.
uint64_t sum_of(const std::string& text, const std::string& key) {
  uint64_t sum = 0;
  const std::regex field("\"" + key + "\":([0-9]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
       it != std::sregex_iterator(); ++it) {
    sum += std::stoull((*it)[1].str());
  }
  return sum;
}

// --types 1 counts what the root's folder total counts: its groups add up
// to the root's size and file count, and ranked on disk (where the groups
// that take nothing fall below any threshold) to its bytes on disk.
TEST_P(HtmlReportSpace, TypesAddUpToTheRootsFolderTotal) {
  const BuiltImage built = built_image(GetParam());
  ASSERT_EQ(built.error, "");
  const std::string device = "E:=" + built.path;
  const RunResult root = run_native({"--device", device, "--folders", "1", "--depth", "0",
                                     "--on-disk", "1", "--min-bytes", "1", "E:"});
  const RunResult types = run_native({"--device", device, "--types", "1", "--min-bytes", "1",
                                      "--limit", "0", "E:"});
  const RunResult on_disk = run_native({"--device", device, "--types", "1", "--on-disk", "1",
                                        "--min-bytes", "1", "--limit", "0", "E:"});
  ASSERT_EQ(root.exit_code, 0) << root;
  ASSERT_EQ(types.exit_code, 0) << types;
  ASSERT_EQ(on_disk.exit_code, 0) << on_disk;
  ASSERT_EQ(std::count(root.out.begin(), root.out.end(), '\n'), 1) << root.out;
  EXPECT_EQ(sum_of(types.out, "size"), sum_of(root.out, "size")) << types.out;
  EXPECT_EQ(sum_of(types.out, "files"), sum_of(root.out, "files")) << types.out;
  EXPECT_EQ(sum_of(on_disk.out, "on_disk"), sum_of(root.out, "on_disk")) << on_disk.out;
}

INSTANTIATE_TEST_SUITE_P(Images, HtmlReportSpace,
                         testing::Values("basic.img", "clusters512.img", "clusters64k.img",
                                         "sectors4k.img", "mft_extents.img", "e2e_names.img"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qm::e2e
