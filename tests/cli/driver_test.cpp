/*
 * Calls run() with a list of arguments and judges it by its exit code and the exact text on both
 * output streams. No volume is read: a scan function and an index function hand back prepared
 * results and note the roots they were asked for, so a test also sees what was left unscanned.
 * Results are prepared before run_with; outputs and records pile up over runs, so a second run
 * needs them cleared before they are compared afresh. The exit codes met are 0 for success, 1 for
 * an option or volume error and 101 for a failed write to stdout.
 */
#include "cli/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "cli/help_text.h"
#include "report/json_report.h"
#include "support/string_output.h"

namespace qm {
namespace {

using Files = std::vector<LargeFile>;

// Stands in for the volume scans: each root gives a prepared list or error,
// and every call is recorded with the options it was given.
class DriverTest : public ::testing::Test {
 protected:
  // Hands run() both functions and lets the arguments decide which one it calls. Both note the
  // root and options in the same two vectors, so an empty `scanned` means that neither was called.
  // The null pointer stands where the progress tests pass their ProgressLine.
  int run_with(const std::vector<std::string>& args) {
    ScanFunction scan = [this](const std::string& root,
                               const ScanOptions& options) -> Result<Files> {
      scanned.push_back(root);
      seen_options.push_back(options);
      auto found = results.find(root);
      // A root without a prepared result is an empty volume, not an error. The lookup goes by the
      // exact text of the root, so "D:\\" and "d:" can hold different lists.
      if (found == results.end()) return Files{};
      return found->second;
    };
    IndexFunction index = [this](const std::string& root,
                                 const ScanOptions& options) -> Result<IndexedVolume> {
      scanned.push_back(root);
      seen_options.push_back(options);
      // The error wins over fill_index, and it is returned before a volume is built.
      if (index_error) return std::unexpected(*index_error);
      IndexedVolume volume{"D:\\", {}};
      if (fill_index) {
        fill_index(volume.index);
      } else {
        // Record 30, 12 bytes long, is linked as a.txt under record 5, which is the root directory
        // on NTFS. The exports below show these same numbers as "ino" and "asize".
        VolumeEntry& file = volume.index.mutable_entry(30);
        file.present = true;
        file.asize = 12;
        volume.index.add_link(30, 5, "a.txt");
      }
      // Comes after the last entry and link, whichever branch added them.
      volume.index.finish();
      return volume;
    };
    return run(args, scan, out, err, nullptr, index);
  }

  // Expected text is built with the program's own line formatter, so tests that use it pin down
  // which files are written and in what order, not how a line is spelled.
  static std::string lines(const Files& files) {
    std::string text;
    for (const LargeFile& file : files) text += format_report_line(file);
    return text;
  }

  // Keyed by the root exactly as it is given on the command line.
  std::map<std::string, Result<Files>> results;
  std::optional<Error> index_error;
  // The volume the index gives, when not the one file a.txt.
  std::function<void(VolumeIndex&)> fill_index;
  std::vector<std::string> scanned;
  std::vector<ScanOptions> seen_options;
  StringOutput out;
  StringOutput err;
};

TEST_F(DriverTest, MergesAllRootsLargestFirst) {
  // These sizes lie far below the default threshold of 314572800 bytes and are still written: the
  // driver leaves --min-bytes to the scan and does not filter again.
  results["D:\\"] = Files{{"D:\\small", 10}, {"D:\\big", 500}};
  results["E:\\"] = Files{{"E:\\mid", 200}, {"E:\\huge", 900}};
  EXPECT_EQ(run_with({"D:\\", "E:\\"}), 0);
  EXPECT_EQ(scanned, (std::vector<std::string>{"D:\\", "E:\\"}));
  EXPECT_EQ(out.text, lines({{"E:\\huge", 900}, {"D:\\big", 500}, {"E:\\mid", 200},
                             {"D:\\small", 10}}));
  EXPECT_EQ(err.text, "");
}

TEST_F(DriverTest, EqualSizesOrderByPathThenKeepMergedOrder) {
  // The same volume scanned twice: every copy lands next to its twin, the
  // earlier root's copy first.
  results["D:\\"] = Files{{"D:\\b", 100}, {"D:\\a", 100}, {"D:\\c", 300}};
  // The second list comes in another order than the first, so the twins can only meet through the
  // sort by size and then path.
  results["d:"] = Files{{"D:\\c", 300}, {"D:\\b", 100}, {"D:\\a", 100}};
  EXPECT_EQ(run_with({"D:\\", "d:", "--min-bytes", "1"}), 0);
  EXPECT_EQ(out.text, lines({{"D:\\c", 300}, {"D:\\c", 300}, {"D:\\a", 100}, {"D:\\a", 100},
                             {"D:\\b", 100}, {"D:\\b", 100}}));
}

// Every ASCII-case spelling of one name: equal path keys, distinct texts.
Files case_variants(const std::string& name, uint64_t size) {
  // Bit i of the mask turns letter i into a capital: for "abcdef" mask 0 gives abcdef, mask 1
  // gives Abcdef and mask 63 gives ABCDEF, 64 names in all. The name must be lower-case ASCII
  // letters, since the subtraction of 'a' holds only for them, and shorter than 32 letters, since
  // the mask is an unsigned int.
  Files files;
  for (unsigned mask = 0; mask < (1u << name.size()); ++mask) {
    std::string spelled = name;
    for (size_t i = 0; i < name.size(); ++i) {
      if (mask & (1u << i)) spelled[i] = static_cast<char>(spelled[i] - 'a' + 'A');
    }
    files.push_back({"D:\\" + spelled, size});
  }
  return files;
}

TEST_F(DriverTest, StableTiesKeepEarlierRootFirstAndScanOrderWithin) {
  // Records equal in size and path key but not in bytes; enough of them, mixed
  // with larger and smaller ones, that an unstable sort would reorder them.
  Files first = case_variants("abcdef", 100);
  Files second = case_variants("abcdef", 100);
  // Reversed, the second root's ties run from ABCDEF down to abcdef. A sort that fell back on the
  // bytes of the path would put both halves in one order and fail.
  std::reverse(second.begin(), second.end());
  Files first_mixed, second_mixed;
  for (size_t i = 0; i < first.size(); ++i) {
    // The fillers stand between the ties in the input but leave them in the sorted output: 300 and
    // 200 go before the ties of 100, 50 and 10 after them.
    first_mixed.push_back({"D:\\x" + std::to_string(i), i % 2 ? 50u : 200u});
    first_mixed.push_back(first[i]);
    second_mixed.push_back(second[i]);
    second_mixed.push_back({"D:\\y" + std::to_string(i), i % 2 ? 10u : 300u});
  }
  results["D:\\"] = first_mixed;
  results["d:\\"] = second_mixed;
  ASSERT_EQ(run_with({"D:\\", "d:\\", "--limit", "0"}), 0);

  // The expected run is the 64 names of the first root followed by the 64 of the second, each in
  // the order its scan gave them.
  Files ties = first;
  ties.insert(ties.end(), second.begin(), second.end());
  std::string written = out.text;
  std::string expected_ties = lines(ties);
  // The first tie marks where the run begins. Comparing a stretch as long as all 128 lines from
  // there proves both their order and that nothing stands between them.
  size_t at = written.find(lines({ties.front()}));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(written.substr(at, expected_ties.size()), expected_ties);
}

TEST_F(DriverTest, CutsMergedListToLimit) {
  // The three largest are spread over the roots, 6 and 4 on D: and 5 on E:, so the cut has to come
  // after the merge.
  results["D:\\"] = Files{{"D:\\1", 1}, {"D:\\4", 4}, {"D:\\6", 6}};
  results["E:\\"] = Files{{"E:\\5", 5}, {"E:\\3", 3}, {"E:\\2", 2}};
  EXPECT_EQ(run_with({"D:\\", "E:\\", "--limit", "3"}), 0);
  EXPECT_EQ(out.text, lines({{"D:\\6", 6}, {"E:\\5", 5}, {"D:\\4", 4}}));
}

TEST_F(DriverTest, LimitZeroWritesEverything) {
  Files many;
  // 400 files exceed the default limit of 300, so a limit of 0 that was taken as "not given" would
  // show as 100 lost lines. The sizes are distinct and rising, which makes the expected output the
  // plain reverse of the input.
  for (uint64_t i = 0; i < 400; ++i) many.push_back({"D:\\f" + std::to_string(1000 + i), i + 1});
  results["D:\\"] = many;
  EXPECT_EQ(run_with({"D:\\", "--limit", "0"}), 0);
  Files expected(many.rbegin(), many.rend());
  EXPECT_EQ(out.text, lines(expected));
}

TEST_F(DriverTest, NothingFoundWritesNothingAndSucceeds) {
  EXPECT_EQ(run_with({"D:\\", "E:\\"}), 0);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "");
}

TEST_F(DriverTest, PassesParsedOptionsToEveryScan) {
  // Options may stand before the roots, and the drive letter d is stored as D. The options are
  // compared once per root, so a scan that got only defaults would show.
  EXPECT_EQ(run_with({"--min-bytes", "77", "--limit", "9", "--skip-optional", "yes",
                      "--exclude", "D:\\x", "--device", "d:=/img", "D:\\", "E:\\"}),
            0);
  ASSERT_EQ(seen_options.size(), 2u);
  for (const ScanOptions& options : seen_options) {
    EXPECT_EQ(options.min_bytes, 77u);
    EXPECT_EQ(options.limit, 9u);
    EXPECT_TRUE(options.skip_optional);
    EXPECT_EQ(options.excludes, std::vector<std::string>{"D:\\x"});
    EXPECT_EQ(options.devices.at('D'), "/img");
  }
}

TEST_F(DriverTest, DefaultRootIsScannedWhenNoneGiven) {
  EXPECT_EQ(run_with({}), 0);
  EXPECT_EQ(scanned, std::vector<std::string>{"C:\\"});
}

TEST_F(DriverTest, FirstScanErrorEndsRunWithNothingOnStdout) {
  // D: is scanned well and has a file to report, yet stdout stays empty: output waits until the
  // last root has been scanned. E: has an error prepared too, and it must not appear, because the
  // run ends at x.
  results["D:\\"] = Files{{"D:\\big", 500}};
  results["x"] = std::unexpected(
      Error{ErrorKind::InvalidInput, "fast MFT backend only supports drive roots, got x", 0});
  results["E:\\"] = std::unexpected(Error{ErrorKind::InvalidData, "volume is not NTFS", 0});
  EXPECT_EQ(run_with({"D:\\", "x", "E:\\", "F:\\"}), 1);
  EXPECT_EQ(scanned, (std::vector<std::string>{"D:\\", "x"}));
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "fast MFT backend only supports drive roots, got x\n");
}

TEST_F(DriverTest, OsErrorIsPrintedWithItsCode) {
  // A code other than 0 is added to the message as "(os error 5)"; the errors prepared with code 0
  // in the other tests are printed without one.
  results["D:\\"] = std::unexpected(Error{ErrorKind::Os, "Access is denied.", 5});
  EXPECT_EQ(run_with({"D:\\"}), 1);
  EXPECT_EQ(err.text, "Access is denied. (os error 5)\n");
  EXPECT_EQ(out.text, "");
}

TEST_F(DriverTest, OptionErrorComesBeforeAnyScan) {
  EXPECT_EQ(run_with({"not-a-root", "--limit", "x"}), 1);
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(err.text, "--limit must be an integer\n");
  EXPECT_EQ(out.text, "");

  err.text.clear();
  // Zero is a well-formed number but outside the range, and it ends the run just as early as a
  // malformed one.
  EXPECT_EQ(run_with({"--min-bytes", "0"}), 1);
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(err.text, "--min-bytes must be greater than zero\n");
}

TEST_F(DriverTest, HelpWritesUsageToStderrTheHelpToStdoutAndScansNothing) {
  // The second command line has an unknown option after --help, which goes unreported because
  // parsing has already ended. Both streams are cleared in each round, or the second comparison
  // would see the text twice.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"D:\\", "--help", "--bogus"}}) {
    err.text.clear();
    out.text.clear();
    EXPECT_EQ(run_with(args), 0);
    EXPECT_TRUE(scanned.empty());
    EXPECT_EQ(out.text, help_text(help_for_this_program()));
    EXPECT_EQ(err.text,
              "Usage: quillmoss.exe --root C:\\ --min-bytes 524288000 --limit 200 "
              "--skip-optional 1 [--exclude PATH]...\n");
  }
}

TEST_F(DriverTest, VersionGoesToStdoutAndScansNothing) {
  EXPECT_EQ(run_with({"D:\\", "--version", "--bogus"}), 0);
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(out.text, "quillmoss " QM_VERSION "\n");
  EXPECT_EQ(err.text, "");
}

TEST_F(DriverTest, TextFormatWritesTheSameSelectionAsATable) {
  // 2048 and 1024 bytes make 2.0 and 1.0 KiB, and the total of 3072 bytes makes 3.0 KiB. The limit
  // of 2 drops the 1-byte file before the table is made, so the closing line counts two files, not
  // three.
  results["D:\\"] = Files{{"D:\\small", 1}, {"D:\\big", 2048}, {"D:\\mid", 1024}};
  EXPECT_EQ(run_with({"--format", "text", "--limit", "2", "D:\\"}), 0);
  EXPECT_EQ(out.text, "   2.0 KiB  D:\\big\n   1.0 KiB  D:\\mid\n2 files, 3.0 KiB\n");
  out.text.clear();
  // One write passes and the next one fails, so the error strikes in the middle of the table.
  out.writes_before_failure = 1;
  EXPECT_EQ(run_with({"--format", "text", "D:\\"}), 101);
  EXPECT_EQ(err.text, "failed printing to stdout: Broken pipe (os error 32)\n");
}

TEST_F(DriverTest, NcduFormatIndexesTheOneRootAndWritesItsExport) {
  // This list is for the scan function; a.txt in the output can come only from the index function,
  // so it shows which of the two was called.
  results["D:\\"] = Files{{"D:\\a", 3}};
  EXPECT_EQ(run_with({"--format", "ncdu", "--exclude", "D:\\x", "D:"}), 0);
  EXPECT_EQ(scanned, std::vector<std::string>{"D:"});
  EXPECT_EQ(seen_options.at(0).excludes, std::vector<std::string>{"D:\\x"});
  // The timestamp changes from run to run, so the header is compared only up to it and the body
  // from the end of the header object. The 3 added to the position skips the characters "},\n"
  // themselves.
  const std::string header =
      "[1,2,{\"progname\":\"quillmoss\",\"progver\":\"" QM_VERSION "\",\"timestamp\":";
  ASSERT_EQ(out.text.substr(0, header.size()), header);
  const std::string body = out.text.substr(out.text.find("},\n") + 3);
  EXPECT_EQ(body,
            "[{\"name\":\"D:\\\\\",\"ino\":5,\"seq\":0},\n"
            "{\"name\":\"a.txt\",\"asize\":12,\"ino\":30,\"seq\":0}]]\n");
  EXPECT_EQ(err.text, "");
}

// Folder totals under --older-than: a file modified 30.5 days ago is older
// than 30 days; one 29.5 days old is not; a file whose record has no
// $STANDARD_INFORMATION has no time and counts under no age filter.
TEST_F(DriverTest, FolderTotalsUnderAnAgeCountOnlyFilesOfThatAge) {
  // Seconds since 1601, the scale used for mtime below.
  const uint64_t now = seconds_of_unix(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count()));
  // 61 half days are 30.5 days and 59 are 29.5. The half day on either side of the limit keeps the
  // result the same although run() takes the time a little later than this test does.
  constexpr uint64_t kHalfDay = 43200;
  fill_index = [now](VolumeIndex& index) {
    auto file = [&](uint64_t record, uint64_t size, std::optional<uint64_t> age, const char* name) {
      VolumeEntry& entry = index.mutable_entry(record);
      entry.present = true;
      entry.asize = size;
      // Without an age has_mtime is left alone, which is how the index marks a file whose time is
      // unknown.
      if (age) {
        entry.has_mtime = true;
        entry.mtime = now - *age;
      }
      index.add_link(record, 5, name);
    };
    file(30, 12, 61 * kHalfDay, "old.bin");
    file(31, 100, std::nullopt, "no-times.bin");
    file(32, 1000, 59 * kHalfDay, "recent.bin");
  };
  EXPECT_EQ(run_with({"--folders", "1", "--older-than", "30", "--min-bytes", "1", "D:"}), 0)
      << err.text;
  // Only old.bin with its 12 bytes is counted. Without the age filter the folder would hold 1112
  // bytes in three files.
  EXPECT_EQ(out.text, "{\"size\":12,\"files\":1,\"path\":\"D:\\\\\"}\n");
}

// --compare reads the earlier export whole before the root is indexed: a
// damaged one ends the run with its message and nothing scanned; a good one
// is compared with the index (whose serial, 0, is another volume's).
TEST_F(DriverTest, CompareJudgesTheEarlierExportBeforeTheScan) {
  const std::string file = testing::TempDir() + "driver-compare-old.json";
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before run() opens it. The text is 33 bytes long and stops right after a "name" key, where a
  // string has to follow; hence byte 33 in the message.
  std::ofstream(file, std::ios::binary) << "[1,2,{},[{\"name\":\"D:\\\\\"},{\"name\":";
  EXPECT_EQ(run_with({"--compare", file, "D:"}), 1);
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "cannot read the export " + file +
                          ": the export ends early at byte 33 (expected a string)\n");

  err.text.clear();
  // Opening the file for output empties it first, so nothing of the damaged export remains.
  std::ofstream(file, std::ios::binary)
      << "[1,2,{\"serial\":\"0000000000000001\"},[{\"name\":\"D:\\\\\",\"ino\":5,\"seq\":0},"
         "{\"name\":\"old.txt\",\"asize\":7,\"ino\":31,\"seq\":0}]]";
  EXPECT_EQ(run_with({"--compare", file, "--min-bytes", "1", "D:"}), 0);
  EXPECT_EQ(scanned, std::vector<std::string>{"D:"});
  // Compared by path, a.txt is only in the index and so was added with 12 bytes, while old.txt is
  // only in the export and so was removed with the 7 it had. --min-bytes 1 lets such small files
  // through.
  EXPECT_EQ(out.text,
            "{\"change\":\"added\",\"size\":12,\"path\":\"D:\\\\a.txt\"}\n"
            "{\"change\":\"removed\",\"was\":7,\"path\":\"D:\\\\old.txt\"}\n");
  // Different serials are a warning on stderr, not an error: the run still ends with 0 and writes
  // its comparison.
  EXPECT_EQ(err.text, "warning: " + file +
                          " is an export of another volume (serial 0000000000000001, this one "
                          "0000000000000000): comparing by path\n");
  std::remove(file.c_str());
}

TEST_F(DriverTest, NcduFormatErrorsEndTheRunLikeTheReport) {
  index_error = Error{ErrorKind::InvalidData, "volume is not NTFS", 0};
  EXPECT_EQ(run_with({"--format", "ncdu", "D:"}), 1);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "volume is not NTFS\n");

  // The prepared error has to go, or the second run would stop at the index and never reach the
  // write that is meant to fail.
  index_error.reset();
  err.text.clear();
  out.writes_before_failure = 0;
  EXPECT_EQ(run_with({"--format", "ncdu", "D:"}), 101);
  EXPECT_EQ(err.text, "failed printing to stdout: Broken pipe (os error 32)\n");

  err.text.clear();
  // The runs before this one did index D:, so the record is emptied to show that the option
  // conflict is found before anything is read.
  scanned.clear();
  EXPECT_EQ(run_with({"--format", "ncdu", "--limit", "1", "D:"}), 1);
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(err.text, "--limit does not apply to --format ncdu\n");
}

TEST_F(DriverTest, FailedReportWriteGives101AfterTheLinesThatWereWritten) {
  results["D:\\"] = Files{{"D:\\a", 3}, {"D:\\b", 2}, {"D:\\c", 1}};
  out.writes_before_failure = 1;
  EXPECT_EQ(run_with({"D:\\"}), 101);
  // The first line is already out when the second write fails, and it stays there. This relies on
  // the report handing over one line per write.
  EXPECT_EQ(out.text, lines({{"D:\\a", 3}}));
  EXPECT_EQ(err.text, "failed printing to stdout: Broken pipe (os error 32)\n");
}

// ---- the progress line --------------------------------------------------------

// Both streams write into one transcript, each piece marked with its stream,
// so that the order of the writes across the streams shows.
class TranscriptOutput : public OutputStream {
 public:
  // The transcript is held by reference and shared by both outputs, so it must outlive them.
  TranscriptOutput(std::vector<std::string>& transcript, std::string mark)
      : transcript_(transcript), mark_(std::move(mark)) {}
  Status write(std::string_view text) override {
    transcript_.push_back(mark_ + std::string(text));
    return {};
  }

 private:
  std::vector<std::string>& transcript_;
  std::string mark_;
};

// Scans that take two seconds on the clock each and report half of the
// $MFT read, so that the line is drawn during every scan.
class DriverProgressTest : public ::testing::Test {
 protected:
  // Takes the place of the other fixture's run_with, but the scan itself works the progress line:
  // it begins the root, moves the clock and then reports. No index function is passed, so only
  // reports made from scans can be run here.
  int run_with(const std::vector<std::string>& args) {
    ScanFunction scan = [this](const std::string& root, const ScanOptions&) -> Result<Files> {
      progress.begin(root);
      // The clock moves before the report, so the rate has time to be measured over: 50 records in
      // 2 seconds give 25 records/s, and the 50 still to read give "2 s left".
      now += std::chrono::seconds(2);
      progress.mft_progress({50, 100, 50});
      auto found = results.find(root);
      if (found == results.end()) return Files{};
      return found->second;
    };
    return run(args, scan, out, err, &progress);
  }

  // Members are built in this order: the transcript before the two outputs that refer to it, and
  // err before the progress line that is made from it.
  std::vector<std::string> transcript;
  TranscriptOutput out{transcript, "out: "};
  TranscriptOutput err{transcript, "err: "};
  std::chrono::nanoseconds now{0};
  ProgressLine progress{err, [this] { return now; }, 80};
  std::map<std::string, Result<Files>> results;
};

TEST_F(DriverProgressTest, TheLineIsErasedBeforeTheNextRootAndTheReport) {
  results["E:\\"] = Files{{"E:\\big", 500}};
  EXPECT_EQ(run_with({"D:\\", "E:\\"}), 0);
  const std::string d_line = "D:\\  50 %  25 records/s  2 s left";
  const std::string e_line = "E:\\  50 %  25 records/s  2 s left";
  // Erasing means a carriage return, as many blanks as the line was long, and another carriage
  // return. The lines of D: and E: are equally long, so one blank string serves for both.
  const std::string blank(d_line.size(), ' ');
  EXPECT_EQ(transcript, (std::vector<std::string>{
                            "err: \r" + d_line, "err: \r" + blank + "\r", "err: \r" + e_line,
                            "err: \r" + blank + "\r", "out: " + format_report_line({"E:\\big", 500})}));
}

TEST_F(DriverProgressTest, TheLineIsErasedBeforeAScanError) {
  results["E:\\"] = fail(ErrorKind::InvalidData, "volume is not NTFS");
  EXPECT_EQ(run_with({"E:\\"}), 1);
  // Stops the test if pieces are missing, since the lines below index into the transcript.
  ASSERT_EQ(transcript.size(), 3u);
  EXPECT_EQ(transcript[0].substr(0, 10), "err: \rE:\\ ");
  // The 6 characters taken off are the mark "err: " and the carriage return; what is left is the
  // length of the drawn line, and so the number of blanks needed to cover it.
  EXPECT_EQ(transcript[1], "err: \r" + std::string(transcript[0].size() - 6, ' ') + "\r");
  EXPECT_EQ(transcript[2], "err: volume is not NTFS\n");
}

// --verify-image checks a root's image before its scan: a root whose drive
// has no image given stops the run there, before it (or any later root) is
// scanned or indexed.
TEST_F(DriverTest, VerificationComesBeforeTheScanAndAFailureStopsIt) {
  // No --device is given for E:, so there is no image to verify. The second run repeats this with
  // ncdu, which goes through the index function instead of the scan.
  EXPECT_EQ(run_with({"--verify-image", "E:"}), 1);
  EXPECT_EQ(err.text, "--verify-image needs the image of drive E: given with --device E:=PATH\n");
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(scanned.empty());
  err.text.clear();
  EXPECT_EQ(run_with({"--verify-image", "--format", "ncdu", "D:"}), 1);
  EXPECT_EQ(err.text, "--verify-image needs the image of drive D: given with --device D:=PATH\n");
  EXPECT_TRUE(scanned.empty());
}

}  // namespace
}  // namespace qm
