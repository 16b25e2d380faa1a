// --compare on two states of one volume: e2e_compare_old.img and
// e2e_compare_new.img, the second a copy of the first changed through the
// ntfs-3g library (tests/e2e/images/compare_*.desc: files added, removed,
// grown, shrunk, renamed, moved, a folder moved, a record reused by a new
// file of another name, hard links added and taken away). What the program
// says changed is checked against the library's listings of the two states
// (NAME.export beside each image): by identity against our own export of the
// first state, by path against the exports that ncdu and gdu make of it
// mounted read-only through ntfs-3g; then the folder totals, the text view,
// CSV, damaged earlier exports and the Windows program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/library_view.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

// NTFS keeps the root folder in record 5. The path walk ends there, and the root is the one folder
// whose path already ends in a backslash.
constexpr uint64_t kRoot = 5;
const std::string kPrefix = "E:\\";

// ---- the library's two listings -------------------------------------------------

struct ViewFile {
  uint64_t record = 0;
  // NTFS raises this number when a record is taken again, so only the pair of record and sequence
  // tells one file from the next in the same record.
  uint64_t sequence = 0;
  uint64_t size = 0;
  // Holds at least one path, since an entry is made only while one of its links is read. Callers
  // rely on that when they dereference begin().
  std::set<std::string> paths;  // every name's
};

// Folds ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Folder paths by record (each folder has one name), then every file with
// all its paths; a path below the root that begins with '$' is a system
// file the comparison leaves out of its lines.
std::map<std::string, ViewFile> view_files(const LibraryVolume& view,
                                           std::map<uint64_t, std::string>& folders) {
  // Every folder's link is gathered before any path is built, because a link may come in the
  // listing ahead of the link of its parent.
  std::map<uint64_t, const LibraryLink*> folder_link;
  for (const LibraryLink& link : view.links) {
    if (view.entries.at(link.record).is_directory && link.record != kRoot) {
      folder_link[link.record] = &link;
    }
  }
  // Climbs from a folder to the root and joins the names on the way back: a folder app in projects
  // gives E:\, then E:\projects, then E:\projects\app. The separator is left out after the root,
  // which brings its own.
  std::function<std::string(uint64_t)> path_of = [&](uint64_t folder) -> std::string {
    if (folder == kRoot) return kPrefix;
    // at() throws if a parent is no listed folder, so a broken listing ends the test instead of
    // giving a wrong path.
    const LibraryLink& link = *folder_link.at(folder);
    const std::string above = path_of(link.parent);
    return above + (above.back() == '\\' ? "" : "\\") + link.name;
  };
  for (const auto& [record, link] : folder_link) folders[record] = path_of(record);
  folders[kRoot] = kPrefix;
  std::map<std::string, ViewFile> files;  // by record, as text, to keep one order
  for (const LibraryLink& link : view.links) {
    const LibraryEntry& entry = view.entries.at(link.record);
    if (entry.is_directory || entry.is_reparse) continue;
    // The first link of a record makes the entry. Further hard links find it again, write the same
    // numbers and add one more path, so a file with three names is one entry with three paths.
    ViewFile& file = files[std::to_string(link.record)];
    file.record = link.record;
    file.sequence = entry.sequence;
    file.size = entry.asize;
    const std::string above = path_of(link.parent);
    file.paths.insert(above + (above.back() == '\\' ? "" : "\\") + link.name);
  }
  return files;
}

// A plain prefix test on E:\$, so it also covers whatever lies beneath such a folder, for example
// a file in E:\$Extend.
bool system_path(const std::string& path) { return path.rfind(kPrefix + "$", 0) == 0; }

// ---- what should be said ----------------------------------------------------------

struct Change {
  std::string kind;
  // The size in the second state; 0 for a removed file.
  uint64_t size = 0;
  // The size in the first state; 0 for an added file.
  uint64_t was = 0;
  std::set<std::string> paths;  // the line's path is one of them
  std::set<std::string> from;   // a moved file's "from" is one of them
};

// Lets a failed expectation name the change it misses. It shows the first path in sort order, so
// paths must not be empty.
std::ostream& operator<<(std::ostream& os, const Change& c) {
  os << c.kind << " " << c.size << " was " << c.was << " " << *c.paths.begin();
  return os;
}

// True when the two sets share at least one path; an empty set meets nothing.
bool meets(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const std::string& p : a) {
    if (b.contains(p)) return true;
  }
  return false;
}

enum class Matching {
  kIdentity,    // our export: record and sequence number
  kPathGroups,  // ncdu: by path, the names of a hard-linked file as one
  kPathNames,   // gdu: by path, every name on its own (it marks one name only)
};

std::vector<Change> expected_changes(const LibraryVolume& old_view, const LibraryVolume& new_view,
                                     Matching matching) {
  std::map<uint64_t, std::string> old_folders, new_folders;
  std::map<std::string, ViewFile> old_files = view_files(old_view, old_folders);
  const std::map<std::string, ViewFile> new_files = view_files(new_view, new_folders);
  if (matching == Matching::kPathNames) {
    // One old file per name.
    std::map<std::string, ViewFile> names;
    // Each name becomes an old file of its own with the full size. If a file with names a and b is
    // still there, it takes the entry of one name below, and the other is left over and expected
    // as removed.
    for (const auto& [key, file] : old_files) {
      for (const std::string& path : file.paths) {
        ViewFile one = file;
        one.paths = {path};
        // The record alone would let the second name overwrite the first; with the path added, the
        // key is different for each name.
        names[key + path] = one;
      }
    }
    old_files = names;
  }
  std::vector<Change> changes;
  // Old files already taken, by key. An old file answers for one new file at most, and what is not
  // in here at the end was removed.
  std::set<std::string> matched;
  for (const auto& [key, now] : new_files) {
    if (system_path(*now.paths.begin())) continue;
    const ViewFile* then = nullptr;
    for (const auto& [old_key, candidate] : old_files) {
      // By identity, a record freed at sequence 1 and reused at sequence 2 does not match, so it
      // gives one removed and one added file. By path, a moved file shares no name with its old
      // self and comes out as removed and added too.
      const bool same = matching == Matching::kIdentity
                            ? candidate.record == now.record && candidate.sequence == now.sequence
                            : meets(candidate.paths, now.paths);
      if (same && !matched.contains(old_key)) {
        then = &candidate;
        matched.insert(old_key);
        break;
      }
    }
    if (!then) {
      changes.push_back({"added", now.size, 0, now.paths, {}});
    } else if (matching == Matching::kIdentity && !meets(then->paths, now.paths)) {
      // Tested before the sizes: a file that moved and also grew is one moved change carrying both
      // sizes. One name in common is enough not to count as moved, so adding or taking away a hard
      // link gives no change by itself.
      changes.push_back({"moved", now.size, then->size, now.paths, then->paths});
    } else if (now.size != then->size) {
      // Equal sizes add nothing to the list, so a line for an unchanged file will find no partner
      // in expect_changes.
      changes.push_back({now.size > then->size ? "grown" : "shrunk", now.size, then->size,
                         now.paths, {}});
    }
  }
  for (const auto& [key, then] : old_files) {
    // System files of the first state are skipped here because the loop above never matched them,
    // and they would otherwise all look removed.
    if (matched.contains(key) || system_path(*then.paths.begin())) continue;
    changes.push_back({"removed", 0, then.size, then.paths, {}});
  }
  return changes;
}

// ---- what was said ------------------------------------------------------------------

struct Line {
  std::string kind;
  // Both sizes stay 0 when the line does not give them, which is the value Change holds for the
  // missing side.
  uint64_t size = 0;
  uint64_t was = 0;
  // Empty when the line has no delta, so a missing one can be told from a delta of 0.
  std::optional<int64_t> delta;
  std::string path;
  std::string from;
};

std::string unescaped(const std::string& json) {
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    out.push_back(json[i]);
  }
  return out;
}

// The JSON lines of a comparison (names without quotation marks).
std::vector<Line> parse_lines(const std::string& text) {
  static const std::regex number("\"(size|was|delta)\":(-?[0-9]+)");
  static const std::regex string("\"(change|path|from)\":\"((?:[^\"\\\\]|\\\\.)*)\"");
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string row;
  // Every row gives a Line, even one without any known key. Such a row has an empty kind, matches
  // no change and so fails the test instead of being passed over.
  while (std::getline(in, row)) {
    Line line;
    for (std::sregex_iterator it(row.begin(), row.end(), number), end; it != end; ++it) {
      const std::string key = (*it)[1];
      const int64_t value = std::stoll((*it)[2]);
      if (key == "size") line.size = static_cast<uint64_t>(value);
      if (key == "was") line.was = static_cast<uint64_t>(value);
      if (key == "delta") line.delta = value;
    }
    for (std::sregex_iterator it(row.begin(), row.end(), string), end; it != end; ++it) {
      const std::string key = (*it)[1];
      const std::string value = unescaped((*it)[2]);
      if (key == "change") line.kind = value;
      if (key == "path") line.path = value;
      if (key == "from") line.from = value;
    }
    lines.push_back(line);
  }
  return lines;
}

// The number the lines are ranked by. A file that shrank from 100 to 30 bytes counts 70, while one
// that moved counts its larger size. The difference is taken from the larger side because the
// values are unsigned.
uint64_t bytes_involved(const Line& line) {
  if (line.kind == "added") return line.size;
  if (line.kind == "removed") return line.was;
  if (line.kind == "moved") return std::max(line.size, line.was);
  return line.size > line.was ? line.size - line.was : line.was - line.size;
}

// Every line is one expected change and every expected change one line;
// lines come most bytes first.
void expect_changes(const std::vector<Line>& lines, const std::vector<Change>& expected) {
  // Marks the changes already explained, so two equal lines need two equal changes and a repeated
  // line fails.
  std::vector<bool> used(expected.size(), false);
  for (const Line& line : lines) {
    SCOPED_TRACE(line.kind + " " + line.path);
    bool found = false;
    for (size_t i = 0; i < expected.size() && !found; ++i) {
      const Change& c = expected[i];
      if (used[i] || c.kind != line.kind || c.size != line.size || c.was != line.was ||
          !c.paths.contains(line.path) || (line.kind == "moved" && !c.from.contains(line.from))) {
        continue;
      }
      // Setting found also ends the inner loop, so a line uses up one change only.
      used[i] = found = true;
    }
    EXPECT_TRUE(found) << "a line no change of the listings explains";
    if (line.kind == "grown" || line.kind == "shrunk") {
      ASSERT_TRUE(line.delta);
      // Compared as signed numbers: 100 bytes shrunk to 30 must give -70.
      EXPECT_EQ(*line.delta, static_cast<int64_t>(line.size) - static_cast<int64_t>(line.was));
    }
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(used[i]) << "no line for " << expected[i];
  }
  // Ties may come in any order. With fewer than two lines there is nothing to compare.
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GE(bytes_involved(lines[i - 1]), bytes_involved(lines[i])) << lines[i].path;
  }
}

// ---- the two states and the earlier exports -------------------------------------

class Compare : public testing::Test {
 protected:
  // Runs once, before the tests. It is here that a failed build shows its message; SetUp takes the
  // paths without looking at the error.
  static void SetUpTestSuite() {
    for (const char* name : {"e2e_compare_old.img", "e2e_compare_new.img"}) {
      const BuiltImage built = built_image(name);
      ASSERT_EQ(built.error, "");
    }
  }

  void SetUp() override {
    old_image = built_image("e2e_compare_old.img").path;
    new_image = built_image("e2e_compare_new.img").path;
    // The listing has the image's path with the last extension replaced: e2e_compare_old.img goes
    // with e2e_compare_old.export.
    const auto old_view = read_library_view(old_image.substr(0, old_image.rfind('.')) + ".export");
    const auto new_view = read_library_view(new_image.substr(0, new_image.rfind('.')) + ".export");
    // Must come before the two optionals are dereferenced below.
    ASSERT_TRUE(old_view && new_view) << "a listing of the two states is missing";
    old_listing = *old_view;
    new_listing = *new_view;
    test = testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The test's name is part of the file name, so tests do not overwrite each other's files. SetUp
  // has to have set it.
  std::string scratch(const std::string& suffix) const {
    return scratch_dir() + "/compare-" + test + suffix;
  }

  // Our export of the first state, in a file of its own.
  std::string our_export() const {
    const RunResult run = run_native({"--device", "E:=" + old_image, "--format", "ncdu", "E:"});
    // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded and
    // the file is written all the same.
    EXPECT_EQ(run.exit_code, 0) << run;
    const std::string file = scratch(".old.json");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // anyone reads the file.
    std::ofstream(file, std::ios::binary) << run.out;
    return file;
  }

  // The export that `browser` makes of the first state mounted read-only
  // through ntfs-3g ("ncdu" or "gdu"); empty, with a failure, when it cannot.
  std::string browser_export(const std::string& browser) const {
    const std::string copy = scratch(".mounted.img");
    const std::string mount = scratch(".mnt");
    const std::string file = scratch("." + browser + ".json");
    // The driver gets a copy, not the image the other tests read. Overwriting lets a copy left by
    // an earlier run stand in the way of nothing.
    std::filesystem::copy_file(old_image, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(mount);
    const RunResult mounted = run_program(QM_NTFS3G, {"-o", "ro", copy, mount});
    EXPECT_EQ(mounted.exit_code, 0) << "ntfs-3g cannot mount the image: " << mounted;
    // Nothing is mounted at this point, so there is nothing to unmount either.
    if (mounted.exit_code != 0) return "";
    const RunResult made = browser == "ncdu"
                               ? run_program(QM_NCDU, {"-o", file, mount})
                               : run_program(QM_GDU, {"-n", "-o", file, mount});
    // Unmounted before the browser's result is judged, so that a failed export does not leave the
    // mount behind.
    const RunResult unmounted = run_program(QM_FUSERMOUNT, {"-u", mount});
    EXPECT_EQ(made.exit_code, 0) << made;
    EXPECT_EQ(unmounted.exit_code, 0) << unmounted;
    std::filesystem::remove(copy);
    // Works only after the unmount, when the folder is an empty one again.
    std::filesystem::remove(mount);
    return made.exit_code == 0 ? file : "";
  }

  RunResult compare(const std::string& old_file, std::vector<std::string> args = {}) const {
    // The tests expect a line for every change, so the threshold is a single byte. Arguments of
    // the caller follow these, and the volume comes last.
    std::vector<std::string> all = {"--device", "E:=" + new_image, "--compare", old_file,
                                    "--min-bytes", "1", "--limit", "0"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("E:");
    return run_native(all);
  }

  std::string old_image;
  std::string new_image;
  LibraryVolume old_listing;
  LibraryVolume new_listing;
  std::string test;
};

// Runs no comparison, only checks the listings. If the images lost one kind of change, the tests
// below could still pass without ever trying it.
TEST_F(Compare, TheFixtureHoldsEveryKindOfChange) {
  // The record that the deleted file freed is the new file's, one sequence on.
  const std::vector<Change> changes =
      expected_changes(old_listing, new_listing, Matching::kIdentity);
  std::set<std::string> kinds;
  for (const Change& c : changes) kinds.insert(c.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"added", "removed", "grown", "shrunk", "moved"}));
  bool reused = false;
  for (const auto& [record, entry] : new_listing.entries) {
    auto then = old_listing.entries.find(record);
    // The same record in both states with another sequence number is a record that was freed and
    // taken again; folders do not count.
    reused = reused || (then != old_listing.entries.end() && !entry.is_directory &&
                        then->second.sequence != entry.sequence);
  }
  EXPECT_TRUE(reused);
}

TEST_F(Compare, ByIdentityAgainstOurExport) {
  const RunResult run = compare(our_export());
  ASSERT_EQ(run.exit_code, 0) << run;
  // The export carries this volume's own serial number, so no warning may appear.
  EXPECT_EQ(run.err, "");
  expect_changes(parse_lines(run.out),
                 expected_changes(old_listing, new_listing, Matching::kIdentity));
}

TEST_F(Compare, ByPathAgainstAGzippedExport) {
  // The serial number says the export is of another volume: one warning,
  // and the comparison goes by path.
  std::ifstream in(our_export(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Only the serial number is changed; the record numbers in the export would still fit. If the
  // pattern found nothing to replace, the warning expected below would be missing.
  const std::string exported =
      std::regex_replace(text.str(), std::regex("\"serial\":\"[0-9A-F]{16}\""),
                         "\"serial\":\"0123456789ABCDEF\"");
  const std::string plain = scratch(".other.json");
  std::ofstream(plain, std::ios::binary) << exported;
  // -k keeps the plain file beside the .gz, and -f overwrites a .gz left by an earlier run.
  ASSERT_EQ(run_program("/bin/gzip", {"-f", "-k", plain}).exit_code, 0);
  const RunResult run = compare(plain + ".gz");
  ASSERT_EQ(run.exit_code, 0) << run;
  const std::regex warning(
      "warning: .*other\\.json\\.gz is an export of another volume \\(serial 0123456789ABCDEF, "
      "this one [0-9A-F]{16}\\): comparing by path\n");
  // The whole of standard error has to match, so a second warning fails as well.
  EXPECT_TRUE(std::regex_match(run.err, warning)) << run.err;
  expect_changes(parse_lines(run.out),
                 expected_changes(old_listing, new_listing, Matching::kPathGroups));
}

TEST_F(Compare, ByPathAgainstNcduAndGdu) {
  for (const auto& [browser, matching] :
       {std::pair{"ncdu", Matching::kPathGroups}, std::pair{"gdu", Matching::kPathNames}}) {
    SCOPED_TRACE(browser);
    const std::string file = browser_export(browser);
    // Ends the test at the first browser that cannot make its export; browser_export has already
    // recorded why.
    ASSERT_NE(file, "");
    const RunResult run = compare(file);
    ASSERT_EQ(run.exit_code, 0) << run;
    EXPECT_EQ(run.err, "");
    expect_changes(parse_lines(run.out), expected_changes(old_listing, new_listing, matching));
  }
}

// Folder totals of one listing: every file once in each folder above any
// of its names; `with_system` counts the '$' files (the mount hides them).
std::map<std::string, uint64_t> folder_totals(const LibraryVolume& view, bool with_system) {
  std::map<uint64_t, std::string> folders;
  const std::map<std::string, ViewFile> files = view_files(view, folders);
  std::map<std::string, uint64_t> totals;
  for (const auto& [record, path] : folders) {
    if (record != kRoot && system_path(path)) continue;
    uint64_t total = 0;
    for (const auto& [key, file] : files) {
      bool below = false;
      for (const std::string& p : file.paths) {
        // Judged name by name: a file that also has a name outside the system folders still counts
        // through that one.
        if (!with_system && system_path(p)) continue;
        // The added backslash keeps E:\app from taking in the files of E:\apple. The root already
        // ends in one and holds everything, so it is asked for separately.
        below = below || path == kPrefix || p.rfind(path + "\\", 0) == 0;
      }
      // Added after all names are seen, so a file with two names in the same folder counts once
      // there.
      if (below) total += file.size;
    }
    totals[path] = total;
  }
  return totals;
}

TEST_F(Compare, FolderTotalsChangeAsTheListingsSay) {
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "our export" : "ncdu's");
    const std::string file = ours ? our_export() : browser_export("ncdu");
    ASSERT_NE(file, "");
    const RunResult run = compare(file, {"--folders", "1"});
    ASSERT_EQ(run.exit_code, 0) << run;
    // The first state is counted as the export saw it, the second always with system files,
    // because there the program reads the volume itself. Against ncdu's export the root therefore
    // grows by the '$' files too.
    const std::map<std::string, uint64_t> then = folder_totals(old_listing, ours);
    const std::map<std::string, uint64_t> now = folder_totals(new_listing, true);
    std::map<std::string, std::pair<uint64_t, uint64_t>> expected;
    // Each pair is the total now, then the total before. A folder that is gone keeps 0 as its
    // first number, and a new one gets 0 as its second from the map.
    for (const auto& [path, total] : then) expected[folded(path)] = {0, total};
    for (const auto& [path, total] : now) expected[folded(path)].first = total;
    std::map<std::string, std::pair<uint64_t, uint64_t>> shown;
    for (const Line& line : parse_lines(run.out)) {
      ASSERT_TRUE(line.delta) << line.path;
      EXPECT_EQ(*line.delta, static_cast<int64_t>(line.size) - static_cast<int64_t>(line.was));
      shown[folded(line.path)] = {line.size, line.was};
    }
    // A folder whose total stayed the same has no line, and that includes one that is empty in
    // both states.
    std::erase_if(expected, [](const auto& e) { return e.second.first == e.second.second; });
    EXPECT_EQ(shown, expected) << run.out;
    // The moved folder counts out of its old place and into its new one.
    EXPECT_TRUE(shown.contains("e:\\archive\\app"));
    EXPECT_TRUE(shown.contains("e:\\projects\\app"));
  }
}

TEST_F(Compare, TextAndCsvShowTheSameChanges) {
  const std::string file = our_export();
  const RunResult json = compare(file);
  const RunResult text = compare(file, {"--format", "text"});
  const RunResult csv = compare(file, {"--format", "csv"});
  ASSERT_EQ(text.exit_code, 0) << text;
  ASSERT_EQ(csv.exit_code, 0) << csv;
  const std::vector<Line> lines = parse_lines(json.out);
  // With no lines the loop below would check nothing and the test would pass.
  ASSERT_FALSE(lines.empty());
  std::istringstream text_in(text.out);
  std::istringstream csv_in(csv.out);
  std::string header;
  std::getline(csv_in, header);
  // The mark is a literal of its own because a hex escape runs on as long as hex digits follow,
  // and the c of change is one. The \r stays since getline takes off only the \n of the CRLF.
  EXPECT_EQ(header, "\xEF\xBB\xBF" "change,size,was,delta,path,from\r");
  for (const Line& line : lines) {
    std::string shown;
    std::getline(text_in, shown);
    EXPECT_NE(shown.find(line.kind), std::string::npos) << shown;
    EXPECT_NE(shown.find(line.path), std::string::npos) << shown;
    if (line.kind == "grown") {
      // The first character that is no blank must be the sign, so the amount leads the line.
      EXPECT_EQ(shown.find_first_not_of(' '), shown.find('+')) << shown;
    }
    if (line.kind == "removed") {
      EXPECT_EQ(shown.find_first_not_of(' '), shown.find('-')) << shown;
    }
    std::string record;
    std::getline(csv_in, record);
    EXPECT_EQ(record.rfind(line.kind + ",", 0), 0u) << record;
    // Finds the path between bare commas, so it holds for names that CSV does not have to quote.
    EXPECT_NE(record.find("," + line.path + ","), std::string::npos) << record;
  }
  std::string closing;
  // Read straight after one text line per change: an extra line in between would land here and
  // fail the pattern.
  std::getline(text_in, closing);
  const std::regex closing_line(
      "E:\\\\ then [0-9.]+ [KMGT]?i?B, now [0-9.]+ [KMGT]?i?B \\(([+-][0-9.]+ [KMGT]?i?B|0 B)\\)");
  EXPECT_TRUE(std::regex_match(closing, closing_line)) << closing;
}

TEST_F(Compare, ABadEarlierExportIsOneErrorBeforeTheScan) {
  std::ifstream in(our_export(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  const std::string gz_source = scratch(".whole.json");
  std::ofstream(gz_source, std::ios::binary) << whole;
  ASSERT_EQ(run_program("/bin/gzip", {"-f", "-k", gz_source}).exit_code, 0);
  std::ifstream gz_in(gz_source + ".gz", std::ios::binary);
  std::stringstream gz;
  gz << gz_in.rdbuf();
  struct Bad {
    const char* name;
    std::string bytes;
    const char* says;  // the message after the file's name
  };
  // Each case breaks at another stage of reading. In other-format the number 2 stands at byte 1,
  // so byte 2 is the place just after it. The truncated case leaves the position open, because it
  // depends on the length of the export.
  const Bad cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2), ": the export ends early at byte "},
      {"not-json", "Filesystem  Size  Used\n", ": no export: expected '[' at byte 0"},
      {"other-format", "[2,0,{},[{\"name\":\"x\"}]]", ": an export of format 2, not 1 at byte 2"},
      {"gzip-cut", gz.str().substr(0, gz.str().size() / 2), ": the gzip data ends early"},
      {"empty", "", ": the export ends early at byte 0"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = scratch(std::string(".") + c.name);
    std::ofstream(file, std::ios::binary) << c.bytes;
    // The volume does not exist: the earlier export is judged first.
    const RunResult run =
        run_native({"--device", "E:=/nonexistent.img", "--compare", file, "E:"});
    EXPECT_EQ(run.exit_code, 1) << run;
    EXPECT_EQ(run.out, "");
    // Only the start is compared, so the message may go on after the given text.
    EXPECT_EQ(run.err.rfind("cannot read the export " + file + c.says, 0), 0u) << run.err;
    // One newline means one line: no second error about the volume that does not exist.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST_F(Compare, WindowsProgramGivesTheSameBytes) {
  ASSERT_EQ(windows_unavailable_reason(), "");
  const std::string file = our_export();
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--folders", "1"},
        std::vector<std::string>{"--format", "text"}}) {
    // The Windows program gets the export under its Wine path and the image through the drive
    // mapping, while the native one is given both directly. The options that shape the output are
    // the same.
    std::vector<std::string> args = {"--compare", wine_path(file), "--min-bytes", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("E:");
    const RunResult windows = run_windows(args, {{'E', new_image}});
    ASSERT_EQ(windows.exit_code, 0) << windows;
    std::vector<std::string> native_args = {"--device", "E:=" + new_image, "--compare", file,
                                            "--min-bytes", "1"};
    native_args.insert(native_args.end(), extra.begin(), extra.end());
    native_args.push_back("E:");
    const RunResult native = run_native(native_args);
    EXPECT_EQ(windows.out, native.out);
    // Standard error is compared too, so a warning on one side only would show.
    EXPECT_EQ(windows.err, native.err);
  }
}

}  // namespace
}  // namespace qm::e2e
