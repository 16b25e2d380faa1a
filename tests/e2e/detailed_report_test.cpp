// The detailed report (--folders, --on-disk, --older-than, --newer-than,
// --ext, --format csv) and --output, checked against views that are not our
// own: the ntfs-3g library's listing of every test image (NAME.export beside
// each image, see tools/image_builder/dump_main.cpp) gives each folder's
// total, each file's length, bytes on disk and modification time; Python's
// csv module reads the CSV back; the fast report gives the same files and
// lengths; the Windows program under Wine writes the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iomanip>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/library_view.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

// NTFS keeps the root directory in record 5, so the walk in library_tree starts from that record
// number and not from a name.
constexpr uint64_t kRoot = 5;
constexpr uint64_t kDay = 86400;
// Ends in a backslash, unlike the path of any other folder, and is itself the root's key in the
// folder totals.
const std::string kPrefix = "E:\\";

// ---- the library's view ------------------------------------------------------

std::vector<std::string> split(const std::string& line, char separator) {
  // A line always gives one field more than it has separators: "a b" gives two, an empty line
  // gives one empty field, and a separator at the end gives an empty last field.
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t at = line.find(separator, start);
    // For the last field `at` is npos, so the length passed is far too large; substr cuts it to
    // the end of the line.
    fields.push_back(line.substr(start, at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

// The set holds record numbers and guards the two sums: a file's bytes are added only when its
// record first goes in, so a file with several names beneath one folder counts once there.
struct Totals {
  std::set<uint64_t> files;
  uint64_t size = 0;
  uint64_t on_disk = 0;
};

// What the library's links give: the path of every name of a file, and of
// every folder reached from the root (folders descended once, reparse points
// never) the records of the files with a name beneath it, each once.
struct LibraryTree {
  // A file with several hard links has several paths here, all with the same record.
  std::map<std::string, uint64_t> files;  // path to record
  std::map<std::string, Totals> folders;
};

using FileTest = std::function<bool(uint64_t record, const std::string& name)>;

// Walks down from the root with a stack of pending folders, adding each file to every folder above
// it as it goes. `counts` narrows the folder totals and nothing else: a file it turns down still
// has its path in `files`, and a folder left with no counted file keeps its entry with zero
// totals. With no filter given, every file counts.
LibraryTree library_tree(const LibraryVolume& volume, const FileTest& counts = {}) {
  // Holds pointers into volume.links, so the volume must stay alive and unchanged during the walk.
  std::multimap<uint64_t, const LibraryLink*> children;
  for (const LibraryLink& link : volume.links) children.emplace(link.parent, &link);
  LibraryTree tree;
  // The root is marked at the start, so a link that names it as a child of some folder cannot
  // start the walk again.
  std::set<uint64_t> descended = {kRoot};
  struct Pending {
    uint64_t record;
    std::string path;
    std::vector<std::string> above;  // the folders from the root down to this one
  };
  std::vector<Pending> pending = {{kRoot, kPrefix, {kPrefix}}};
  // Makes the root's entry even if nothing is beneath it, so that looking it up with at() works on
  // an empty tree.
  tree.folders[kPrefix];
  while (!pending.empty()) {
    // A copy and not a reference: the entry is popped next, and the loop pushes to the same
    // vector.
    Pending folder = pending.back();
    pending.pop_back();
    auto [begin, end] = children.equal_range(folder.record);
    for (auto it = begin; it != end; ++it) {
      const LibraryLink& link = *it->second;
      const LibraryEntry& entry = volume.entries.at(link.record);
      // The root's path already has its backslash: "E:\" and "Media" give "E:\Media", and from
      // there "Deep" needs one added to give "E:\Media\Deep".
      const std::string path =
          folder.path + (folder.path.back() == '\\' ? "" : "\\") + link.name;
      // Tested before the directory flag, so a reparse point is neither descended when it is a
      // folder nor listed when it is a file.
      if (entry.is_reparse) continue;
      if (entry.is_directory) {
        // A folder met a second time is passed over, which also makes the walk end if the links
        // form a loop.
        if (!descended.insert(link.record).second) continue;
        std::vector<std::string> above = folder.above;
        above.push_back(path);
        tree.folders[path];
        pending.push_back({link.record, path, std::move(above)});
        continue;
      }
      // Recorded before the filter is asked, so `files` is the full list of names whatever
      // `counts` says.
      tree.files[path] = link.record;
      if (counts && !counts(link.record, link.name)) continue;
      // `above` holds the file's own folder and all those over it, root included. A file named in
      // both Media and Media\Deep comes to Media twice; the second insert fails there and adds no
      // bytes.
      for (const std::string& holder : folder.above) {
        Totals& totals = tree.folders[holder];
        if (!totals.files.insert(link.record).second) continue;
        totals.size += entry.asize;
        totals.on_disk += entry.on_disk;
      }
    }
  }
  return tree;
}

// ---- the program's output, read back ------------------------------------------

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings and the byte-order mark as they are. A file that cannot be
  // opened reads as an empty string, so a comparison with expected contents shows it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns two digits into one byte, so "6d6b" gives "mk". The result is UTF-8, as the reader script
// encoded it.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct CsvRow {
  uint64_t size = 0;
  uint64_t on_disk = 0;
  std::string third;  // the modification time in Unix seconds, or the file count
  std::string path;
};

// Python's csv module reads the file (after its byte-order mark) and gives
// every record with its time turned back into Unix seconds; paths travel as
// hex, whatever they hold.
constexpr const char* kCsvReader = R"(import calendar, csv, sys, time
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = list(csv.reader(f, strict=True))
print(','.join(rows[0]))
for r in rows[1:]:
    third = r[2]
    if 'T' in third:
        third = str(calendar.timegm(time.strptime(third, '%Y-%m-%dT%H:%M:%SZ')))
    print(r[0], r[1], third or '-', r[3].encode('utf-8').hex() or '-', len(r))
)";

// An empty `error` means the whole file was read. Otherwise `rows` may be empty or stop at the
// record that failed, so tests check `error` before using them.
struct CsvFile {
  std::string header;
  std::vector<CsvRow> rows;
  std::string error;
};

CsvFile read_csv(const std::string& path) {
  CsvFile csv;
  const std::string bytes = read_file(path);
  // Checked here on the raw bytes because the script's utf-8-sig decoding accepts a file with or
  // without the mark. Reading goes on after this error, and a later one replaces it.
  if (bytes.substr(0, 3) != "\xEF\xBB\xBF") csv.error = "no byte-order mark";
  const RunResult run = run_program(QM_PYTHON3, {"-c", kCsvReader, path});
  if (run.exit_code != 0) {
    csv.error = "python3 failed: " + run.err;
    return csv;
  }
  std::istringstream lines(run.out);
  std::getline(lines, csv.header);
  std::string line;
  while (std::getline(lines, line)) {
    // The script puts out five fields: size, bytes on disk, time or count, path in hex, and the
    // number of fields the CSV record had. None can hold a space, so splitting on spaces is exact
    // even for paths with spaces or line breaks.
    const auto f = split(line, ' ');
    if (f.size() != 5 || f[4] != "4") {
      csv.error = "a record without four fields: " + line;
      return csv;
    }
    // A "-" stands for an empty value and is turned back into one here.
    csv.rows.push_back({std::stoull(f[0]), std::stoull(f[1]), f[2] == "-" ? "" : f[2],
                        f[3] == "-" ? "" : from_hex(f[3])});
  }
  return csv;
}

// The fast report's lines, {"size":N,"path":"..."}, as (path, size).
std::map<std::string, uint64_t> read_report(const std::string& text) {
  std::map<std::string, uint64_t> files;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The size starts at offset 8, after {"size":, and the path 9 characters past the comma, after
    // ,"path":". In {"size":42,"path":"E:\\a"} the size is cut out as "42".
    const size_t comma = line.find(",\"path\":\"");
    const uint64_t size = std::stoull(line.substr(8, comma - 8));
    std::string path;
    // The bound leaves out the last two characters, the closing quote and brace.
    for (size_t i = comma + 9; i + 2 < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        c = line[++i];
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
        else if (c == 'r') c = '\r';
      }
      path.push_back(c);
    }
    files[path] = size;
  }
  return files;
}

std::string scratch_file(const std::string& what) {
  // There is a current test only while one is running, so this must be called from a test or its
  // fixture. The test's name in the file name keeps tests from writing over each other's files.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + what;
  // Parameterized tests have slashes in their names, which would be read as folders:
  // "Images/DetailedReport.X/basic" becomes "Images_DetailedReport.X_basic".
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return scratch_dir() + "/" + name;
}

uint64_t now() { return static_cast<uint64_t>(std::time(nullptr)); }

// ---- against the library, image by image ---------------------------------------------

struct ImageCase {
  // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
  // underscores and wants no duplicates.
  const char* name;
  const char* file;
};

// Runs each test once per image, with the image's path and the library's listing of it loaded
// beforehand. A fatal failure in SetUp keeps the test's body from running, so the bodies can rely
// on both.
class DetailedReport : public testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    const BuiltImage built = built_image(GetParam().file);
    ASSERT_EQ(built.error, "");
    image = built.path;
    // Swaps the extension: basic.img has its listing in basic.export beside it.
    const std::string listing = image.substr(0, image.rfind('.')) + ".export";
    std::optional<LibraryVolume> read = read_library_view(listing);
    ASSERT_TRUE(read) << "cannot read " << listing;
    library = std::move(*read);
  }

  // Runs the native program on the image with `args`, writing CSV to a
  // scratch file through --output, and reads it back.
  CsvFile csv_of(std::vector<std::string> args, const std::string& what) {
    const std::string file = scratch_file(what + ".csv");
    // The options go in front and the drive last, so callers pass just what differs. "E:=" with
    // the image's path makes drive E: stand for the image.
    args.insert(args.begin(), {"--device", "E:=" + image, "--format", "csv", "--output", file});
    args.push_back("E:");
    const RunResult run = run_native(args);
    CsvFile csv;
    // With --output the program is expected to be silent on both streams, so any text there counts
    // as an error even when the exit code is 0.
    if (run.exit_code != 0 || !run.out.empty() || !run.err.empty()) {
      std::ostringstream why;
      why << run;
      csv.error = why.str();
      return csv;
    }
    return read_csv(file);
  }

  std::string image;
  LibraryVolume library;
};

// Asks for folders down to one byte, without the usual limit, and compares each row with the sums
// library_tree made. The check goes from the program's rows to the library's folders; the root is
// the one folder that has to appear.
TEST_P(DetailedReport, FolderTotalsAreTheLibrarysSums) {
  const CsvFile csv =
      csv_of({"--folders", "1", "--min-bytes", "1", "--limit", "0"}, "folders");
  ASSERT_EQ(csv.error, "");
  EXPECT_EQ(csv.header, "size,on_disk,files,path");
  const LibraryTree tree = library_tree(library);
  std::set<std::string> listed;
  for (const CsvRow& row : csv.rows) {
    SCOPED_TRACE(row.path);
    listed.insert(row.path);
    // Fatal, because the at() on the next line would throw for an unknown path.
    ASSERT_TRUE(tree.folders.contains(row.path)) << "no such folder in the library's view";
    const Totals& totals = tree.folders.at(row.path);
    EXPECT_EQ(row.size, totals.size);
    EXPECT_EQ(row.on_disk, totals.on_disk);
    EXPECT_EQ(row.third, std::to_string(totals.files.size()));
  }
  // The root holds every file, system files included, and is always listed.
  EXPECT_TRUE(listed.contains(kPrefix));
}

// Checks each row against the library by going from path to record to entry, then runs the fast
// report with the same threshold and compares the two listings as maps of path to size. A file
// missing from either listing, or shown under another of its names, makes the maps differ.
TEST_P(DetailedReport, FilesHaveTheLibrarysSizesTimesAndTheReportsPaths) {
  const CsvFile csv = csv_of({"--min-bytes", "1", "--limit", "0"}, "files");
  ASSERT_EQ(csv.error, "");
  EXPECT_EQ(csv.header, "size,on_disk,modified,path");
  const LibraryTree tree = library_tree(library);
  std::map<std::string, uint64_t> detailed;
  for (const CsvRow& row : csv.rows) {
    SCOPED_TRACE(row.path);
    ASSERT_TRUE(tree.files.contains(row.path)) << "no such file in the library's view";
    const LibraryEntry& entry = library.entries.at(tree.files.at(row.path));
    EXPECT_EQ(row.size, entry.asize);
    EXPECT_EQ(row.on_disk, entry.on_disk);
    EXPECT_EQ(row.third, std::to_string(entry.mtime));
    detailed[row.path] = row.size;
  }
  // The fast report chooses the same files under the same names.
  const RunResult fast =
      run_native({"--device", "E:=" + image, "--min-bytes", "1", "--limit", "0", "E:"});
  ASSERT_EQ(fast.exit_code, 0) << fast;
  EXPECT_EQ(detailed, read_report(fast.out));
}

// Builds the expected ranking from the program's own full listing, so a file with several names
// appears under the one the program chose, but takes the allocated bytes from the library.
TEST_P(DetailedReport, OnDiskRanksTheLibrarysAllocations) {
  const CsvFile all = csv_of({"--min-bytes", "1", "--limit", "0"}, "all");
  const CsvFile on_disk =
      csv_of({"--on-disk", "1", "--min-bytes", "4096", "--limit", "0"}, "on-disk");
  ASSERT_EQ(all.error, "");
  ASSERT_EQ(on_disk.error, "");
  const LibraryTree tree = library_tree(library);
  // The files of the whole listing that take 4 KiB or more, largest on disk first.
  std::vector<std::pair<uint64_t, std::string>> expected;
  for (const CsvRow& row : all.rows) {
    const uint64_t bytes = library.entries.at(tree.files.at(row.path)).on_disk;
    if (bytes >= 4096) expected.push_back({bytes, row.path});
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::pair<uint64_t, std::string>> shown;
  for (const CsvRow& row : on_disk.rows) shown.push_back({row.on_disk, row.path});
  // Equal allocations may come in another order: compare the sets, then the ranks.
  EXPECT_EQ(std::set(shown.begin(), shown.end()), std::set(expected.begin(), expected.end()));
  // Starts at 1 to compare each row with the one before it; with no rows or one there is nothing
  // to compare.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i - 1].first, shown[i].first);
}

// Runs both programs with the same arguments on the same image and compares standard output byte
// for byte. Where the Windows program cannot be run, the test fails with the reason and is not
// skipped.
TEST_P(DetailedReport, WindowsProgramWritesTheSameBytes) {
  ASSERT_EQ(windows_unavailable_reason(), "");
  const std::vector<std::vector<std::string>> cases = {
      {"--folders", "1", "--on-disk", "1", "--min-bytes", "1", "--limit", "0", "--format", "csv"},
      {"--folders", "1", "--depth", "1", "--min-bytes", "1", "--format", "text"},
      {"--on-disk", "1", "--older-than", "0", "--min-bytes", "1", "--limit", "0"},
      {"--ext", "mkv,iso,bin,txt", "--min-bytes", "1", "--format", "text"},
  };
  for (std::vector<std::string> args : cases) {
    args.push_back("E:");
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult windows = run_target(Target::kWindows, args, {{'E', image}});
    const RunResult native = run_target(Target::kNative, args, {{'E', image}});
    // The native run is checked first, so arguments that fail in both programs show up as a native
    // failure.
    ASSERT_EQ(native.exit_code, 0) << native;
    ASSERT_EQ(windows.exit_code, 0) << windows;
    EXPECT_EQ(windows.err, "");
    EXPECT_EQ(windows.out, native.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, DetailedReport,
    testing::Values(ImageCase{"basic", "basic.img"}, ImageCase{"clusters512", "clusters512.img"},
                    ImageCase{"clusters64k", "clusters64k.img"},
                    ImageCase{"sectors4k", "sectors4k.img"},
                    ImageCase{"mft_extents", "mft_extents.img"},
                    ImageCase{"selection", "e2e_selection.img"},
                    ImageCase{"second", "e2e_second.img"}, ImageCase{"damage", "e2e_damage.img"},
                    ImageCase{"detailed", "e2e_detailed.img"},
                    ImageCase{"folders", "e2e_folders.img"},
                    ImageCase{"windows_lastaccess", "windows/ntfs-lastaccess.vol"},
                    ImageCase{"windows_si_vs_fn", "windows/ntfs-si-vs-fn.vol"},
                    ImageCase{"windows_2m", "windows/ntfs-2m.vol"}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---- the filters, on the image made for them ------------------------------------------

// A built image and the library's view of it, the native program run on it.
class ImageWithLibraryView : public testing::Test {
 protected:
  explicit ImageWithLibraryView(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    const BuiltImage built = built_image(name_);
    ASSERT_EQ(built.error, "");
    image = built.path;
    std::optional<LibraryVolume> read = read_library_view(
        image.substr(0, image.rfind('.')) + ".export");
    ASSERT_TRUE(read);
    library = std::move(*read);
  }

  // Takes the options alone: the device goes in front and the drive at the end.
  RunResult run(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), {"--device", "E:=" + image});
    args.push_back("E:");
    return run_native(args, options);
  }

  std::string image;
  LibraryVolume library;

 private:
  std::string name_;
};

class DetailedImage : public ImageWithLibraryView {
 protected:
  DetailedImage() : ImageWithLibraryView("e2e_detailed.img") {}
};

TEST_F(DetailedImage, FoldersCountHardLinksOnceAndSystemFilesInTheRoot) {
  const RunResult folders = run({"--folders", "1", "--min-bytes", "1", "--limit", "0"});
  ASSERT_EQ(folders.exit_code, 0) << folders;
  // movie.mkv (500 MiB) has names in Media, Media\Deep and Media\Deep\Er: each
  // folder counts it once. restore.dat (2 GiB) counts in the root only.
  const std::string expected_media =
      "{\"size\":" + std::to_string((400 + 500 + 3 + 1024 + 2) * uint64_t{1 << 20} + 2000 + 100) +
      ",\"files\":7,\"path\":\"E:\\\\Media\"}";
  // The sum is 1929 MiB plus 2100 bytes, or 2022705204 bytes, in seven files: five counted in MiB
  // and two small ones. Counting movie.mkv once per name would add 500 MiB for each further name.
  EXPECT_NE(folders.out.find(expected_media), std::string::npos) << folders.out;
  EXPECT_NE(folders.out.find("{\"size\":" +
                             std::to_string((500 + 1024 + 2) * uint64_t{1 << 20}) +
                             ",\"files\":3,\"path\":\"E:\\\\Media\\\\Deep\"}"),
            std::string::npos)
      << folders.out;
  // restore.dat still counts in the root, but the folder that holds it must not get a line of its
  // own.
  EXPECT_EQ(folders.out.find("System Volume Information"), std::string::npos) << folders.out;
  // No folder can hold more than the root, so the root comes first in a list ordered by size. The
  // searched text has each backslash doubled, as JSON writes it.
  const std::string first_line = folders.out.substr(0, folders.out.find('\n'));
  EXPECT_NE(first_line.find("\"path\":\"E:\\\\\"}"), std::string::npos) << first_line;

  // An excluded tree counts nowhere; --depth 1 lists the root's folders and the root.
  const RunResult cut = run({"--folders", "1", "--min-bytes", "1", "--depth", "1", "--exclude",
                             "e:/media/deep", "--format", "text"});
  ASSERT_EQ(cut.exit_code, 0) << cut;
  const LibraryTree tree = library_tree(library);
  const uint64_t root_total = tree.folders.at(kPrefix).size;
  const uint64_t deep_total = tree.folders.at("E:\\Media\\Deep").size;
  // Makes sure that leaving out Deep really changes the totals; with nothing in it the checks
  // below would prove nothing.
  ASSERT_GT(deep_total, 0u);
  const RunResult root_only = run({"--folders", "1", "--min-bytes", "1", "--depth", "0",
                                   "--exclude", "E:\\Media\\Deep"});
  // movie.mkv keeps its name in Media, which is not excluded.
  const uint64_t movie = 500 * uint64_t{1 << 20};
  // Deep holds three files, but movie.mkv stays through its name in Media, so the root loses two
  // files, not three. Its bytes fall by 1024 + 2 MiB, which is why the movie's 500 MiB are added
  // back to the total below.
  const size_t files = tree.folders.at(kPrefix).files.size() -
                       tree.folders.at("E:\\Media\\Deep").files.size() + 1;
  EXPECT_EQ(root_only.out, "{\"size\":" + std::to_string(root_total - deep_total + movie) +
                               ",\"files\":" + std::to_string(files) + ",\"path\":\"E:\\\\\"}\n");
  EXPECT_EQ(cut.out.find("Deep"), std::string::npos) << cut.out;
  EXPECT_NE(cut.out.find("  E:\\Backups\n"), std::string::npos) << cut.out;
  EXPECT_EQ(cut.out.find("E:\\Backups\\Old"), std::string::npos) << cut.out;
  // The three are the root, Media and Backups.
  EXPECT_TRUE(cut.out.ends_with("\n3 folders\n")) << cut.out;
}

TEST_F(DetailedImage, ExtensionsFoldCaseAndNarrowFolderTotals) {
  const RunResult files = run({"--ext", "MKV,vhdx", "--min-bytes", "1", "--limit", "0"});
  ASSERT_EQ(files.exit_code, 0) << files;
  // The sizes are 1024, 500 and 400 MiB, largest first. The option's capitals match movie.mkv and
  // its small letters match big.VHDX, so case is folded on both sides. movie.mkv has three names
  // and shows under one, and the line breaks inside the clip's path come out as \n, leaving one
  // line per file.
  EXPECT_EQ(files.out,
            "{\"size\":1073741824,\"path\":\"E:\\\\Media\\\\Deep\\\\Er\\\\big.VHDX\"}\n"
            "{\"size\":524288000,\"path\":\"E:\\\\Media\\\\movie.mkv\"}\n"
            "{\"size\":419430400,\"path\":\"E:\\\\Media\\\\Odd, \\\"quoted\\\"\\nfolder\\\\"
            "clip,1 \\\"take\\\"\\nfinal.MKV\"}\n");

  // Narrows the library's totals by name in the same way as --ext mkv. The length test asks for at
  // least one character before the extension.
  const LibraryTree mkv = library_tree(library, [](uint64_t, const std::string& name) {
    return name.size() > 4 && (name.ends_with(".mkv") || name.ends_with(".MKV"));
  });
  const RunResult folders = run({"--folders", "1", "--ext", "mkv", "--min-bytes", "1",
                                 "--depth", "0"});
  ASSERT_EQ(folders.exit_code, 0) << folders;
  // The two files are movie.mkv and the clip, so the root's total is 500 + 400 MiB.
  EXPECT_EQ(folders.out, "{\"size\":" + std::to_string(mkv.folders.at(kPrefix).size) +
                             ",\"files\":2,\"path\":\"E:\\\\\"}\n");
}

TEST_F(DetailedImage, OnDiskRanksTheBytesFilesTake) {
  const RunResult run_text = run({"--on-disk", "1", "--min-bytes", "1", "--format", "text"});
  ASSERT_EQ(run_text.exit_code, 0) << run_text;
  // Only written data takes space: the sparse files take none, the small
  // ones live in their records.
  const LibraryTree tree = library_tree(library);
  std::set<uint64_t> taking_space;
  // Collects records and not paths, so a file with several names is expected once. Paths with a
  // part that starts with $ are left out: NTFS names its own system files that way, and they take
  // space without being listed.
  for (const auto& [path, record] : tree.files) {
    if (library.entries.at(record).on_disk > 0 && path.find("\\$") == std::string::npos) {
      taking_space.insert(record);
    }
  }
  ASSERT_FALSE(taking_space.empty());
  // One line for each (a file with two names shows under one), and the closing line.
  EXPECT_EQ(static_cast<size_t>(std::count(run_text.out.begin(), run_text.out.end(), '\n')),
            taking_space.size() + 1)
      << run_text.out;
  // movie.mkv is 500 MiB long but sparse, so even a threshold of one byte on disk leaves it out.
  EXPECT_EQ(run_text.out.find("movie.mkv"), std::string::npos) << run_text.out;
  EXPECT_NE(run_text.out.find("   3.0 MiB     3.0 MiB  E:\\Media\\written.bin\n"),
            std::string::npos)
      << run_text.out;
}

// Looks for a name holding commas, quotes and line breaks, all of which need quoting in CSV.
// Python's reader must give it back unchanged, in one field of one record.
TEST_F(DetailedImage, CsvNamesComeBackWhole) {
  const std::string file = scratch_file("csv");
  const RunResult written = run({"--format", "csv", "--min-bytes", "1", "--limit", "0",
                                 "--output", file});
  ASSERT_EQ(written.exit_code, 0) << written;
  const CsvFile csv = read_csv(file);
  ASSERT_EQ(csv.error, "");
  std::set<std::string> paths;
  for (const CsvRow& row : csv.rows) paths.insert(row.path);
  EXPECT_TRUE(paths.contains("E:\\Media\\Odd, \"quoted\"\nfolder\\clip,1 \"take\"\nfinal.MKV"));
  EXPECT_TRUE(paths.contains("E:\\Media\\movie.mkv"));
}

// ---- folders told apart, names judged where they are ------------------------------------

class FoldersImage : public ImageWithLibraryView {
 protected:
  FoldersImage() : ImageWithLibraryView("e2e_folders.img") {}

  // The report's lines for `folders` with the library's totals, largest
  // first, equal totals by path with ASCII case folded, then by its bytes.
  static std::string folder_lines(const LibraryTree& tree, std::vector<std::string> folders) {
    auto folded = [](std::string path) {
      for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return path;
    };
    std::sort(folders.begin(), folders.end(), [&](const std::string& a, const std::string& b) {
      const uint64_t size_a = tree.folders.at(a).size;
      const uint64_t size_b = tree.folders.at(b).size;
      if (size_a != size_b) return size_a > size_b;
      if (folded(a) != folded(b)) return folded(a) < folded(b);
      return a < b;
    });
    std::string out;
    for (const std::string& path : folders) {
      const Totals& totals = tree.folders.at(path);
      std::string escaped;
      for (char c : path) {
        if (c == '\\') escaped += '\\';
        escaped += c;
      }
      out += "{\"size\":" + std::to_string(totals.size) + ",\"files\":" +
             std::to_string(totals.files.size()) + ",\"path\":\"" + escaped + "\"}\n";
    }
    return out;
  }
};

TEST_F(FoldersImage, FoldersWhoseNamesDifferInCaseAreListedEach) {
  const LibraryTree tree = library_tree(library);
  const RunResult folders = run({"--folders", "1", "--depth", "1", "--min-bytes", "1"});
  ASSERT_EQ(folders.exit_code, 0) << folders;
  // Logs and LOGS hold equal totals: they come as their paths order.
  EXPECT_EQ(folders.out,
            folder_lines(tree, {kPrefix, "E:\\Data", "E:\\data", "E:\\Temp", "E:\\TEMP",
                                "E:\\links", "E:\\old", "E:\\Logs", "E:\\LOGS"}));
  EXPECT_LT(folders.out.find("E:\\\\LOGS"), folders.out.find("E:\\\\Logs")) << folders.out;
}

TEST_F(FoldersImage, ANameFilterJudgesTheNameAFileHasInEachFolder) {
  // orig.bin, alias.mkv and sub\deep.bin are one file: it counts in links
  // through orig.bin and in links\sub through deep.bin, for .bin; in links
  // alone through alias.mkv, for .mkv.
  for (const std::string extension : {"bin", "mkv"}) {
    SCOPED_TRACE(extension);
    const LibraryTree tree = library_tree(library, [&](uint64_t, const std::string& name) {
      return name.ends_with("." + extension);
    });
    std::vector<std::string> holding;
    for (const auto& [path, totals] : tree.folders) {
      if (!totals.files.empty()) holding.push_back(path);
    }
    const RunResult folders =
        run({"--folders", "1", "--ext", extension, "--min-bytes", "1", "--limit", "0"});
    ASSERT_EQ(folders.exit_code, 0) << folders;
    EXPECT_EQ(folders.out, folder_lines(tree, holding));
  }
  // The file report judges the name it reports.
  const RunResult files = run({"--ext", "bin", "--min-bytes", "1", "--limit", "0"});
  ASSERT_EQ(files.exit_code, 0) << files;
  EXPECT_EQ(files.out.find("alias.mkv"), std::string::npos) << files.out;
}

// Times from 1601 on, as the volume keeps them: exact in every form, and
// compared over the whole range by the age bounds.
struct OldTimeCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
};

class FoldersImageTimes : public FoldersImage,
                          public testing::WithParamInterface<OldTimeCase> {};

TEST_P(FoldersImageTimes, AreExactFrom1601On) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--min-bytes", "3145728", "--limit", "0"});
  const RunResult run_old = run(args);
  ASSERT_EQ(run_old.exit_code, 0) << run_old;
  EXPECT_EQ(run_old.out, GetParam().out);
}

const std::string kSurvey =
    R"({"size":4194304,"modified":"1601-06-15T08:30:00Z","path":"E:\\old\\survey.doc"})" "\n";
const std::string kLetters =
    R"({"size":3145728,"modified":"1931-04-10T12:00:00Z","path":"E:\\old\\letters.doc"})" "\n";

INSTANTIATE_TEST_SUITE_P(
    Ages, FoldersImageTimes,
    testing::Values(
        // 30000 days before now is in the 1940s; 150000 days, in the 1610s.
        OldTimeCase{"OlderThanThe1940s", {"--older-than", "30000"}, kSurvey + kLetters},
        OldTimeCase{"OlderThanThe1610s", {"--older-than", "150000"}, kSurvey},
        OldTimeCase{"NewerThanThe1940s", {"--newer-than", "30000", "--ext", "doc"},
                    R"({"size":6291456,"modified":"2019-03-03T12:34:56Z","path":"E:\\old\\recent.doc"})"
                    "\n"},
        OldTimeCase{"NewerThan1601", {"--newer-than", "200000", "--ext", "doc"},
                    R"({"size":6291456,"modified":"2019-03-03T12:34:56Z","path":"E:\\old\\recent.doc"})"
                    "\n" + kSurvey + kLetters},
        OldTimeCase{"TextView", {"--older-than", "30000", "--format", "text"},
                    "   4.0 MiB  1601-06-15  E:\\old\\survey.doc\n"
                    "   3.0 MiB  1931-04-10  E:\\old\\letters.doc\n"
                    "2 files, 7.0 MiB\n"},
        OldTimeCase{"Csv", {"--older-than", "30000", "--format", "csv"},
                    "\xEF\xBB\xBF" "size,on_disk,modified,path\r\n"
                    "4194304,0,1601-06-15T08:30:00Z,E:\\old\\survey.doc\r\n"
                    "3145728,0,1931-04-10T12:00:00Z,E:\\old\\letters.doc\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- modification times, on the volumes Windows made ------------------------------------

TEST(DetailedAges, OlderAndNewerSplitTheFilesAtTheirDay) {
  // Two volumes Windows made, years apart, scanned as two roots.
  const BuiltImage first = built_image("windows/ntfs-lastaccess.vol");
  const BuiltImage second = built_image("windows/ntfs-si-vs-fn.vol");
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  const std::vector<std::string> device = {"--device", "E:=" + first.path,
                                           "--device", "F:=" + second.path,
                                           "--min-bytes", "1", "--limit", "0"};
  // Puts the two devices and the common options in front and both drives at the end, so each call
  // names only its age options.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), device.begin(), device.end());
    args.insert(args.end(), {"E:", "F:"});
    return run_native(args);
  };
  // Zero days puts the cutoff at the present, which lists the files of both volumes. This output
  // is the reference from which the expected halves are cut below.
  const RunResult all = run({"--older-than", "0"});
  ASSERT_EQ(all.exit_code, 0) << all;
  // Every line carries its time; pick a number of days that falls between two
  // of them, a day away from each.
  std::vector<std::pair<uint64_t, std::string>> times;  // (Unix seconds, line)
  std::istringstream lines(all.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("\"modified\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    std::tm parts{};
    // The time starts 12 characters on, after "modified":", and is 20 long, as in
    // 2020-01-02T03:04:05Z. timegm reads the parts as UTC, where mktime would shift them by the
    // machine's time zone.
    std::istringstream(line.substr(at + 12, 20)) >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
    times.push_back({static_cast<uint64_t>(timegm(&parts)), line});
  }
  ASSERT_FALSE(times.empty());
  const uint64_t start = now();
  // Sorts by time, oldest first, which the gap search needs; the listing's order by size is lost
  // here and brought back by in_order.
  std::sort(times.begin(), times.end());
  // Days after which everything is newer, none, and the middle of every gap
  // of more than two days between two files' times: there the two split.
  std::vector<uint64_t> day_counts = {0, (start - times.front().first) / kDay + 2};
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i].first - times[i - 1].first > 2 * kDay) {
      // Rounding down moves the cutoff towards the present by less than a day, and half the gap is
      // more than a day, so it stays between the two files. With files 10 and 7 days old the
      // middle is 8.5, which becomes 8.
      day_counts.push_back((start - (times[i].first + times[i - 1].first) / 2) / kDay);
    }
  }
  size_t splits = 0;
  for (uint64_t days : day_counts) {
    const uint64_t cutoff = start - days * kDay;
    std::string older;
    std::string newer;
    // A file exactly at the cutoff goes with the older ones.
    for (const auto& [time, text] : times) (time <= cutoff ? older : newer) += text + "\n";
    SCOPED_TRACE(days);
    // Adds one for each cutoff that has files on both sides. The check after the loop asks for at
    // least one, so the test cannot pass on lists that are all or nothing.
    splits += !older.empty() && !newer.empty();
    // Lines come largest first, as the listing of every file gives them.
    auto in_order = [&](const std::string& kept) {
      std::string out;
      std::istringstream all_lines(all.out);
      std::string one;
      while (std::getline(all_lines, one)) {
        if (kept.find(one + "\n") != std::string::npos) out += one + "\n";
      }
      return out;
    };
    // The program reads its own clock, a little later than `start`, which is why the cutoffs are
    // chosen inside wide gaps and not next to a file's time.
    const RunResult old_files = run({"--older-than", std::to_string(days)});
    EXPECT_EQ(old_files.out, in_order(older));
    // Zero days is left out because nothing dated up to now is newer than now. The added
    // --older-than 0 keeps the same upper end as the reference listing.
    if (days != 0) {
      const RunResult new_files = run({"--newer-than", std::to_string(days), "--older-than", "0"});
      EXPECT_EQ(new_files.out, in_order(newer));
    }
  }
  EXPECT_GT(splits, 0u) << all.out;
}

// ---- the output file -------------------------------------------------------------

TEST(OutputFile, ReplacesTheOldFileOnlyWithAWholeOutput) {
  const BuiltImage built = built_image("e2e_detailed.img");
  ASSERT_EQ(built.error, "");
  const std::string file = scratch_file("json");
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // Counts the files beside the output whose names start with its name and ".partial", the form an
  // unfinished output takes.
  auto leftovers = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      count += entry.path().filename().string().starts_with(
          std::filesystem::path(file).filename().string() + ".partial");
    }
    return count;
  };
  // The unnamed stream is closed at the end of this statement, so the old contents are on disk
  // before the program runs.
  std::ofstream(file, std::ios::binary) << "old contents\n";

  // A copy cut 16 records into its $MFT fails the scan there.
  const std::string boot = read_file(built.path).substr(0, 512);
  // Reads a little-endian number from the boot sector, last byte first: the bytes 00 02 give 512.
  // The cast to uint8_t keeps bytes of 0x80 and up from being sign-extended.
  auto field = [&](size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | static_cast<uint8_t>(boot[at + i]);
    return value;
  };
  // The NTFS boot sector gives the first cluster of the $MFT at 0x30, bytes per sector at 0x0B and
  // sectors per cluster at 0x0D. Cluster 4 with 8 sectors of 512 bytes would be byte 16384.
  const uint64_t mft_offset = field(0x30, 8) * field(0x0B, 2) * field(0x0D, 1);
  const DamagedImage truncated =
      damaged_copy(built.path, "OutputFile.truncated.img", {}, mft_offset + 16 * 1024);
  ASSERT_EQ(truncated.error, "");
  // The default, CSV and ncdu formats are each tried, and after each failed run the old file must
  // still be whole. The same file serves all three, so damage done by one would show.
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, {"--format", "csv"}, {"--format", "ncdu"}}) {
    std::vector<std::string> args = {"--device", "E:=" + truncated.path, "--output", file};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back("E:");
    const RunResult failed = run_native(args);
    EXPECT_EQ(failed.exit_code, 1) << failed;
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(read_file(file), "old contents\n");
  }
  EXPECT_EQ(leftovers(), 0u);

  // A whole run writes what standard output gets.
  const std::vector<std::string> args = {"--device", "E:=" + built.path, "--min-bytes", "1",
                                         "--format", "text"};
  // Works on a copy, since `args` is used again below, where --output has to go in before the
  // drive.
  const RunResult shown = run_native([&] { auto a = args; a.push_back("E:"); return a; }());
  std::vector<std::string> to_file = args;
  to_file.insert(to_file.end(), {"--output", file, "E:"});
  const RunResult saved = run_native(to_file);
  ASSERT_EQ(saved.exit_code, 0) << saved;
  EXPECT_EQ(saved.out, "");
  // The file still held the old contents before this run, so equality also shows that they were
  // replaced and not added to.
  EXPECT_EQ(read_file(file), shown.out);
  EXPECT_EQ(leftovers(), 0u);
}

TEST(OutputFile, UncreatableFileEndsTheRunBeforeAnyScan) {
  // The device does not exist either: the file's error comes first.
  const std::string missing = scratch_dir() + "/OutputFile.no-such-folder/x.json";
  // The error text is compared whole, so a second message about the missing image would fail the
  // test as well.
  const RunResult run = run_native({"--device", "E:=/no/such/image", "--output", missing, "E:"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "cannot create " + missing + ": No such file or directory (os error 2)\n");
  // A folder given as the output file must fail in the same way, with the system's own reason.
  const RunResult folder = run_native({"--output", scratch_dir(), "E:"});
  EXPECT_EQ(folder.err, "cannot create " + scratch_dir() + ": Is a directory (os error 21)\n");
}

TEST(OutputFile, WindowsProgramWritesTheFileAsUtf8) {
  ASSERT_EQ(windows_unavailable_reason(), "");
  const BuiltImage built = built_image("e2e_detailed.img");
  ASSERT_EQ(built.error, "");
  const std::string file = scratch_file("windows.csv");
  // Removes what an earlier run may have left, so the contents compared below come from this run.
  // A file that is not there is no error.
  std::filesystem::remove(file);
  // The Windows program needs the path in the form Wine gives it, while the test reads the same
  // file by its native path.
  const std::string windows_path = wine_path(file);
  const RunResult windows = run_windows(
      {"--format", "csv", "--min-bytes", "1", "--output", windows_path, "E:"}, {{'E', built.path}});
  ASSERT_EQ(windows.exit_code, 0) << windows;
  const RunResult native = run_native(
      {"--device", "E:=" + built.path, "--format", "csv", "--min-bytes", "1", "E:"});
  EXPECT_EQ(read_file(file), native.out);
}

// ---- an empty result ----------------------------------------------------------------

TEST(EmptyResult, SaysSoOnATerminalAndNowhereElse) {
  const BuiltImage built = built_image("e2e_detailed.img");
  ASSERT_EQ(built.error, "");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The message follows the options: files or folders, "matching" when --ext narrows the list, and
  // "taking ... on disk" with --on-disk. 1099511627776 is 2^40, shown as 1.0 TiB; the last two
  // cases give no --min-bytes, so they show the default of 300.0 MiB.
  const Case cases[] = {
      {{}, "no files of 1.0 TiB or more on E:\\ (lower it with --min-bytes)\n"},
      {{"--folders", "1", "--min-bytes", "1099511627776"},
       "no folders of 1.0 TiB or more on E:\\ (lower it with --min-bytes)\n"},
      {{"--ext", "zip"}, "no matching files of 300.0 MiB or more on E:\\ (lower it with --min-bytes)\n"},
      {{"--on-disk", "1"},
       "no files taking 300.0 MiB or more on disk on E:\\ (lower it with --min-bytes)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--device", "E:=" + built.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The first case has no options of its own and gets its threshold here; without it the default
    // would find files to list.
    if (c.args.empty()) args.insert(args.end(), {"--min-bytes", "1099511627776"});
    args.push_back("E:");
    SCOPED_TRACE(testing::PrintToString(args));
    RunOptions terminal;
    terminal.terminal = TerminalMode::kStderr;
    const RunResult at_terminal = run_native(args, terminal);
    EXPECT_EQ(at_terminal.exit_code, 0) << at_terminal;
    EXPECT_EQ(at_terminal.out, "");
    // Compares the end alone, as other text may come before the message on a terminal.
    EXPECT_TRUE(at_terminal.err.ends_with(c.line)) << at_terminal.err;
    // The same arguments without a terminal must give the same exit code and no text at all, so a
    // script sees an empty result as empty output.
    const RunResult piped = run_native(args);
    EXPECT_EQ(piped.exit_code, 0) << piped;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "");
  }
}

}  // namespace
}  // namespace qm::e2e
