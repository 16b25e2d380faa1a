// Both programs' whole report of purpose-built volumes and of volumes that
// Windows formatted: which files are left out, their order, the threshold,
// the limit, the optional-skip switch, exclusions and several roots. Every
// expected line is written out from the image's description
// (tests/e2e/images/selection.desc, second.desc) and compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

#define QM_LINE(size, path) "{\"size\":" #size ",\"path\":\"" path "\"}\n"

// selection.desc on drive E:, in report order. Never reported: pagefile.sys,
// hiberfil.sys, the $Recycle.Bin entry, the driver qmfilter.sys and
// Windows\System32\config\SOFTWARE, all larger than anything below.
const std::string kVhdx = QM_LINE(10737418240, R"(E:\\VMs\\disk.vhdx)");
const std::string kQcow2 = QM_LINE(5368709120, R"(E:\\VMs\\base.qcow2)");
const std::string kFilm1 = QM_LINE(4294967296, R"(E:\\Users\\Bob\\Videos\\film1.mkv)");
const std::string kDump = QM_LINE(3221225472, R"(E:\\Windows\\MEMORY.DMP)");
const std::string kFilm2 = QM_LINE(2147483648, R"(E:\\Users\\Bob\\Videos\\film2.mkv)");
const std::string kTempA = QM_LINE(1572864000, R"(E:\\Temp\\a.iso)");
const std::string kTempB = QM_LINE(1258291200, R"(E:\\Temp\\sub\\b.iso)");
const std::string kTemp2C = QM_LINE(1153433600, R"(E:\\Temp2\\c.iso)");
const std::string kGreek = QM_LINE(1073741824, R"(E:\\Users\\Bob\\Videos\\Grüße Ωμέγα.mp4)");
const std::string kQuoted = QM_LINE(734003200, R"(E:\\Users\\Bob\\Documents\\say\"hi\".iso)");
// Media\X.ISO and Media\x.iso share size and key: the lower record (X.ISO,
// made first) is the one reported.
const std::string kMedia = QM_LINE(681574400, R"(E:\\Media\\X.ISO)");
// Equal sizes: A.bin has the higher record but the lower key.
const std::string kDataA = QM_LINE(524288000, R"(E:\\Data\\A.bin)");
const std::string kDataB = QM_LINE(524288000, R"(E:\\Data\\b.bin)");
const std::string kExact = QM_LINE(314572800, R"(E:\\Data\\exact.bin)");
const std::string kBelow = QM_LINE(314572799, R"(E:\\Data\\below.bin)");
const std::string kNotes = QM_LINE(1000, R"(E:\\Data\\notes.txt)");

// second.desc on drive D:.
const std::string kArchiveFilm = QM_LINE(4294967296, R"(D:\\Archive\\film1.mkv)");
const std::string kArchiveOld = QM_LINE(629145600, R"(D:\\Archive\\old.iso)");
const std::string kArchiveSmall = QM_LINE(100, R"(D:\\Archive\\small.txt)");

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

// Everything from 300 MiB up, optional files included.
const std::string kDefault =
    join({kVhdx, kQcow2, kFilm1, kDump, kFilm2, kTempA, kTempB, kTemp2C, kGreek, kQuoted, kMedia,
          kDataA, kDataB, kExact});
const std::string kDefaultWithoutTemp =
    join({kVhdx, kQcow2, kFilm1, kDump, kFilm2, kTemp2C, kGreek, kQuoted, kMedia, kDataA, kDataB,
          kExact});
const std::string kDefaultWithoutOptional =
    join({kFilm1, kFilm2, kTempA, kTempB, kTemp2C, kGreek, kQuoted, kMedia, kDataA, kDataB,
          kExact});

// Which image each drive letter shows.
enum class Drives { kSelectionOnE, kSecondOnDSelectionOnE, kSelectionOnEFatOnD };

struct ReportCase {
  const char* name;
  Drives drives;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
  Applies applies = Applies::kBoth;
};

class Report : public testing::TestWithParam<OnTarget<ReportCase>> {};

TEST_P(Report, IsExactlyTheExpectedLines) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage selection = built_image("e2e_selection.img");
  ASSERT_EQ(selection.error, "");
  DriveMap drives{{'E', selection.path}};
  if (c.drives == Drives::kSecondOnDSelectionOnE) {
    const BuiltImage second = built_image("e2e_second.img");
    ASSERT_EQ(second.error, "");
    drives['D'] = second.path;
  } else if (c.drives == Drives::kSelectionOnEFatOnD) {
    const BuiltImage fat = built_image("e2e_fat.img");
    ASSERT_EQ(fat.error, "");
    drives['D'] = fat.path;
  }
  const RunResult run = run_target(target, c.args, drives);
  EXPECT_EQ(run.exit_code, c.exit_code) << run;
  EXPECT_EQ(run.out, c.out) << run;
  EXPECT_EQ(run.err, c.err) << run;
}

const std::vector<ReportCase> kCases = {
    // Threshold and limit.
    {"Defaults", Drives::kSelectionOnE, {"E:"}, 0, kDefault, ""},
    {"EveryFileWithoutLimit", Drives::kSelectionOnE, {"--min-bytes", "1", "--limit", "0", "E:"},
     0, kDefault + kBelow + kNotes, ""},
    // The five larger files that are dropped do not use up the limit.
    {"LimitOne", Drives::kSelectionOnE, {"--limit", "1", "E:"}, 0, kVhdx, ""},
    {"LimitOneWithoutOptional", Drives::kSelectionOnE,
     {"--limit", "1", "--skip-optional", "1", "E:"}, 0, kFilm1, ""},
    // The cut falls between the two files of equal size: the one with the
    // lower record (b.bin) is accepted, although A.bin would rank first.
    {"LimitInsideATie", Drives::kSelectionOnE, {"--limit", "12", "E:"}, 0,
     join({kVhdx, kQcow2, kFilm1, kDump, kFilm2, kTempA, kTempB, kTemp2C, kGreek, kQuoted, kMedia,
           kDataB}),
     ""},
    {"ThresholdAtAFileSize", Drives::kSelectionOnE, {"--min-bytes", "524288000", "E:"}, 0,
     join({kVhdx, kQcow2, kFilm1, kDump, kFilm2, kTempA, kTempB, kTemp2C, kGreek, kQuoted, kMedia,
           kDataA, kDataB}),
     ""},
    {"ThresholdOneAboveAFileSize", Drives::kSelectionOnE, {"--min-bytes", "524288001", "E:"}, 0,
     join({kVhdx, kQcow2, kFilm1, kDump, kFilm2, kTempA, kTempB, kTemp2C, kGreek, kQuoted,
           kMedia}),
     ""},
    {"ThresholdAboveEveryReportableFile", Drives::kSelectionOnE, {"--min-bytes", "10737418241", "E:"},
     0, "", ""},
    // Memory dumps and virtual-disk images.
    {"SkipOptionalOn", Drives::kSelectionOnE, {"--skip-optional", "1", "E:"}, 0,
     kDefaultWithoutOptional, ""},
    {"SkipOptionalOff", Drives::kSelectionOnE, {"--skip-optional", "0", "E:"}, 0, kDefault, ""},
    // Exclusions: spellings of one directory, a file, the whole drive, and
    // entries that match nothing.
    {"ExcludeDirectory", Drives::kSelectionOnE, {"--exclude", "E:\\Temp", "E:"}, 0,
     kDefaultWithoutTemp, ""},
    {"ExcludeLowerCaseSlashes", Drives::kSelectionOnE, {"--exclude", "e:/temp/", "E:"}, 0,
     kDefaultWithoutTemp, ""},
    {"ExcludeUpperCaseTrailingSeparators", Drives::kSelectionOnE, {"--exclude", "E:\\TEMP\\\\", "E:"},
     0, kDefaultWithoutTemp, ""},
    {"ExcludeAFile", Drives::kSelectionOnE, {"--exclude", "E:\\Temp\\sub\\b.iso", "E:"}, 0,
     join({kVhdx, kQcow2, kFilm1, kDump, kFilm2, kTempA, kTemp2C, kGreek, kQuoted, kMedia, kDataA,
           kDataB, kExact}),
     ""},
    {"ExcludeTheDrive", Drives::kSelectionOnE, {"--exclude", "E:\\", "E:"}, 0, "", ""},
    {"ExcludeRelativeMatchesNothing", Drives::kSelectionOnE, {"--exclude", "Temp", "E:"}, 0,
     kDefault, ""},
    {"ExcludeOtherDriveMatchesNothing", Drives::kSelectionOnE, {"--exclude", "D:\\Temp", "E:"}, 0,
     kDefault, ""},
    {"ExcludeSeveral", Drives::kSelectionOnE,
     {"--exclude", "E:\\Temp", "--exclude", "e:\\vms", "--exclude", "E:/Users/Bob/Videos", "E:"},
     0, join({kDump, kTemp2C, kQuoted, kMedia, kDataA, kDataB, kExact}), ""},
    // Roots.
    {"RootTypedWithSlash", Drives::kSelectionOnE, {"--limit", "2", "--root", "e:/"}, 0,
     kVhdx + kQcow2, ""},
    {"RootTypedLowerCase", Drives::kSelectionOnE, {"--limit", "2", "e:"}, 0, kVhdx + kQcow2, ""},
    // Equal sizes across drives rank by key: D:\ before E:\.
    {"TwoDrivesMerged", Drives::kSecondOnDSelectionOnE, {"D:", "E:"}, 0,
     join({kVhdx, kQcow2, kArchiveFilm, kFilm1, kDump, kFilm2, kTempA, kTempB, kTemp2C, kGreek,
           kQuoted, kMedia, kArchiveOld, kDataA, kDataB, kExact}),
     ""},
    {"TwoDrivesMergedWhateverTheirOrder", Drives::kSecondOnDSelectionOnE,
     {"--min-bytes", "1", "--limit", "0", "E:", "D:"}, 0,
     join({kVhdx, kQcow2, kArchiveFilm, kFilm1, kDump, kFilm2, kTempA, kTempB, kTemp2C, kGreek,
           kQuoted, kMedia, kArchiveOld, kDataA, kDataB, kExact, kBelow, kNotes, kArchiveSmall}),
     ""},
    // The limit cuts the merged list, not each drive's.
    {"TwoDrivesCutTogether", Drives::kSecondOnDSelectionOnE,
     {"--limit", "3", "--skip-optional", "1", "E:", "D:"}, 0, kArchiveFilm + kFilm1 + kFilm2,
     ""},
    // Both scans run; each file appears twice, next to its copy.
    {"SameDriveTwice", Drives::kSelectionOnE,
     {"--min-bytes", "1073741824", "--skip-optional", "1", "E:", "e:\\"}, 0,
     join({kFilm1, kFilm1, kFilm2, kFilm2, kTempA, kTempA, kTempB, kTempB, kTemp2C, kTemp2C,
           kGreek, kGreek}),
     ""},
    // A later drive that is not NTFS discards what the first one found.
    {"SecondDriveFails", Drives::kSelectionOnEFatOnD, {"E:", "D:"}, 1, "",
     "volume is not NTFS\n"},
    {"FirstDriveFails", Drives::kSelectionOnEFatOnD, {"D:", "E:"}, 1, "",
     "volume is not NTFS\n"},
};

INSTANTIATE_TEST_SUITE_P(Programs, Report, testing::ValuesIn(on_targets(kCases)),
                         on_target_name<ReportCase>);

// Volumes that Windows formatted: everything the file system and Windows
// put there ($ names, System Volume Information, $RECYCLE.BIN with its
// desktop.ini) is left out, down to the smallest file, and only the user's
// file remains.
struct WindowsVolumeCase {
  const char* name;
  const char* volume;
  std::vector<std::string> args;
  std::string out;
  Applies applies = Applies::kBoth;
};

class WindowsFormattedVolume : public testing::TestWithParam<OnTarget<WindowsVolumeCase>> {};

TEST_P(WindowsFormattedVolume, ReportsOnlyTheUsersFiles) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage volume = built_image(c.volume);
  ASSERT_EQ(volume.error, "");
  const RunResult run = run_target(target, c.args, {{'E', volume.path}});
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.out, c.out) << run;
  EXPECT_EQ(run.err, "") << run;
}

const std::vector<WindowsVolumeCase> kWindowsCases = {
    {"LastAccess", "windows/ntfs-lastaccess.vol", {"--min-bytes", "1", "--limit", "0", "E:"},
     QM_LINE(143, R"(E:\\test\\1.txt)")},
    {"SiVsFn", "windows/ntfs-si-vs-fn.vol", {"--min-bytes", "1", "--limit", "0", "E:"},
     QM_LINE(14, R"(E:\\test\\test.txt)")},
    // desktop.ini (129 bytes) under $RECYCLE.BIN is the only other file
    // that is not metadata; above 1.txt's size nothing is left.
    {"LastAccessAboveItsOneFile", "windows/ntfs-lastaccess.vol",
     {"--min-bytes", "144", "--limit", "0", "E:"}, ""},
    {"LastAccessAtDesktopIniSize", "windows/ntfs-lastaccess.vol",
     {"--min-bytes", "129", "--limit", "0", "E:"}, QM_LINE(143, R"(E:\\test\\1.txt)")},
    // 2 MiB clusters (a sectors-per-cluster byte of 0xF4), and nothing on the
    // volume but what Windows put there: no file to report, and in the root
    // the 19 files the ntfs-3g driver lists (ntfs-2m.files.tsv) and the $MFT,
    // 17 clusters of 2 MiB on disk.
    {"TwoMegabyteClusters", "windows/ntfs-2m.vol", {"--min-bytes", "1", "--limit", "0", "E:"},
     ""},
    {"TwoMegabyteClustersRootTotal", "windows/ntfs-2m.vol",
     {"--folders", "1", "--on-disk", "1", "--min-bytes", "1", "--limit", "0", "E:"},
     R"({"size":16976636,"on_disk":35651584,"files":20,"path":"E:\\"})" "\n"},
};

INSTANTIATE_TEST_SUITE_P(Programs, WindowsFormattedVolume,
                         testing::ValuesIn(on_targets(kWindowsCases)),
                         on_target_name<WindowsVolumeCase>);

}  // namespace
}  // namespace qm::e2e
