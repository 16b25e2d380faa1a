// What both programs do with their command line before any volume is read:
// the usage line and the full help, every option error, rejected roots and
// volumes that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/help_text.h"
#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

const std::string kUsageLine =
    "Usage: quillmoss.exe --root C:\\ --min-bytes 524288000 --limit 200 --skip-optional 1 "
    "[--exclude PATH]...\n";
const std::string kRootError = "fast MFT backend only supports drive roots, got ";

// What a case writes on standard output: nothing, or the full help of the
// program run (the Linux programs' or the Windows one's).
enum class Out { kNothing, kHelp };

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string err;  // the whole of standard error
  Applies applies = Applies::kBoth;
  Out out = Out::kNothing;
};

std::string expected_out(Target target, Out out) {
  if (out == Out::kNothing) return "";
  return help_text(is_linux(target) ? HelpFor::kLinux : HelpFor::kWindows);
}

class CommandLine : public testing::TestWithParam<OnTarget<CliCase>> {};

TEST_P(CommandLine, WritesOnlyTheExpectedMessage) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const RunResult run = run_target(target, c.args);
  EXPECT_EQ(run.exit_code, c.exit_code) << run;
  EXPECT_EQ(run.err, c.err) << run;
  EXPECT_EQ(run.out, expected_out(target, c.out)) << run;
}

const std::vector<CliCase> kCases = {
    // Help ends the run before anything else is looked at: the usage line
    // on standard error, the full help on standard output.
    {"ShortHelp", {"-h"}, 0, kUsageLine, Applies::kBoth, Out::kHelp},
    {"LongHelp", {"--help"}, 0, kUsageLine, Applies::kBoth, Out::kHelp},
    {"HelpBeforeABadOption", {"--help", "--bogus"}, 0, kUsageLine, Applies::kBoth, Out::kHelp},
    {"HelpAfterOtherOptions", {"--limit", "5", "C:/x", "-h"}, 0, kUsageLine, Applies::kBoth,
     Out::kHelp},
    {"HelpAfterABadYesNoValueIsNotReached", {"--folders", "maybe", "--help"}, 1,
     "invalid value for --folders: maybe\n"},
    {"BadOptionBeforeHelp", {"--bogus", "--help"}, 1, "unknown argument: --bogus\n"},
    // Unknown arguments.
    {"NameEqualsValue", {"--limit=5"}, 1, "unknown argument: --limit=5\n"},
    {"UpperCaseShortHelp", {"-H"}, 1, "unknown argument: -H\n"},
    {"CapitalisedHelp", {"--Help"}, 1, "unknown argument: --Help\n"},
    {"SingleDashHelp", {"-help"}, 1, "unknown argument: -help\n"},
    {"LoneDash", {"-"}, 1, "unknown argument: -\n"},
    {"LoneDoubleDash", {"--"}, 1, "unknown argument: --\n"},
    // Missing values.
    {"MissingRoot", {"--root"}, 1, "missing value for --root\n"},
    {"MissingExclude", {"C:", "--exclude"}, 1, "missing value for --exclude\n"},
    {"MissingMinBytes", {"--min-bytes"}, 1, "missing value for --min-bytes\n"},
    {"MissingLimit", {"--limit"}, 1, "missing value for --limit\n"},
    {"MissingSkipOptional", {"--skip-optional"}, 1, "missing value for --skip-optional\n"},
    // Numbers.
    {"MinBytesNegative", {"--min-bytes", "-1"}, 1, "--min-bytes must be an integer\n"},
    {"MinBytesExponent", {"--min-bytes", "1e6"}, 1, "--min-bytes must be an integer\n"},
    {"MinBytesUnit", {"--min-bytes", "5MB"}, 1, "--min-bytes must be an integer\n"},
    {"MinBytesEmpty", {"--min-bytes", ""}, 1, "--min-bytes must be an integer\n"},
    {"MinBytesPlusAlone", {"--min-bytes", "+"}, 1, "--min-bytes must be an integer\n"},
    {"MinBytesTooLarge", {"--min-bytes", "18446744073709551616"}, 1,
     "--min-bytes must be an integer\n"},
    {"MinBytesWithBlank", {"--min-bytes", " 5"}, 1, "--min-bytes must be an integer\n"},
    {"LimitHex", {"--limit", "0x10"}, 1, "--limit must be an integer\n"},
    {"EarlyBadValueCountsThoughALaterOneIsValid", {"--limit", "x", "--limit", "5"}, 1,
     "--limit must be an integer\n"},
    {"PartitionZero", {"--partition", "E:=0", "E:"}, 1, "--partition must be LETTER:=NUMBER\n"},
    {"PartitionAsDevicePath", {"--partition", "E:=/dev/sdb3", "E:"}, 1,
     "--partition must be LETTER:=NUMBER\n"},
    {"PartitionWithoutValue", {"E:", "--partition"}, 1, "missing value for --partition\n"},
    {"MinBytesZero", {"--min-bytes", "0"}, 1, "--min-bytes must be greater than zero\n"},
    {"MinBytesZeroIsCheckedLast", {"--min-bytes", "0", "--bogus"}, 1,
     "unknown argument: --bogus\n"},
    {"OptionErrorComesBeforeABadRoot", {"C:/x", "--min-bytes", "0"}, 1,
     "--min-bytes must be greater than zero\n"},
    // Output formats, and the options that a whole-volume export refuses.
    {"UnknownFormat", {"--format", "json"}, 1, "--format must be jsonl, text, csv, ncdu or html\n"},
    {"MissingFormat", {"--format"}, 1, "missing value for --format\n"},
    {"NcduWithTwoRoots", {"--format", "ncdu", "C:", "D:"}, 1,
     "--format ncdu takes exactly one root\n"},
    {"NcduWithLimit", {"--format", "ncdu", "--limit", "5"}, 1,
     "--limit does not apply to --format ncdu\n"},
    {"NcduWithMinBytes", {"--min-bytes", "5", "--format", "ncdu"}, 1,
     "--min-bytes does not apply to --format ncdu\n"},
    {"NcduWithSkipOptional", {"--format", "ncdu", "--skip-optional", "1"}, 1,
     "--skip-optional does not apply to --format ncdu\n"},
    // Yes/no values, extension lists and ages that no file can match.
    {"FoldersMaybe", {"--folders", "maybe"}, 1, "invalid value for --folders: maybe\n"},
    {"OnDiskTwo", {"--on-disk", "2", "C:"}, 1, "invalid value for --on-disk: 2\n"},
    {"FoldersEmpty", {"--folders", ""}, 1, "invalid value for --folders: \n"},
    {"ExtEmptyItem", {"--ext", "iso,,mkv"}, 1,
     "--ext must be extensions separated by commas, such as iso,mkv\n"},
    {"ExtBlankItem", {"--ext", "iso, ,mkv"}, 1,
     "--ext must be extensions separated by commas, such as iso,mkv\n"},
    {"OlderThanAboveNewerThan", {"--older-than", "10000", "--newer-than", "365"}, 1,
     "no file can match both --older-than 10000 and --newer-than 365\n"},
    {"AgesComeBeforeABadRoot", {"C:/x", "--newer-than", "1", "--older-than", "2"}, 1,
     "no file can match both --older-than 2 and --newer-than 1\n"},
    // Roots that are no drive roots, shown as typed.
    {"RootWithPath", {"C:/x"}, 1, kRootError + "C:/x\n"},
    {"RootOptionWithPath", {"--root", "C:\\Windows"}, 1, kRootError + "C:\\Windows\n"},
    {"EmptyRoot", {""}, 1, kRootError + "\n"},
    {"UncRoot", {"\\\\server\\share"}, 1, kRootError + "\\\\server\\share\n"},
    {"DevicePathRoot", {"\\\\.\\C:"}, 1, kRootError + "\\\\.\\C:\n"},
    {"OptionNameTakenAsRoot", {"--root", "--limit"}, 1, kRootError + "--limit\n"},
    {"NonAsciiRoot", {"\xC3\x84:"}, 1, kRootError + "\xC3\x84:\n"},
    // The first bad root ends the run; later roots are not looked at.
    {"SecondRootNeverReached", {"C:foo", "D:bar"}, 1, kRootError + "C:foo\n"},
    // Drives without a volume.
    {"UnmappedDrive", {"E:"}, 1, "no device given for drive E: (use --device E:=PATH)\n",
     Applies::kNativeOnly},
    {"DefaultRootUnmapped", {}, 1, "no device given for drive C: (use --device C:=PATH)\n",
     Applies::kNativeOnly},
    {"PartitionOfAnUnmappedDrive", {"--partition", "E:=3", "E:"}, 1,
     "no device given for drive E: (use --device E:=PATH)\n", Applies::kNativeOnly},
    {"MissingDevice", {"--device", "E:=/nonexistent/quillmoss.img", "e:\\"}, 1,
     "cannot open /nonexistent/quillmoss.img: No such file or directory (os error 2)\n",
     Applies::kNativeOnly},
    {"DriveThatDoesNotExist", {"Q:"}, 1, "File not found. (os error 2)\n",
     Applies::kWindowsOnly},
};

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::ValuesIn(on_targets(kCases)),
                         on_target_name<CliCase>);

// Without a root the Windows program scans C:, whose device is a folder here:
// one message, nothing scanned. The drive's device link names the folder, as
// without one Wine looks for C:'s device in the host's mount table: what it
// finds there, and so the error, is the host's, not the test's.
TEST(WindowsDefaultRoot, IsDriveCWhoseDeviceIsAFolder) {
  const std::filesystem::path folder =
      std::filesystem::path(scratch_dir()) / "default-root-device-folder";
  std::filesystem::create_directories(folder);
  const RunResult run = run_target(Target::kWindows, {}, {{'C', folder.string()}});
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.err, "Access denied. (os error 5)\n") << run;
  EXPECT_EQ(run.out, "") << run;
}

// A --device that cannot be opened is named in the message, on both
// programs: PATH stands for it as the program was given it.
struct DeviceCase {
  const char* name;
  bool folder;      // PATH is a folder; else a file in one that does not exist
  std::string err;  // with PATH
  Applies applies = Applies::kBoth;
};

class DeviceOpening : public testing::TestWithParam<OnTarget<DeviceCase>> {};

TEST_P(DeviceOpening, NamesTheDevice) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const std::filesystem::path folder = std::filesystem::path(scratch_dir()) /
                                       (std::string("device-") + c.name + "-" + target_name(target));
  std::filesystem::create_directories(folder);
  const std::string path =
      device_path(target, (c.folder ? folder : folder / "missing.img").string());
  const RunResult run = run_target(target, {"--device", "E:=" + path, "E:"});
  std::string err = c.err;
  err.replace(err.find("PATH"), 4, path);
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.err, err + "\n") << run;
  EXPECT_EQ(run.out, "") << run;
}

const std::vector<DeviceCase> kDeviceCases = {
    {"Folder", true, "PATH is a folder, not a device or image file"},
    {"Missing", false, "cannot open PATH: No such file or directory (os error 2)",
     Applies::kNativeOnly},
    {"Missing", false, "cannot open PATH: File not found. (os error 2)", Applies::kWindowsOnly},
};

INSTANTIATE_TEST_SUITE_P(Programs, DeviceOpening, testing::ValuesIn(on_targets(kDeviceCases)),
                         on_target_name<DeviceCase>);

// The yes/no words and an --ext list with blanks and dots choose what their
// plain spellings choose.
TEST(SpelledValues, MeanWhatThePlainOnesMean) {
  const BuiltImage image = built_image("basic.img");
  ASSERT_EQ(image.error, "");
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--folders", "ON", "--on-disk", "Yes"}, {"--folders", "1", "--on-disk", "1"}},
      {{"--folders", "off", "--on-disk", "N", "--ext", " .BIN, txt "},
       {"--folders", "0", "--on-disk", "0", "--ext", "bin,txt"}},
  };
  for (Target target : all_targets()) {
    for (auto [spelled, plain] : cases) {
      SCOPED_TRACE(std::string(target_name(target)) + " " + testing::PrintToString(spelled));
      for (auto* args : {&spelled, &plain}) {
        args->insert(args->end(), {"--min-bytes", "1", "--limit", "0", "E:"});
      }
      const RunResult a = run_target(target, spelled, {{'E', image.path}});
      const RunResult b = run_target(target, plain, {{'E', image.path}});
      ASSERT_EQ(b.exit_code, 0) << b;
      ASSERT_NE(b.out, "") << b;
      EXPECT_EQ(a.exit_code, 0) << a;
      EXPECT_EQ(a.out, b.out) << a;
      EXPECT_EQ(a.err, "") << a;
    }
  }
}

class Version : public testing::TestWithParam<Target> {};

TEST_P(Version, PrintsTheProjectVersionOnStdout) {
  ASSERT_NO_FATAL_FAILURE(require_target(GetParam()));
  const RunResult run = run_target(GetParam(), {"--version", "--bogus"});
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.out, "quillmoss " QM_VERSION "\n") << run;
  EXPECT_EQ(run.err, "") << run;
}

INSTANTIATE_TEST_SUITE_P(Programs, Version, testing::ValuesIn(all_targets()),
                         target_test_name);

// An argument that is not valid UTF-16 cannot come from a Linux command line:
// a Windows launcher built beside the program starts it with a lone high
// surrogate after the root, through CreateProcessW.
TEST(WindowsArguments, UnpairedSurrogateEndsTheRunBeforeAnyScan) {
  const std::filesystem::path program = windows_exe();
  const std::filesystem::path launcher = program.parent_path() / "raw_argument_launcher.exe";
  ASSERT_TRUE(std::filesystem::exists(launcher)) << launcher << " is missing";
  const RunResult result = run_windows_program(launcher.string(), {wine_path(program)});
  EXPECT_EQ(result.exit_code, 1) << result;
  EXPECT_EQ(result.err, "argument is not valid Unicode\n") << result;
  EXPECT_EQ(result.out, "") << result;
}

}  // namespace
}  // namespace qm::e2e

