// Both programs' report of volumes whose $MFT is cut into many pieces, made
// by the ntfs-3g library: one whose runs continue through record 0's
// attribute list (tests/images/mft_attribute_list.desc) and one with 512-byte
// clusters whose pieces of odd lengths end inside records
// (tests/images/mft_odd_pieces.desc). The expected report is worked out from
// the library's own view of the volume (NAME.export): every file of at least
// the threshold outside the system folders, largest first, with the path the
// library's links give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/library_view.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

constexpr uint64_t kRoot = 5;
constexpr uint64_t kFirstUserRecord = 16;  // records below hold the volume's metadata

struct LibraryFile {
  uint64_t size = 0;
  std::string path;
};

struct LibraryView {
  bool readable = false;
  std::vector<LibraryFile> files;  // every user file, in no order
};

// The files of NAME.export with their paths: each record's first link, up
// through its folders to the root.
LibraryView read_view(const std::string& path) {
  LibraryView view;
  const std::optional<LibraryVolume> volume = read_library_view(path);
  if (!volume) return view;
  struct Entry {
    bool is_directory = false;
    uint64_t asize = 0;
    bool linked = false;
    uint64_t parent = 0;
    std::string name;
  };
  std::map<uint64_t, Entry> entries;
  for (const auto& [record, library] : volume->entries) {
    Entry& e = entries[record];
    e.is_directory = library.is_directory;
    e.asize = library.is_reparse ? 0 : library.asize;  // a reparse point is never reported
  }
  for (const LibraryLink& link : volume->links) {
    Entry& e = entries[link.record];
    if (!e.linked) {
      e.linked = true;
      e.parent = link.parent;
      e.name = link.name;
    }
  }
  view.readable = true;
  for (const auto& [record, e] : entries) {
    if (record < kFirstUserRecord || e.is_directory || !e.linked) continue;
    std::string full = e.name;
    uint64_t at = e.parent;
    bool reaches_root = true;
    for (int depth = 0; at != kRoot; ++depth) {
      const auto it = entries.find(at);
      if (it == entries.end() || !it->second.linked || depth > 64) {
        reaches_root = false;
        break;
      }
      full = it->second.name + "\\" + full;
      at = it->second.parent;
    }
    if (reaches_root && full[0] != '$') view.files.push_back({e.asize, "E:\\" + full});
  }
  return view;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// The report lines of every file at or above `min_bytes`, in report order.
// The images' names need no escaping but the backslash.
std::string expected_report(std::vector<LibraryFile> files, uint64_t min_bytes) {
  std::erase_if(files, [&](const LibraryFile& f) { return f.size < min_bytes; });
  std::sort(files.begin(), files.end(), [](const LibraryFile& a, const LibraryFile& b) {
    if (a.size != b.size) return a.size > b.size;
    return ascii_lower(a.path) < ascii_lower(b.path);
  });
  std::string out;
  for (const LibraryFile& f : files) {
    std::string escaped;
    for (char c : f.path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    out += "{\"size\":" + std::to_string(f.size) + ",\"path\":\"" + escaped + "\"}\n";
  }
  return out;
}

struct LayoutCase {
  const char* name;
  const char* image;
  std::vector<std::string> args;
  uint64_t min_bytes;    // what args ask for
  size_t least_files;    // the layout holds at least this many such files
  Applies applies = Applies::kBoth;
};

class FragmentedMft : public testing::TestWithParam<OnTarget<LayoutCase>> {};

TEST_P(FragmentedMft, ReportIsTheLibrarysListing) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  ASSERT_EQ(image.error, "");
  const std::string stem = image.path.substr(0, image.path.rfind('.'));
  const LibraryView view = read_view(stem + ".export");
  ASSERT_TRUE(view.readable) << stem << ".export is missing or malformed";
  const std::string expected = expected_report(view.files, c.min_bytes);
  ASSERT_GE(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')),
            c.least_files)
      << "the image is not what the case says";

  const RunResult run = run_target(target, c.args, {{'E', image.path}});
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.err, "") << run;
  EXPECT_EQ(run.out, expected);
}

const std::vector<LayoutCase> kCases = {
    // The only file above the default threshold lies in a record far past
    // the runs that record 0 holds itself.
    {"AttributeListDefaults", "mft_attribute_list.img", {"E:"}, 314572800, 1},
    {"AttributeListEveryFile", "mft_attribute_list.img",
     {"--min-bytes", "1", "--limit", "0", "E:"}, 1, 12001},
    {"OddPiecesDefaults", "mft_odd_pieces.img", {"E:"}, 314572800, 16},
    {"OddPiecesAboveOneMebibyte", "mft_odd_pieces.img",
     {"--min-bytes", "1048576", "--limit", "0", "E:"}, 1048576, 32},
    {"OddPiecesEveryFile", "mft_odd_pieces.img", {"--min-bytes", "1", "--limit", "0", "E:"}, 1,
     1600},
};

INSTANTIATE_TEST_SUITE_P(Programs, FragmentedMft, testing::ValuesIn(on_targets(kCases)),
                         on_target_name<LayoutCase>);

}  // namespace
}  // namespace qm::e2e
