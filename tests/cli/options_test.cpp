/*
 * Feeds argument lists to parse_options and compares the parsed options, or the kind and exact
 * message of the error. Arguments are read from left to right, and a malformed one ends parsing at
 * once, as does a help or version switch. Rules about the command line as a whole, such as a zero
 * threshold, options that do not go together or the number of roots, are judged only after the
 * last argument, on the values that stand then. Cases that should parse go through parse_ok; most
 * of the rest are tables of inputs with the result expected for each.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using Args = std::vector<std::string>;

// Unwraps a parse that is expected to succeed. EXPECT is used because ASSERT cannot return from a
// function that yields a value; on failure the test is marked as failed and gets default options,
// so the caller's own checks still run without touching a result that is not there. A command line
// that asks for help counts as a failure too.
ScanOptions parse_ok(const Args& args) {
  Result<ParsedCommand> parsed = parse_options(args);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message);
  if (!parsed) return {};
  EXPECT_FALSE(parsed->show_help);
  return parsed->options;
}

TEST(ParseOptions, NoArgumentsGivesDefaults) {
  ScanOptions options = parse_ok({});
  EXPECT_EQ(options.roots, Args{"C:\\"});
  EXPECT_TRUE(options.excludes.empty());
  // 300 MiB: 300 * 1024 * 1024.
  EXPECT_EQ(options.min_bytes, 314572800u);
  EXPECT_EQ(options.limit, 300u);
  EXPECT_FALSE(options.skip_optional);
  EXPECT_TRUE(options.devices.empty());
}

TEST(ParseOptions, RootsAccumulateInOrderWithoutTheDefault) {
  EXPECT_EQ(parse_ok({"D:\\"}).roots, Args{"D:\\"});
  EXPECT_EQ(parse_ok({"--root", "D:\\", "E:\\"}).roots, (Args{"D:\\", "E:\\"}));
  EXPECT_EQ(parse_ok({"E:", "--root", "d:\\", "E:"}).roots, (Args{"E:", "d:\\", "E:"}));
  // An empty argument is a root like any other and does not bring back the default.
  EXPECT_EQ(parse_ok({""}).roots, Args{""});
}

TEST(ParseOptions, ValuesAreTakenWhateverTheirForm) {
  // An option takes the next argument as its value even if it looks like an option. Here --limit
  // becomes a root, so no limit is set and the default of 300 stays.
  ScanOptions options = parse_ok({"--root", "--limit", "--exclude", "-x", "--exclude", ""});
  EXPECT_EQ(options.roots, Args{"--limit"});
  EXPECT_EQ(options.limit, 300u);
  EXPECT_EQ(options.excludes, (Args{"-x", ""}));
}

TEST(ParseOptions, ExcludesAccumulateAndLastNumberWins) {
  // --exclude adds to a list, while a number given again replaces the earlier one: 7 and 11
  // remain.
  ScanOptions options = parse_ok({"--exclude", "C:\\a", "--limit", "5", "--exclude", "C:\\b",
                                  "--limit", "7", "--min-bytes", "9", "--min-bytes", "11"});
  EXPECT_EQ(options.excludes, (Args{"C:\\a", "C:\\b"}));
  EXPECT_EQ(options.limit, 7u);
  EXPECT_EQ(options.min_bytes, 11u);
}

// In rows that are not accepted the value is only a filler and is not compared.
struct NumberCase {
  std::string text;
  bool accepted;
  uint64_t value;
};

TEST(ParseOptions, UnsignedNumbers) {
  // 18446744073709551615 is the largest 64-bit value. A leading zero before it is harmless, so the
  // bound is on the value and not on the count of digits. One more overflows, and so does ten
  // times as much, which must not wrap round to a small number. A single plus sign is allowed; a
  // minus is refused even for -0, and so are blanks, separators, suffixes and hexadecimal.
  const NumberCase cases[] = {
      {"1048576", true, 1048576},
      {"+1048576", true, 1048576},
      {"000042", true, 42},
      {"18446744073709551615", true, 18446744073709551615u},
      {"018446744073709551615", true, 18446744073709551615u},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"184467440737095516150", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"++1", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"1e6", false, 0},
      {"5MB", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1_000", false, 0},
      {"1,000", false, 0},
      {"0x10", false, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("value '" + c.text + "'");
    // Both options get the same text, so the rules for numbers stay the same for both. No accepted
    // row may be 0, because --min-bytes refuses that for a reason of its own.
    Result<ParsedCommand> min_bytes = parse_options({"--min-bytes", c.text});
    Result<ParsedCommand> limit = parse_options({"--limit", c.text});
    if (c.accepted) {
      ASSERT_TRUE(min_bytes.has_value());
      EXPECT_EQ(min_bytes->options.min_bytes, c.value);
      ASSERT_TRUE(limit.has_value());
      EXPECT_EQ(limit->options.limit, c.value);
    } else {
      ASSERT_FALSE(min_bytes.has_value());
      EXPECT_EQ(min_bytes.error().kind, ErrorKind::InvalidInput);
      EXPECT_EQ(min_bytes.error().message, "--min-bytes must be an integer");
      ASSERT_FALSE(limit.has_value());
      EXPECT_EQ(limit.error().message, "--limit must be an integer");
    }
  }
}

// Zero is stored as it is and not replaced by the default of 300.
TEST(ParseOptions, LimitZeroMeansNoBound) { EXPECT_EQ(parse_ok({"--limit", "0"}).limit, 0u); }

TEST(ParseOptions, SkipOptionalSwitch) {
  // Only 1, y, yes and true, in any ASCII case, turn the switch on. Everything else turns it off
  // without an error, including "on", "2" and words with blanks around them. --folders and
  // --on-disk are stricter, as YesNoOptions shows.
  const std::pair<std::string, bool> cases[] = {
      {"1", true},    {"y", true},     {"Y", true},   {"yes", true}, {"YeS", true},
      {"true", true}, {"TRUE", true},  {"0", false},  {"no", false}, {"false", false},
      {"on", false},  {"2", false},    {"", false},   {" 1", false}, {"yes ", false},
      {"t", false},   {"\xC3\x9D", false},
  };
  for (const auto& [text, on] : cases) {
    SCOPED_TRACE("value '" + text + "'");
    EXPECT_EQ(parse_ok({"--skip-optional", text}).skip_optional, on);
  }
  // A later value can also switch it off again.
  EXPECT_FALSE(parse_ok({"--skip-optional", "1", "--skip-optional", "no"}).skip_optional);
}

// The message is compared whole, so a change of wording has to be made here as well.
struct ErrorCase {
  Args args;
  std::string message;
};

TEST(ParseOptions, ErrorsStopAtTheFirstInArgumentOrder) {
  // Pairs of faults show the order of the checks. "--limit x --limit 5" fails although the later
  // value is good, since each number is read on the spot; "--min-bytes 0 --bogus" reports --bogus,
  // since zero is judged only at the end. Beside ncdu, --min-bytes 0 is reported as not applying
  // rather than as zero, and --skip-optional is named before --limit and before the two roots.
  // Merely giving such an option is enough: --skip-optional 0 conflicts as well.
  const ErrorCase cases[] = {
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"--limit=5"}, "unknown argument: --limit=5"},
      {{"-H"}, "unknown argument: -H"},
      {{"--Help"}, "unknown argument: --Help"},
      {{"-help"}, "unknown argument: -help"},
      {{"-"}, "unknown argument: -"},
      {{"--"}, "unknown argument: --"},
      {{"--ROOT", "C:\\"}, "unknown argument: --ROOT"},
      {{"--root"}, "missing value for --root"},
      {{"--exclude"}, "missing value for --exclude"},
      {{"--min-bytes"}, "missing value for --min-bytes"},
      {{"C:\\", "--limit"}, "missing value for --limit"},
      {{"--skip-optional"}, "missing value for --skip-optional"},
      {{"--device"}, "missing value for --device"},
      {{"--partition"}, "missing value for --partition"},
      {{"--min-bytes", "0"}, "--min-bytes must be greater than zero"},
      {{"--min-bytes", "+0000"}, "--min-bytes must be greater than zero"},
      {{"--min-bytes", "0", "--bogus"}, "unknown argument: --bogus"},
      {{"--min-bytes", "0", "--limit", "x"}, "--limit must be an integer"},
      {{"--limit", "x", "--limit", "5"}, "--limit must be an integer"},
      {{"--bogus", "--limit"}, "unknown argument: --bogus"},
      {{"--bogus", "--help"}, "unknown argument: --bogus"},
      {{"--format"}, "missing value for --format"},
      {{"--format", "json"}, "--format must be jsonl, text, csv, ncdu or html"},
      {{"--format", "NCDU"}, "--format must be jsonl, text, csv, ncdu or html"},
      {{"--format", ""}, "--format must be jsonl, text, csv, ncdu or html"},
      {{"--format", "x", "--format", "text"}, "--format must be jsonl, text, csv, ncdu or html"},
      {{"--format", "ncdu", "C:\\", "D:\\"}, "--format ncdu takes exactly one root"},
      {{"--root", "C:\\", "--root", "C:\\", "--format", "ncdu"},
       "--format ncdu takes exactly one root"},
      {{"--format", "ncdu", "--limit", "5"}, "--limit does not apply to --format ncdu"},
      {{"--min-bytes", "1", "--format", "ncdu"}, "--min-bytes does not apply to --format ncdu"},
      {{"--format", "ncdu", "--skip-optional", "0"},
       "--skip-optional does not apply to --format ncdu"},
      {{"--format", "ncdu", "--skip-optional", "1", "--limit", "1", "C:\\", "D:\\"},
       "--skip-optional does not apply to --format ncdu"},
      {{"--format", "ncdu", "--min-bytes", "0"}, "--min-bytes does not apply to --format ncdu"},
      {{"--format", "ncdu", "--bogus"}, "unknown argument: --bogus"},
      {{"--folders", "1", "--format", "ncdu"}, "--folders does not apply to --format ncdu"},
      {{"--format", "ncdu", "--on-disk", "1"}, "--on-disk does not apply to --format ncdu"},
      {{"--format", "ncdu", "--older-than", "3"}, "--older-than does not apply to --format ncdu"},
      {{"--format", "ncdu", "--newer-than", "3"}, "--newer-than does not apply to --format ncdu"},
      {{"--format", "ncdu", "--ext", "iso"}, "--ext does not apply to --format ncdu"},
      {{"--format", "ncdu", "--folders", "1", "--depth", "2"},
       "--folders does not apply to --format ncdu"},
      {{"--format", "ncdu", "--types", "1"}, "--types does not apply to --format ncdu"},
      {{"--format", "html", "--min-bytes", "5"}, "--min-bytes does not apply to --format html"},
      {{"--limit", "5", "--format", "html"}, "--limit does not apply to --format html"},
      {{"--format", "html", "--folders", "1", "--depth", "2"},
       "--folders does not apply to --format html"},
      {{"--format", "html", "--types", "0"}, "--types does not apply to --format html"},
      {{"--format", "html", "C:\\", "D:\\"}, "--format html takes exactly one root"},
      {{"--types", "1", "--folders", "1"}, "--types 1 and --folders 1 cannot be combined"},
      {{"--types", "1", "--depth", "1"}, "--depth applies only to --folders 1"},
      {{"--types"}, "missing value for --types"},
      {{"--depth", "2"}, "--depth applies only to --folders 1"},
      {{"--depth", "2", "--folders", "no"}, "--depth applies only to --folders 1"},
      {{"--depth", "-1"}, "--depth must be an integer"},
      {{"--older-than", "1.5"}, "--older-than must be an integer"},
      {{"--newer-than", ""}, "--newer-than must be an integer"},
      {{"--older-than"}, "missing value for --older-than"},
      {{"--folders"}, "missing value for --folders"},
      {{"--on-disk"}, "missing value for --on-disk"},
      {{"--ext"}, "missing value for --ext"},
      {{"--output"}, "missing value for --output"},
      {{"--output", ""}, "--output must name a file"},
      {{"--ext", ""}, "--ext must be extensions separated by commas, such as iso,mkv"},
      {{"--ext", "iso,,mkv"}, "--ext must be extensions separated by commas, such as iso,mkv"},
      {{"--ext", "iso,"}, "--ext must be extensions separated by commas, such as iso,mkv"},
      {{"--ext", "tar.gz"}, "--ext must be extensions separated by commas, such as iso,mkv"},
      {{"--ext", "a/b"}, "--ext must be extensions separated by commas, such as iso,mkv"},
      {{"--ext", "."}, "--ext must be extensions separated by commas, such as iso,mkv"},
      {{"--compare"}, "missing value for --compare"},
      {{"--compare", ""}, "--compare must name a file"},
      {{"--compare", "old.json", "--format", "ncdu"}, "--compare does not apply to --format ncdu"},
      {{"--compare", "old.json", "C:", "D:"}, "--compare takes exactly one root"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    // Each row is a complete command line, parsed on its own, so nothing carries over from one row
    // to the next.
    Result<ParsedCommand> parsed = parse_options(c.args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// --folders, --depth and --on-disk go along with --compare, unlike with ncdu, and the path is kept
// as given. An empty compare_path means that no comparison was asked for, which is why the parser
// refuses an empty value for the option.
TEST(ParseOptions, CompareTakesTheEarlierExportAndTheSelectionOptions) {
  const ScanOptions options = parse_ok(
      {"--compare", "old.json.gz", "--folders", "1", "--depth", "2", "--on-disk", "1", "E:"});
  EXPECT_EQ(options.compare_path, "old.json.gz");
  EXPECT_TRUE(options.folders);
  EXPECT_EQ(options.roots, std::vector<std::string>{"E:"});
  EXPECT_EQ(parse_ok({}).compare_path, "");
}

TEST(ParseOptions, ZeroThresholdMendedByALaterValueIsAccepted) {
  // Zero is judged on the last value only, so the 1 that follows makes the command line valid.
  EXPECT_EQ(parse_ok({"--min-bytes", "0", "--min-bytes", "1"}).min_bytes, 1u);
}

TEST(ParseOptions, HelpEndsParsingWhateverFollows) {
  // What comes after the help switch is not looked at: neither the unknown --bogus nor the --limit
  // without a value is an error here. What comes before it still counts, as "--bogus --help" in
  // the error table shows.
  const Args cases[] = {{"-h"}, {"--help"}, {"--help", "--bogus"}, {"C:\\", "-h", "--limit"}};
  for (const Args& args : cases) {
    Result<ParsedCommand> parsed = parse_options(args);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->show_help);
  }
}

TEST(ParseOptions, FormatLastOneWinsAndSelectionOptionsStayForTheReports) {
  EXPECT_EQ(parse_ok({}).format, OutputFormat::kJsonLines);
  EXPECT_EQ(parse_ok({"--format", "text"}).format, OutputFormat::kText);
  EXPECT_EQ(parse_ok({"--format", "ncdu", "--format", "jsonl"}).format, OutputFormat::kJsonLines);
  // The options that choose files are errors only beside the whole-volume export.
  ScanOptions text = parse_ok({"--format", "text", "--limit", "3", "C:\\", "D:\\"});
  EXPECT_EQ(text.limit, 3u);
  EXPECT_EQ(text.roots.size(), 2u);
  // --limit conflicts with ncdu, but the conflict is judged against the format that stands at the
  // end, which is text.
  ScanOptions later = parse_ok({"--format", "ncdu", "--limit", "3", "--format", "text"});
  EXPECT_EQ(later.format, OutputFormat::kText);
  ScanOptions ncdu = parse_ok({"--format", "ncdu", "--exclude", "E:\\x", "E:"});
  EXPECT_EQ(ncdu.format, OutputFormat::kNcdu);
  EXPECT_EQ(ncdu.roots, Args{"E:"});
  // The default root counts as the one root that ncdu needs.
  EXPECT_EQ(parse_ok({"--format", "ncdu"}).roots, Args{"C:\\"});
}

TEST(ParseOptions, DetailedReportOptions) {
  const ScanOptions plain = parse_ok({"--format", "text", "--exclude", "C:\\x"});
  // A plain text report with an exclude does not need the detailed report. The groups below turn
  // it on through folders and on-disk sizes, through ages, through extensions and through the csv
  // format.
  EXPECT_FALSE(wants_detailed_report(plain));
  EXPECT_FALSE(plain.folders || plain.on_disk || plain.depth || plain.older_than_days ||
               plain.newer_than_days || !plain.extensions.empty());
  EXPECT_TRUE(plain.output_path.empty());

  // Zero is a valid depth, whereas --min-bytes refuses zero.
  const ScanOptions folders = parse_ok({"--folders", "YES", "--depth", "0", "--on-disk", "1"});
  EXPECT_TRUE(folders.folders);
  EXPECT_EQ(folders.depth, 0u);
  EXPECT_TRUE(folders.on_disk);
  EXPECT_TRUE(wants_detailed_report(folders));
  EXPECT_FALSE(parse_ok({"--folders", "1", "--folders", "0"}).folders);

  // Ages follow the same rules for numbers as the limits: a plus sign is allowed, and 0400 is
  // decimal 400, not octal.
  const ScanOptions aged = parse_ok({"--older-than", "+30", "--newer-than", "0400"});
  EXPECT_EQ(aged.older_than_days, 30u);
  EXPECT_EQ(aged.newer_than_days, 400u);
  EXPECT_TRUE(wants_detailed_report(aged));

  // A second --ext replaces the whole first list, unlike --exclude, which adds to its list. Items
  // are stored in lower case, and a leading hyphen is part of the extension.
  const ScanOptions typed = parse_ok({"--ext", "ISO,.Vhdx,mkv", "--ext", "Mp4,-x"});
  EXPECT_EQ(typed.extensions, (Args{"mp4", "-x"}));
  EXPECT_TRUE(wants_detailed_report(typed));

  EXPECT_TRUE(wants_detailed_report(parse_ok({"--format", "csv"})));
  EXPECT_EQ(parse_ok({"--format", "csv"}).format, OutputFormat::kCsv);

  // --output alone changes where the output goes, not what it is.
  const ScanOptions written = parse_ok({"--output", "--limit", "--format", "ncdu"});
  EXPECT_EQ(written.output_path, "--limit");
  EXPECT_EQ(written.format, OutputFormat::kNcdu);
  EXPECT_FALSE(wants_detailed_report(written));
}

TEST(ParseOptions, VersionEndsParsingLikeHelp) {
  // Whichever of the two switches comes first decides, so --help before --version shows the help
  // and not the version.
  const std::pair<Args, bool> cases[] = {
      {{"--version"}, true}, {{"--version", "--bogus"}, true}, {{"--help", "--version"}, false}};
  for (const auto& [args, version] : cases) {
    Result<ParsedCommand> parsed = parse_options(args);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->show_version, version);
    EXPECT_EQ(parsed->show_help, !version);
  }
  // An error in front of --version is still reported, as it is with --help.
  ASSERT_FALSE(parse_options({"--bogus", "--version"}).has_value());
}

TEST(ParseOptions, DeviceMapsUpperCaseLetterAndLastMappingWins) {
  // The letter is stored as a capital, so e: and E: are the same drive and the second mapping,
  // two.img, replaces the first. The value is split at the first ":=" only; what follows belongs
  // to the path, so G:==x maps G to "=x".
  ScanOptions options = parse_ok({"--device", "e:=/tmp/one.img", "--device", "F:=/dev/sdb1",
                                  "--device", "E:=/tmp/two.img", "--device", "G:==x",
                                  "--device", "a:=x.img", "--device", "H:=x"});
  EXPECT_EQ(options.devices, (std::map<char, std::string>{{'A', "x.img"},
                                                          {'E', "/tmp/two.img"},
                                                          {'F', "/dev/sdb1"},
                                                          {'G', "=x"},
                                                          {'H', "x"}}));
  // Mapping a drive does not make it a root to scan: with five drives mapped, the root is still
  // the default.
  EXPECT_EQ(options.roots, Args{"C:\\"});
}

TEST(ParseOptions, MalformedDeviceIsRejected) {
  // The form is strict: exactly one ASCII letter, then ":=" and a path that is not empty. A digit,
  // two letters, a blank after the letter or a letter outside ASCII is refused.
  const std::string cases[] = {"", "E:", "E:=", "E=/x", "E:/x", "1:=/x", "EE:=/x",
                               ":=/x", "\xC3\x89:=/x", "-:=/x", "E :=/x"};
  for (const std::string& value : cases) {
    SCOPED_TRACE("value '" + value + "'");
    Result<ParsedCommand> parsed = parse_options({"--device", value});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "--device must be LETTER:=PATH");
  }
}

TEST(ParseOptions, PartitionMapsUpperCaseLetterAndLastOneWins) {
  // 4294967295 is the largest number that fits in 32 bits, and 007 is read as 7. Partitions and
  // devices are kept in separate maps, so E: can have an entry in both.
  ScanOptions options = parse_ok({"--partition", "e:=3", "--partition", "F:=007", "--partition",
                                  "E:=4294967295", "--device", "E:=/dev/sdb"});
  EXPECT_EQ(options.partitions, (std::map<char, uint32_t>{{'E', 4294967295u}, {'F', 7}}));
  EXPECT_EQ(options.devices, (std::map<char, std::string>{{'E', "/dev/sdb"}}));
}

TEST(ParseOptions, MalformedPartitionIsRejected) {
  // The number starts at 1 and consists of digits only. A plus sign is refused here, although
  // --limit and --min-bytes take one. 4294967296 is one more than fits and must not wrap round to
  // 0.
  const std::string cases[] = {"", "E:", "E:=", "E=3", "E:3", "1:=3", "E:=0", "E:=+3", "E:=-3",
                               "E:=3x", "E:= 3", "E:=4294967296", "E:=/dev/sdb3", "EE:=3"};
  for (const std::string& value : cases) {
    SCOPED_TRACE("value '" + value + "'");
    Result<ParsedCommand> parsed = parse_options({"--partition", value});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "--partition must be LETTER:=NUMBER");
  }
}


// The yes/no options take the same ten words in any ASCII case; anything
// else is an error that quotes the value. --skip-optional keeps its rule.
TEST(ParseOptions, YesNoOptions) {
  // Unlike with --skip-optional, "on" counts as yes here, and "no" is a word of its own rather
  // than just anything that is not yes.
  const std::pair<std::string, bool> values[] = {
      {"1", true},  {"y", true},   {"Y", true},     {"yes", true},  {"YeS", true},
      {"true", true}, {"TRUE", true}, {"on", true},  {"ON", true},   {"0", false},
      {"n", false}, {"N", false},  {"no", false},   {"No", false},  {"false", false},
      {"FALSE", false}, {"off", false}, {"Off", false},
  };
  for (const char* option : {"--folders", "--on-disk"}) {
    for (const auto& [text, on] : values) {
      SCOPED_TRACE(std::string(option) + " '" + text + "'");
      const ScanOptions options = parse_ok({option, text});
      // The same table serves both options, so the field to look at is picked by the option's
      // name.
      EXPECT_EQ(std::string(option) == "--folders" ? options.folders : options.on_disk, on);
    }
    // Beginnings of valid words, such as "t" and "of", are refused, and so are blanks around a
    // word and an empty value.
    for (const char* bad : {"maybe", "", "2", " yes", "yes ", "t", "of", "\xC3\x9D", "-1"}) {
      SCOPED_TRACE(std::string(option) + " '" + bad + "'");
      Result<ParsedCommand> parsed = parse_options({option, bad});
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput);
      EXPECT_EQ(parsed.error().message, std::string("invalid value for ") + option + ": " + bad);
    }
  }
  // Each occurrence is checked, though a later one is valid.
  ASSERT_FALSE(parse_options({"--folders", "maybe", "--folders", "1"}).has_value());
  // The same words on --skip-optional give no error: both "on" and "maybe" just leave it off.
  EXPECT_FALSE(parse_ok({"--skip-optional", "on"}).skip_optional);
  EXPECT_FALSE(parse_ok({"--skip-optional", "maybe"}).skip_optional);
}

TEST(ParseOptions, ExtensionItemsLoseBlanksAndALeadingDot) {
  // Blanks and tabs are removed around each item, then one leading dot, then any blanks behind
  // that dot: ". iso" becomes "iso". Blanks have to go before the dot is looked for, or the dot in
  // " .iso" would not be the first character.
  const std::pair<std::string, Args> cases[] = {
      {" .iso, mkv", {"iso", "mkv"}},
      {"iso , .MKV ,\tvhdx\t", {"iso", "mkv", "vhdx"}},
      {".iso", {"iso"}},
      {"  iso", {"iso"}},
      {". iso", {"iso"}},
  };
  for (const auto& [text, list] : cases) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_EQ(parse_ok({"--ext", text}).extensions, list);
  }
  // An item left empty by this is an error, wherever in the list it stands: "iso,." leaves nothing
  // once the dot is gone. A dot inside an item, as in "i.so", is refused too.
  for (const char* bad : {"iso, ,mkv", " ", "iso,.", "iso, ", ",iso", "i.so"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    Result<ParsedCommand> parsed = parse_options({"--ext", bad});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message,
              "--ext must be extensions separated by commas, such as iso,mkv");
  }
}

TEST(ParseOptions, AgesThatNoFileCanMatchAreAnError) {
  // A file older than 10000 days cannot also be newer than 365, so the parser refuses the pair
  // instead of letting the run report nothing.
  Result<ParsedCommand> parsed = parse_options({"--older-than", "10000", "--newer-than", "365"});
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(parsed.error().message, "no file can match both --older-than 10000 and --newer-than 365");
  // In either order; the last value of each counts.
  EXPECT_FALSE(parse_options({"--newer-than", "1", "--older-than", "2"}).has_value());
  const ScanOptions window = parse_ok({"--older-than", "30", "--newer-than", "365"});
  EXPECT_EQ(window.older_than_days, 30u);
  // Equal ages are accepted; only an --older-than above --newer-than is refused.
  const ScanOptions same_day = parse_ok({"--older-than", "7", "--newer-than", "7"});
  EXPECT_EQ(same_day.newer_than_days, 7u);
  // 9 and 1 would conflict, but the last --newer-than is 9, and 9 with 9 passes. The pair is
  // therefore judged after the last argument and not as each value is read.
  EXPECT_TRUE(parse_ok({"--older-than", "9", "--newer-than", "1", "--newer-than", "9"})
                  .newer_than_days.has_value());
}

// --verify-image is a switch of its own: it takes no value, so what follows
// it is read as usual, and it goes with every format.
TEST(ParseOptions, VerifyImageIsASwitchWithoutValue) {
  EXPECT_FALSE(parse_ok({}).verify_image);
  // E: becomes the root, which shows that the switch did not take it as a value.
  const ScanOptions options = parse_ok({"--verify-image", "E:", "--format", "ncdu"});
  EXPECT_TRUE(options.verify_image);
  EXPECT_EQ(options.roots, Args{"E:"});
  // A value joined on with "=" makes the whole argument an unknown name, just as with --limit=5.
  auto wrong = parse_options({"--verify-image=1"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "unknown argument: --verify-image=1");
}

}  // namespace
}  // namespace qm
