// The whole-volume export (--format ncdu) of every test image, checked three
// ways: entry by entry against the ntfs-3g library's view of the image
// (NAME.export beside each image, see tools/image_builder/dump_main.cpp);
// by the two browsers that import it, ncdu (which must re-export it without
// error) and gdu (whose top-level totals must be the library's sums); and
// the Windows program under Wine, whose export must be the same bytes but
// for the timestamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/library_view.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

constexpr uint64_t kRoot = 5;
constexpr uint64_t kGduFolderBytes = 4096;  // gdu 5.22 gives every folder this size
const std::string kOrphans = "<orphans:>";

// ---- the library's view ------------------------------------------------------

// What the export should show of one path.
struct Expected {
  uint64_t record = 0;
  bool folder = false;
};

// Every path below the root, as the library's links give them: folders are
// descended once, reparse points never; a record without a link in a folder
// goes to the orphan folder under its first name.
std::map<std::string, Expected> library_paths(const LibraryVolume& volume,
                                              const std::string& prefix) {
  std::multimap<uint64_t, const LibraryLink*> children;
  for (const LibraryLink& link : volume.links) children.emplace(link.parent, &link);
  auto is_folder = [&](uint64_t record) {
    auto it = volume.entries.find(record);
    return it != volume.entries.end() && it->second.is_directory;
  };
  std::map<std::string, Expected> paths;
  std::set<uint64_t> descended;
  std::vector<std::pair<uint64_t, std::string>> pending = {{kRoot, prefix}};
  descended.insert(kRoot);
  auto walk = [&] {
    while (!pending.empty()) {
      auto [folder, path] = pending.back();
      pending.pop_back();
      auto [begin, end] = children.equal_range(folder);
      for (auto it = begin; it != end; ++it) {
        const LibraryLink& link = *it->second;
        const LibraryEntry& entry = volume.entries.at(link.record);
        const std::string child = path + (path.back() == '\\' ? "" : "\\") + link.name;
        const bool folder_here = entry.is_directory && !entry.is_reparse;
        if (entry.is_directory && !descended.insert(link.record).second) continue;
        paths[child] = {link.record, folder_here};
        if (folder_here) pending.push_back({link.record, child});
      }
    }
  };
  walk();
  std::set<uint64_t> orphaned;
  for (const LibraryLink& link : volume.links) {
    bool has_folder = false;
    for (const LibraryLink& other : volume.links) {
      has_folder = has_folder || (other.record == link.record && is_folder(other.parent));
    }
    if (has_folder || !orphaned.insert(link.record).second) continue;
    const std::string path = prefix + kOrphans + "\\" + link.name;
    const LibraryEntry& entry = volume.entries.at(link.record);
    paths[prefix + kOrphans] = {0, true};
    paths[path] = {link.record, entry.is_directory && !entry.is_reparse};
    if (entry.is_directory) {
      descended.insert(link.record);
      pending.push_back({link.record, path});
      walk();
    }
  }
  return paths;
}

// ---- the export, parsed --------------------------------------------------------

struct Json {
  enum Kind { kNumber, kString, kBool, kObject, kArray } kind = kNumber;
  uint64_t number = 0;
  std::string text;
  std::vector<std::pair<std::string, Json>> members;
  std::vector<Json> items;

  const Json* member(const std::string& key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// Just what the export writes: arrays, objects, strings with escapes,
// unsigned numbers and true.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  std::optional<Json> parse() {
    std::optional<Json> value = parse_value();
    skip_blanks();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) ++at_;
  }
  bool take(char c) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::optional<std::string> parse_string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      c = text_[at_++];
      switch (c) {
        case '"': case '\\': case '/': out.push_back(c); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 'u': {
          if (at_ + 4 > text_.size()) return std::nullopt;
          const unsigned code = std::stoul(text_.substr(at_, 4), nullptr, 16);
          at_ += 4;
          if (code >= 0x80) return std::nullopt;  // the export escapes only controls
          out.push_back(static_cast<char>(code));
          break;
        }
        default: return std::nullopt;
      }
    }
    if (at_ >= text_.size()) return std::nullopt;
    ++at_;
    return out;
  }

  std::optional<Json> parse_value() {
    skip_blanks();
    if (at_ >= text_.size()) return std::nullopt;
    Json value;
    const char c = text_[at_];
    if (c == '[') {
      ++at_;
      value.kind = Json::kArray;
      if (take(']')) return value;
      do {
        std::optional<Json> item = parse_value();
        if (!item) return std::nullopt;
        value.items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return std::nullopt;
    } else if (c == '{') {
      ++at_;
      value.kind = Json::kObject;
      if (take('}')) return value;
      do {
        std::optional<std::string> key = parse_string();
        if (!key || !take(':')) return std::nullopt;
        std::optional<Json> member = parse_value();
        if (!member) return std::nullopt;
        value.members.emplace_back(std::move(*key), std::move(*member));
      } while (take(','));
      if (!take('}')) return std::nullopt;
    } else if (c == '"') {
      std::optional<std::string> text = parse_string();
      if (!text) return std::nullopt;
      value.kind = Json::kString;
      value.text = std::move(*text);
    } else if (text_.compare(at_, 4, "true") == 0) {
      at_ += 4;
      value.kind = Json::kBool;
    } else if (c >= '0' && c <= '9') {
      size_t end = at_;
      while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
      value.number = std::stoull(text_.substr(at_, end - at_));
      at_ = end;
    } else {
      return std::nullopt;
    }
    return value;
  }

  const std::string& text_;
  size_t at_ = 0;
};

struct Exported {
  bool folder = false;
  std::map<std::string, uint64_t> numbers;  // asize, dsize, ino, nlink, mtime
  bool hlnkc = false;
  bool notreg = false;
};

uint64_t number_of(const Exported& e, const std::string& key) {
  auto it = e.numbers.find(key);
  return it == e.numbers.end() ? 0 : it->second;
}

// Path to entry, root included; false when the tree is malformed.
bool collect(const Json& node, const std::string& parent, std::map<std::string, Exported>& out) {
  const bool folder = node.kind == Json::kArray;
  const Json* info = folder ? (node.items.empty() ? nullptr : &node.items[0]) : &node;
  if (info == nullptr || info->kind != Json::kObject) return false;
  const Json* name = info->member("name");
  if (name == nullptr || name->kind != Json::kString) return false;
  const std::string path =
      parent.empty() ? name->text : parent + (parent.back() == '\\' ? "" : "\\") + name->text;
  Exported e;
  e.folder = folder;
  for (const auto& [key, value] : info->members) {
    if (value.kind == Json::kNumber) e.numbers[key] = value.number;
    if (key == "hlnkc") e.hlnkc = true;
    if (key == "notreg") e.notreg = true;
  }
  if (!out.emplace(path, e).second) return false;  // a path written twice
  for (size_t i = 1; folder && i < node.items.size(); ++i) {
    if (!collect(node.items[i], path, out)) return false;
  }
  return true;
}

// ---- gdu's top level -------------------------------------------------------------

// gdu -n prints one line per top-level entry: flags, the size, the name
// (folders with a leading '/').
std::map<std::string, uint64_t> parse_gdu(const std::string& text) {
  std::map<std::string, uint64_t> totals;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_of("0123456789");
    if (at == std::string::npos) continue;
    size_t end = line.find(' ', at);
    totals[line.substr(end + 1)] = std::stoull(line.substr(at, end - at));
  }
  return totals;
}

// The apparent total gdu gives a top-level path: each file once (by record)
// and 4096 bytes for every folder.
uint64_t gdu_total(const std::map<std::string, Expected>& paths, const LibraryVolume& volume,
                   const std::string& top) {
  std::set<uint64_t> counted;
  uint64_t total = 0;
  for (const auto& [path, expected] : paths) {
    if (path != top && path.rfind(top + "\\", 0) != 0) continue;
    if (expected.folder) {
      total += kGduFolderBytes;
    } else if (counted.insert(expected.record).second) {
      total += volume.entries.at(expected.record).asize;
    }
  }
  return total;
}

// ---- the cases --------------------------------------------------------------------

struct ImageCase {
  const char* name;
  const char* image;  // in the image directory
};

class NcduExport : public testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    const BuiltImage built = built_image(GetParam().image);
    ASSERT_EQ(built.error, "");
    image = built.path;
    std::string stem = image.substr(0, image.rfind('.'));
    const std::optional<LibraryVolume> view = read_library_view(stem + ".export");
    ASSERT_TRUE(view) << stem << ".export is missing or malformed";
    library = *view;
    const RunResult run = run_native({"--device", "E:=" + image, "--format", "ncdu", "E:"});
    ASSERT_EQ(run.exit_code, 0) << run;
    ASSERT_EQ(run.err, "") << run;
    exported = run.out;
    // One file per test: ctest runs the tests of one image side by side.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    file = scratch_dir() + "/" + test.substr(0, test.find('/')) + "." + GetParam().name +
           ".ncdu.json";
    std::ofstream(file, std::ios::binary) << exported;
  }

  std::string image;
  LibraryVolume library;
  std::string exported;
  std::string file;
};

TEST_P(NcduExport, EveryEntryIsTheLibrarysView) {
  const std::string header = "[1,2,{\"progname\":\"quillmoss\",\"progver\":\"" QM_VERSION
                             "\",\"timestamp\":";
  ASSERT_EQ(exported.substr(0, header.size()), header);
  // The volume's serial number follows the timestamp, as 16 hexadecimal digits.
  const size_t serial = exported.find(",\"serial\":\"", header.size());
  ASSERT_LT(serial, exported.find('\n'));
  EXPECT_EQ(exported.find_first_not_of("0123456789ABCDEF", serial + 11), serial + 27);
  std::optional<Json> root = JsonParser(exported).parse();
  ASSERT_TRUE(root) << "the export is no JSON the format allows";
  ASSERT_EQ(root->items.size(), 4u);
  EXPECT_EQ(root->items[0].number, 1u);
  EXPECT_EQ(root->items[1].number, 2u);
  std::map<std::string, Exported> entries;
  ASSERT_TRUE(collect(root->items[3], "", entries)) << "a malformed or repeated entry";

  const std::map<std::string, Expected> paths = library_paths(library, "E:\\");
  std::set<std::string> exported_paths;
  std::set<std::string> library_path_set;
  for (const auto& [path, e] : entries) {
    if (path != "E:\\") exported_paths.insert(path);
  }
  for (const auto& [path, e] : paths) library_path_set.insert(path);
  EXPECT_EQ(exported_paths, library_path_set);

  ASSERT_TRUE(entries.contains("E:\\"));
  EXPECT_TRUE(entries.at("E:\\").folder);
  EXPECT_EQ(number_of(entries.at("E:\\"), "dsize"), library.entries.at(kRoot).on_disk);
  for (const auto& [path, expected] : paths) {
    if (!entries.contains(path) || expected.record == 0) continue;
    SCOPED_TRACE(path);
    const Exported& e = entries.at(path);
    const LibraryEntry& lib = library.entries.at(expected.record);
    EXPECT_EQ(e.folder, expected.folder);
    EXPECT_EQ(e.notreg, lib.is_reparse);
    EXPECT_EQ(number_of(e, "asize"), lib.asize);
    EXPECT_EQ(number_of(e, "dsize"), lib.on_disk);
    // The export's times are Unix seconds, none before 1970.
    EXPECT_EQ(number_of(e, "mtime"), static_cast<uint64_t>(std::max<int64_t>(lib.mtime, 0)));
    const bool linked = !lib.is_directory && lib.links > 1;
    EXPECT_EQ(e.hlnkc, linked);
    // Every entry carries its identity: the record and its sequence number.
    EXPECT_EQ(number_of(e, "ino"), expected.record);
    EXPECT_TRUE(e.numbers.contains("seq"));
    EXPECT_EQ(number_of(e, "nlink"), linked ? static_cast<uint64_t>(lib.links) : 0);
  }
}

TEST_P(NcduExport, NcduReadsAndWritesItAgain) {
  for (const std::vector<std::string>& extended :
       {std::vector<std::string>{}, std::vector<std::string>{"-e"}}) {
    std::vector<std::string> args = extended;
    const std::string again = file + ".again";
    args.insert(args.end(), {"-f", file, "-o", again});
    const RunResult run = run_program(QM_NCDU, args);
    ASSERT_EQ(run.exit_code, 0) << run;  // ncdu's progress goes to standard error
    // ncdu exits 0 also when it stops at an entry it cannot read ("Line 151
    // byte 12: Invalid character"): only its text tells.
    EXPECT_EQ((run.out + run.err).find("Line "), std::string::npos) << run;
    std::ifstream in(again);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(JsonParser(text.str()).parse()) << "ncdu's own export does not parse";
  }
}

TEST_P(NcduExport, GduTopLevelTotalsAreTheLibrarysSums) {
  const RunResult run = run_program(QM_GDU, {"-n", "-p", "-a", "--no-prefix", "-f", file});
  ASSERT_EQ(run.exit_code, 0) << run;
  const std::map<std::string, uint64_t> shown = parse_gdu(run.out);
  const std::map<std::string, Expected> paths = library_paths(library, "E:\\");
  std::map<std::string, uint64_t> expected;
  for (const auto& [path, e] : paths) {
    const std::string rest = path.substr(3);
    if (rest.find('\\') != std::string::npos) continue;
    expected[(e.folder ? "/" : "") + rest] = gdu_total(paths, library, path);
  }
  EXPECT_EQ(shown, expected) << run.out;
}

TEST_P(NcduExport, WindowsProgramWritesTheSameBytesButTheTimestamp) {
  ASSERT_EQ(windows_unavailable_reason(), "");
  const RunResult run = run_windows({"--format", "ncdu", "E:"}, {{'E', image}});
  ASSERT_EQ(run.exit_code, 0) << run;
  ASSERT_EQ(run.err, "") << run;
  EXPECT_EQ(without_timestamp(run.out), without_timestamp(exported));
}

#ifdef QM_HAVE_ARM64
TEST_P(NcduExport, Arm64ProgramWritesTheSameBytesButTheTimestamp) {
  ASSERT_EQ(arm64_unavailable_reason(), "");
  const RunResult run = run_arm64({"--device", "E:=" + image, "--format", "ncdu", "E:"});
  ASSERT_EQ(run.exit_code, 0) << run;
  ASSERT_EQ(run.err, "") << run;
  EXPECT_EQ(without_timestamp(run.out), without_timestamp(exported));
}
#endif

// ---- damaged names and sizes, as both browsers read them ------------------------

// Patches the copy `path` of a volume: in the record numbered `record` (found
// by the number in its header), the first attribute of type `type` gets
// `bytes` at `offset` from the start of its value (resident) or of the
// attribute (non-resident). Says what went wrong, or "".
std::string patch_attribute(const std::string& path, uint32_t record, uint32_t type,
                            bool in_value, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return "cannot open " + path;
  auto u16 = [](const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); };
  auto u32 = [&](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(u16(b, at) | (u16(b, at + 2) << 16));
  };
  std::vector<uint8_t> r(1024);
  for (uint64_t at = 0; f.seekg(static_cast<std::streamoff>(at)), f.read(
                            reinterpret_cast<char*>(r.data()), static_cast<std::streamsize>(r.size()));
       at += r.size()) {
    if (r[0] != 'F' || r[1] != 'I' || r[2] != 'L' || r[3] != 'E' || u32(r, 0x2C) != record) {
      continue;
    }
    for (size_t p = u16(r, 0x14); p + 16 <= r.size() && u32(r, p) != 0xFFFFFFFF;
         p += u32(r, p + 4)) {
      if (u32(r, p + 4) == 0) break;
      if (u32(r, p) != type) continue;
      const size_t base = in_value ? p + u16(r, p + 0x14) : p;
      for (size_t i = 0; i < bytes.size(); ++i) {
        // The last two bytes of each sector hold the update sequence number.
        if ((base + offset + i) % 512 >= 510) return "the patch meets a sector end";
        r[base + offset + i] = bytes[i];
      }
      f.clear();
      f.seekp(static_cast<std::streamoff>(at));
      f.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
      return f ? "" : "cannot write " + path;
    }
    return "record " + std::to_string(record) + " has no attribute " + std::to_string(type);
  }
  return "record " + std::to_string(record) + " not found";
}

struct DamageCase {
  const char* name;
  Applies applies = Applies::kBoth;
};

class NcduExportOfDamage : public testing::TestWithParam<OnTarget<DamageCase>> {};

// e2e_names.img with an empty $FILE_NAME (nameless.bin, record 69, beside a
// real file named as its placeholder) and a data size of 2^63 + 5
// (huge.bin, record 68): both browsers read the whole export, ncdu says
// nothing of a line it cannot read, and gdu shows no negative size.
TEST_P(NcduExportOfDamage, BothBrowsersReadEveryEntry) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage built = built_image("e2e_names.img");
  ASSERT_EQ(built.error, "");
  const std::string stem = std::string("ncdu-damage-") + c.name + "-" + target_name(target);
  const DamagedImage copy = damaged_copy(built.path, stem + ".img", {});
  ASSERT_EQ(copy.error, "");
  // $FILE_NAME: name length at value offset 64; $DATA: data size at 48.
  ASSERT_EQ(patch_attribute(copy.path, 69, 0x30, true, 64, {0}), "");
  ASSERT_EQ(patch_attribute(copy.path, 68, 0x80, false, 48, {5, 0, 0, 0, 0, 0, 0, 0x80}), "");

  const RunResult run = run_target(target, {"--format", "ncdu", "E:"}, {{'E', copy.path}});
  ASSERT_EQ(run.exit_code, 0) << run;
  ASSERT_EQ(run.err, "") << run;
  std::optional<Json> root = JsonParser(run.out).parse();
  ASSERT_TRUE(root) << "the export is no JSON the format allows";
  std::map<std::string, Exported> entries;
  ASSERT_TRUE(collect(root->items[3], "", entries)) << "a malformed or repeated entry";
  ASSERT_TRUE(entries.contains("E:\\Names\\<unnamed:69>:"));
  EXPECT_EQ(number_of(entries.at("E:\\Names\\<unnamed:69>:"), "asize"), 5120u);
  EXPECT_EQ(number_of(entries.at("E:\\Names\\<unnamed:69>"), "asize"), 3072u);
  EXPECT_EQ(number_of(entries.at("E:\\Names\\huge.bin"), "asize"), uint64_t{1} << 53);
  ASSERT_TRUE(entries.contains("E:\\Names\\del\x7Fname.bin"));
  ASSERT_TRUE(entries.contains("E:\\OneDrive\\Photos\\beach.jpg"));

  const std::string file = scratch_dir() + "/" + stem + ".ncdu.json";
  std::ofstream(file, std::ios::binary) << run.out;
  const std::string again = file + ".again";
  const RunResult ncdu = run_program(QM_NCDU, {"-f", file, "-o", again});
  ASSERT_EQ(ncdu.exit_code, 0) << ncdu;
  EXPECT_EQ((ncdu.out + ncdu.err).find("Line "), std::string::npos) << ncdu;
  std::ifstream in(again);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<Json> reread = JsonParser(text.str()).parse();
  ASSERT_TRUE(reread) << "ncdu's own export does not parse";
  std::map<std::string, Exported> reread_entries;
  ASSERT_TRUE(collect(reread->items[3], "", reread_entries));
  // ncdu names the root by the name it was given; the rest is the same.
  EXPECT_EQ(reread_entries.size(), entries.size());

  const RunResult gdu = run_program(QM_GDU, {"-n", "-p", "-a", "--no-prefix", "-f", file});
  ASSERT_EQ(gdu.exit_code, 0) << gdu;
  EXPECT_EQ(gdu.out.find('-'), std::string::npos) << gdu.out;
  const std::map<std::string, uint64_t> shown = parse_gdu(gdu.out);
  ASSERT_TRUE(shown.contains("/Names")) << gdu.out;
  EXPECT_GT(shown.at("/Names"), uint64_t{1} << 53);
  EXPECT_TRUE(shown.contains("/OneDrive")) << gdu.out;
  if (!HasFailure()) {
    std::filesystem::remove(copy.path);
    std::filesystem::remove(file);
    std::filesystem::remove(again);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, NcduExportOfDamage,
                         testing::ValuesIn(on_targets(std::vector<DamageCase>{{"names"}})),
                         on_target_name<DamageCase>);

INSTANTIATE_TEST_SUITE_P(
    Images, NcduExport,
    testing::Values(ImageCase{"basic", "basic.img"}, ImageCase{"clusters512", "clusters512.img"},
                    ImageCase{"clusters64k", "clusters64k.img"},
                    ImageCase{"sectors4k", "sectors4k.img"},
                    ImageCase{"mft_extents", "mft_extents.img"},
                    ImageCase{"mft_attribute_list", "mft_attribute_list.img"},
                    ImageCase{"mft_odd_pieces", "mft_odd_pieces.img"},
                    ImageCase{"selection", "e2e_selection.img"},
                    ImageCase{"second", "e2e_second.img"}, ImageCase{"damage", "e2e_damage.img"},
                    ImageCase{"names", "e2e_names.img"},
                    ImageCase{"folders", "e2e_folders.img"},
                    ImageCase{"windows_lastaccess", "windows/ntfs-lastaccess.vol"},
                    ImageCase{"windows_si_vs_fn", "windows/ntfs-si-vs-fn.vol"},
                    ImageCase{"windows_2m", "windows/ntfs-2m.vol"}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---- the Windows volumes against the ntfs-3g driver's listing --------------------

// Each volume Windows made, exported by both programs, holds what the ntfs-3g
// driver lists of it (tests/fixtures/windows/NAME.files.tsv: record, size,
// type and path), with the same sizes, plus the $MFT, which the driver hides.
struct DriverListingCase {
  const char* name;
  const char* volume;
  Applies applies = Applies::kBoth;
};

class DriverListing : public testing::TestWithParam<OnTarget<DriverListingCase>> {};

TEST_P(DriverListing, ExportHoldsWhatTheDriverLists) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage built = built_image(std::string("windows/") + c.volume + ".vol");
  ASSERT_EQ(built.error, "");
  const std::string listing = std::string(QM_WINDOWS_FIXTURES) + "/" + c.volume + ".files.tsv";
  std::ifstream in(listing);
  ASSERT_TRUE(in) << "cannot read " << listing;
  struct Listed {
    bool folder = false;
    uint64_t size = 0;
  };
  std::map<std::string, Listed> listed;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string record, size, type, path;
    ASSERT_TRUE(std::getline(fields, record, '\t') && std::getline(fields, size, '\t') &&
                std::getline(fields, type, '\t') && std::getline(fields, path))
        << line;
    std::string windows = "E:\\" + (path == "." ? std::string() : path.substr(2));
    std::replace(windows.begin(), windows.end(), '/', '\\');
    listed[windows] = {type == "d", std::stoull(size)};
  }
  ASSERT_FALSE(listed.empty()) << listing;

  const RunResult run = run_target(target, {"--format", "ncdu", "E:"}, {{'E', built.path}});
  ASSERT_EQ(run.exit_code, 0) << run;
  std::optional<Json> root = JsonParser(run.out).parse();
  ASSERT_TRUE(root && root->items.size() == 4u) << run;
  std::map<std::string, Exported> entries;
  ASSERT_TRUE(collect(root->items[3], "", entries)) << "a malformed or repeated entry";
  ASSERT_TRUE(entries.contains("E:\\$MFT"));
  entries.erase("E:\\$MFT");
  for (const auto& [path, e] : listed) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(entries.contains(path)) << "listed by the driver, not exported";
    EXPECT_EQ(entries.at(path).folder, e.folder);
    if (!e.folder) {
      EXPECT_EQ(number_of(entries.at(path), "asize"), e.size);
    }
  }
  for (const auto& [path, e] : entries) EXPECT_TRUE(listed.contains(path)) << path;
}

const std::vector<DriverListingCase> kDriverListings = {
    {"LastAccess", "ntfs-lastaccess"},
    {"SiVsFn", "ntfs-si-vs-fn"},
    {"TwoMegabyteClusters", "ntfs-2m"},
};

INSTANTIATE_TEST_SUITE_P(Programs, DriverListing, testing::ValuesIn(on_targets(kDriverListings)),
                         on_target_name<DriverListingCase>);

}  // namespace
}  // namespace qm::e2e
