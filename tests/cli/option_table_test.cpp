// The option table against the parser, the help and the README: every
// option the parser takes has its line of help, and the README's options
// table names the same options.
#include "cli/option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_text.h"
#include "cli/options.h"
#include "support/readme_tables.h"

namespace qm {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text with every run of blanks and line breaks made one blank.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Every row is read by the parser: given its example value, it is never
// taken for an unknown argument or left without its value.
TEST(OptionTable, EveryRowIsAnOptionTheParserReads) {
  for (const OptionInfo& option : option_table()) {
    SCOPED_TRACE(std::string(option.name));
    std::vector<std::string> args{std::string(option.name)};
    if (option.value != OptionValue::kNone) {
      ASSERT_FALSE(option.example.empty());
      args.emplace_back(option.example);
    }
    Result<ParsedCommand> parsed = parse_options(args);
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.starts_with("unknown argument"))
          << parsed.error().message;
      EXPECT_FALSE(parsed.error().message.starts_with("missing value")) << parsed.error().message;
    }
    if (!option.short_name.empty()) {
      EXPECT_TRUE(parse_options({std::string(option.short_name)}).has_value());
    }
  }
}

TEST(OptionTable, NamesOutsideTheTableAreUnknown) {
  for (const char* name : {"--bogus", "--min-byte", "--folder", "-v", "--roots", "--Help"}) {
    EXPECT_EQ(find_option(name), nullptr) << name;
    Result<ParsedCommand> parsed = parse_options({name, "1"});
    ASSERT_FALSE(parsed.has_value()) << name;
    EXPECT_EQ(parsed.error().message, std::string("unknown argument: ") + name);
  }
}

TEST(OptionTable, NamesAreUniqueAndLong) {
  std::set<std::string_view> seen;
  for (const OptionInfo& option : option_table()) {
    EXPECT_TRUE(option.name.starts_with("--")) << option.name;
    EXPECT_TRUE(seen.insert(option.name).second) << option.name;
    EXPECT_FALSE(option.meaning.empty()) << option.name;
    EXPECT_NE(option.meaning.back(), '.') << option.name;
    EXPECT_EQ(option.value == OptionValue::kNone, option.value_name.empty()) << option.name;
  }
}

// Each option has one line in the help of both programs, starting with its
// synopsis and its meaning.
TEST(Help, HasALineForEveryOptionTheParserTakes) {
  for (HelpFor system : {HelpFor::kLinux, HelpFor::kWindows}) {
    const std::string help = help_text(system);
    const std::string words = one_line(help);
    for (const OptionInfo& option : option_table()) {
      SCOPED_TRACE(std::string(option.name));
      const std::string synopsis = "  " + option_synopsis(option);
      const std::string first_words(option.meaning.substr(0, option.meaning.find(' ')));
      const auto lines = lines_of(help);
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with(synopsis + " ");
      });
      ASSERT_NE(line, lines.end());
      // The meaning starts on that line, or on the next when the synopsis is long.
      const bool meaning_there = line->find(first_words) != std::string::npos ||
                                 (line + 1 != lines.end() &&
                                  (line + 1)->find(first_words) != std::string::npos);
      EXPECT_TRUE(meaning_there) << *line;
      if (!option.default_text.empty()) {
        EXPECT_NE(words.find("(default: " + std::string(option.default_text) + ")"),
                  std::string::npos);
      }
    }
  }
}

TEST(Help, EachProgramHasItsOwnNameAndExamples) {
  const std::string linux_help = help_text(HelpFor::kLinux);
  const std::string windows_help = help_text(HelpFor::kWindows);
  EXPECT_NE(linux_help.find("\nUsage: quillmoss [OPTION]... [ROOT]...\n"), std::string::npos);
  EXPECT_NE(windows_help.find("\nUsage: quillmoss.exe [OPTION]... [ROOT]...\n"),
            std::string::npos);
  EXPECT_EQ(linux_help.find("quillmoss.exe"), std::string::npos);
  EXPECT_EQ(windows_help.find("/dev/"), std::string::npos);
  EXPECT_NE(linux_help.find("  quillmoss --device C:=/dev/sdb2 C:\n"), std::string::npos);
  EXPECT_NE(windows_help.find("  quillmoss.exe C:\\\n"), std::string::npos);
  for (const std::string& help : {linux_help, windows_help}) {
    EXPECT_TRUE(help.starts_with("quillmoss " + std::string(kVersion) + ": lists the largest"));
    for (const char* piece : {"VHDX", "qcow2", "E01", "jsonl", "ncdu", "Exit status: 0"}) {
      EXPECT_NE(help.find(piece), std::string::npos) << piece;
    }
    for (const std::string& line : lines_of(help)) {
      EXPECT_LE(line.size(), 79u) << line;
      EXPECT_FALSE(line.ends_with(" ")) << line;
    }
  }
}

// Every example of the help is a command line the parser takes.
TEST(Help, ExamplesParse) {
  for (HelpFor system : {HelpFor::kLinux, HelpFor::kWindows}) {
    for (const HelpExample& example : help_examples(system)) {
      std::vector<std::string> args;
      std::istringstream words{std::string(example.command)};
      for (std::string word; words >> word;) args.push_back(word);
      EXPECT_TRUE(parse_options(args).has_value()) << example.command;
    }
  }
}

// The README's options table names exactly the options of the table (its
// first column; ROOT is the plain argument).
TEST(Readme, OptionsTableNamesTheOptionsOfTheProgram) {
  const auto rows = test::readme_table("## Options");
  ASSERT_FALSE(rows.empty()) << "no options table in README.md";
  std::set<std::string> readme;
  for (const auto& row : rows) {
    for (const std::string& span : test::code_spans(row.at(0))) {
      const std::string name = span.substr(0, span.find(' '));
      if (name.starts_with("-")) readme.insert(name);
    }
  }
  std::set<std::string> program;
  for (const OptionInfo& option : option_table()) {
    program.emplace(option.name);
    if (!option.short_name.empty()) program.emplace(option.short_name);
  }
  for (const std::string& name : program) {
    EXPECT_TRUE(readme.contains(name)) << name << " is missing from the README's options table";
  }
  for (const std::string& name : readme) {
    EXPECT_TRUE(program.contains(name)) << name << " is in the README but the program has no such option";
  }
}

}  // namespace
}  // namespace qm
