/*
 * Turns the argument list into a ParsedCommand, or into the first error found. parse_options works
 * in two stages: a loop looks each argument up in the option table, reads its value by kind and
 * stores it, then checks on the finished settings reject combinations that do not go together.
 * Those checks wait until after the loop because options may come in any order. The small parsers
 * above it report bad text as an empty optional or false, and parse_options words the message.
 * wants_detailed_report is asked about settings that are already parsed.
 */
#include "cli/options.h"

#include <optional>

#include "base/ascii.h"
#include "cli/option_table.h"

namespace qm {
namespace {

// Reads an unsigned 64-bit decimal: one optional leading '+', then ASCII
// digits only (leading zeros allowed). Overflow is rejected like any other
// malformed text.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  // Only one sign goes: "+" alone is then empty and "++5" fails at the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so `value` cannot wrap. At 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and passes; for 6 the bound drops to 1844674407370955160 and the
    // text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// --skip-optional's switch is on for 1, y, yes and true in any ASCII case;
// anything else turns it off.
bool parse_switch(std::string_view text) {
  // "on" is not in this list, so it turns the switch off, although parse_yes_no takes it as yes.
  return equals_ascii_lower(text, "1") || equals_ascii_lower(text, "y") ||
         equals_ascii_lower(text, "yes") || equals_ascii_lower(text, "true");
}

// A yes/no value: 1, y, yes, true, on or 0, n, no, false, off in any ASCII
// case; anything else is no value.
std::optional<bool> parse_yes_no(std::string_view text) {
  for (std::string_view yes : {"1", "y", "yes", "true", "on"}) {
    if (equals_ascii_lower(text, yes)) return true;
  }
  for (std::string_view no : {"0", "n", "no", "false", "off"}) {
    if (equals_ascii_lower(text, no)) return false;
  }
  return std::nullopt;
}

// Splits "E:=PATH" into the upper-case letter and a non-empty path.
bool parse_device(std::string_view text, char& letter, std::string& path) {
  // Four characters are the shortest valid form, "E:=" and one of path; testing the size first
  // keeps the index reads in range.
  if (text.size() < 4 || !is_ascii_letter(text[0]) || text[1] != ':' || text[2] != '=') {
    return false;
  }
  // One case for the letter makes "e:=" and "E:=" set the same drive.
  letter = ascii_upper(text[0]);
  path = std::string(text.substr(3));
  return true;
}

// Splits "E:=N" into the upper-case letter and a partition number from 1 up.
bool parse_partition(std::string_view text, char& letter, uint32_t& number) {
  std::string path;
  if (!parse_device(text, letter, path)) return false;
  // parse_unsigned would accept the sign, so "E:=+3" has to be refused here. front() is valid
  // because parse_device returns no empty path.
  if (path.front() == '+') return false;
  std::optional<uint64_t> value = parse_unsigned(path);
  // The range is checked before the cast, which would turn 4294967296 into 0.
  if (!value || *value == 0 || *value > UINT32_MAX) return false;
  number = static_cast<uint32_t>(*value);
  return true;
}

// Names are compared exactly, so "JSONL" is refused, unlike the yes/no words.
std::optional<OutputFormat> parse_format(std::string_view text) {
  if (text == "jsonl") return OutputFormat::kJsonLines;
  if (text == "text") return OutputFormat::kText;
  if (text == "ncdu") return OutputFormat::kNcdu;
  if (text == "csv") return OutputFormat::kCsv;
  if (text == "html") return OutputFormat::kHtml;
  return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits " iso, VHDX,.mkv" into lower-case extensions without their dot,
// blanks around an item and one leading dot ignored; an empty item, or one
// holding a path separator or another dot, makes the list invalid.
std::optional<std::vector<std::string>> parse_extensions(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && is_blank(item.back())) item.remove_suffix(1);
    while (!item.empty() && is_blank(item.front())) item.remove_prefix(1);
    // Only one dot goes, after the outer blanks: ".mkv" becomes "mkv", while "..mkv" keeps a dot
    // and is refused below, as is "tar.gz".
    if (!item.empty() && item.front() == '.') item.remove_prefix(1);
    while (!item.empty() && is_blank(item.front())) item.remove_prefix(1);
    // An empty list, "iso,,mkv" and a trailing comma as in "iso," all give an empty item and fail
    // here.
    if (item.empty() || item.find_first_of("\\/.") != std::string_view::npos) {
      return std::nullopt;
    }
    std::string lowered;
    for (char c : item) lowered.push_back(ascii_lower(c));
    out.push_back(std::move(lowered));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The options that choose rows of a ranked list, which the page (the whole
// volume, narrowed) has none of.
bool is_list_option(std::string_view name) {
  // These are only some of the rows marked chooses_files: --ext, --older-than and others stay
  // allowed with --format html. The table has no mark for this, so a new option that ranks or cuts
  // rows has to be named here.
  return name == "--min-bytes" || name == "--limit" || name == "--folders" ||
         name == "--depth" || name == "--types";
}

}  // namespace

Result<ParsedCommand> parse_options(const std::vector<std::string>& args) {
  ParsedCommand command;
  ScanOptions& options = command.options;
  // Both are only noted in the loop and judged after it, since --format may follow the option it
  // conflicts with.
  std::string first_selection_option;  // the first option that chooses files
  std::string first_list_option;       // the first option that chooses rows

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionInfo* option = find_option(arg);
    if (!option) {
      // A lone "-" is refused too, while an empty argument passes as a root.
      if (!arg.empty() && arg.front() == '-') {
        return fail(ErrorKind::InvalidInput, "unknown argument: " + arg);
      }
      options.roots.push_back(arg);
      continue;
    }
    const std::string_view name = option->name;

    if (option->value == OptionValue::kNone) {
      if (name == "--help") {
        // Returning here skips the remaining arguments and the checks after the loop. "--help
        // --limit x" shows the help, but "--limit x --help" fails at the limit first.
        command.show_help = true;
        return command;
      }
      if (name == "--version") {
        command.show_version = true;
        return command;
      }
      if (name == "--verify-image") {
        options.verify_image = true;
        continue;
      }
      // A row of the option table that nothing here reads.
      return fail(ErrorKind::InvalidInput, "unknown argument: " + arg);
    }

    if (i + 1 >= args.size()) return fail(ErrorKind::InvalidInput, "missing value for " + arg);
    // Advancing `i` consumes the value, so it is not looked up as an option: "--output --help"
    // names a file called --help.
    const std::string& value = args[++i];
    // Giving the option is what counts, not its value: "--folders no --format ncdu" is still
    // refused.
    if (first_selection_option.empty() && option->chooses_files) first_selection_option = arg;
    if (first_list_option.empty() && is_list_option(name)) first_list_option = arg;

    // The value is read by its kind first; what it sets is the option's own.
    uint64_t number = 0;
    bool yes = false;
    if (option->value == OptionValue::kNumber) {
      std::optional<uint64_t> parsed = parse_unsigned(value);
      if (!parsed) return fail(ErrorKind::InvalidInput, arg + " must be an integer");
      number = *parsed;
    } else if (option->value == OptionValue::kYesNo) {
      std::optional<bool> parsed = parse_yes_no(value);
      if (!parsed) return fail(ErrorKind::InvalidInput, "invalid value for " + arg + ": " + value);
      yes = *parsed;
    } else if (option->value == OptionValue::kSwitch) {
      yes = parse_switch(value);
    }

    // Roots and excludes add up when repeated. The single settings below keep the last value, and
    // devices and partitions keep the last one for each letter.
    if (name == "--root") {
      options.roots.push_back(value);
    } else if (name == "--exclude") {
      options.excludes.push_back(value);
    } else if (name == "--format") {
      std::optional<OutputFormat> format = parse_format(value);
      if (!format) {
        return fail(ErrorKind::InvalidInput, "--format must be jsonl, text, csv, ncdu or html");
      }
      options.format = *format;
    } else if (name == "--min-bytes") {
      options.min_bytes = number;
    } else if (name == "--limit") {
      options.limit = number;
    } else if (name == "--skip-optional") {
      options.skip_optional = yes;
    } else if (name == "--folders") {
      options.folders = yes;
    } else if (name == "--types") {
      options.types = yes;
    } else if (name == "--on-disk") {
      options.on_disk = yes;
    } else if (name == "--depth") {
      options.depth = number;
    } else if (name == "--threads") {
      // The limits are tested on the full 64-bit number, before the cast to unsigned could cut it.
      if (number < 1 || number > 64) {
        return fail(ErrorKind::InvalidInput, "--threads must be from 1 to 64");
      }
      options.threads = static_cast<unsigned>(number);
    } else if (name == "--older-than") {
      options.older_than_days = number;
    } else if (name == "--newer-than") {
      options.newer_than_days = number;
    } else if (name == "--ext") {
      std::optional<std::vector<std::string>> list = parse_extensions(value);
      if (!list) {
        return fail(ErrorKind::InvalidInput,
                    "--ext must be extensions separated by commas, such as iso,mkv");
      }
      // A second --ext replaces the first list: "--ext iso --ext mkv" keeps only mkv.
      options.extensions = std::move(*list);
    } else if (name == "--compare") {
      if (value.empty()) return fail(ErrorKind::InvalidInput, "--compare must name a file");
      options.compare_path = value;
    } else if (name == "--output") {
      if (value.empty()) return fail(ErrorKind::InvalidInput, "--output must name a file");
      options.output_path = value;
    } else if (name == "--partition") {
      char letter = 0;
      uint32_t partition = 0;
      if (!parse_partition(value, letter, partition)) {
        return fail(ErrorKind::InvalidInput, "--partition must be LETTER:=NUMBER");
      }
      options.partitions[letter] = partition;
    } else if (name == "--device") {
      char letter = 0;
      std::string path;
      if (!parse_device(value, letter, path)) {
        return fail(ErrorKind::InvalidInput, "--device must be LETTER:=PATH");
      }
      options.devices[letter] = std::move(path);
    } else {
      // A row of the option table that nothing here reads.
      return fail(ErrorKind::InvalidInput, "unknown argument: " + arg);
    }
  }

  if (options.format == OutputFormat::kNcdu) {
    if (!first_selection_option.empty()) {
      return fail(ErrorKind::InvalidInput,
                  first_selection_option + " does not apply to --format ncdu");
    }
    // No root at all passes, because the default is filled in further down. The same root given
    // twice counts as two.
    if (options.roots.size() > 1) {
      return fail(ErrorKind::InvalidInput, "--format ncdu takes exactly one root");
    }
  }
  if (options.format == OutputFormat::kHtml) {
    if (!first_list_option.empty()) {
      return fail(ErrorKind::InvalidInput, first_list_option + " does not apply to --format html");
    }
    if (options.roots.size() > 1) {
      return fail(ErrorKind::InvalidInput, "--format html takes exactly one root");
    }
  }
  // Here the values count, so "--types yes --folders no" is accepted.
  if (options.types && options.folders) {
    return fail(ErrorKind::InvalidInput, "--types 1 and --folders 1 cannot be combined");
  }
  if (!options.compare_path.empty()) {
    if (options.format == OutputFormat::kNcdu) {
      return fail(ErrorKind::InvalidInput, "--compare does not apply to --format ncdu");
    }
    if (options.format == OutputFormat::kHtml) {
      return fail(ErrorKind::InvalidInput, "--compare does not apply to --format html");
    }
    if (options.types) {
      return fail(ErrorKind::InvalidInput, "--types 1 and --compare cannot be combined");
    }
    if (options.roots.size() > 1) {
      return fail(ErrorKind::InvalidInput, "--compare takes exactly one root");
    }
  }
  if (options.depth && !options.folders) {
    return fail(ErrorKind::InvalidInput, "--depth applies only to --folders 1");
  }
  // Equal values are allowed and leave files of exactly that many whole days. 30 with 7 is
  // refused: no age is both at least 30 and at most 7.
  if (options.older_than_days && options.newer_than_days &&
      *options.older_than_days > *options.newer_than_days) {
    return fail(ErrorKind::InvalidInput,
                "no file can match both --older-than " + std::to_string(*options.older_than_days) +
                    " and --newer-than " + std::to_string(*options.newer_than_days));
  }
  // Added only when none was given, so naming D: does not scan C: as well.
  if (options.roots.empty()) options.roots.push_back("C:\\");
  // The loop stores a zero unchecked, so any error found earlier is reported before this one.
  if (options.min_bytes == 0) {
    return fail(ErrorKind::InvalidInput, "--min-bytes must be greater than zero");
  }
  return command;
}

// True when an option needs more than the plain list of largest files. --min-bytes, --limit or
// --format text alone leave it false; --depth needs no test, as parse_options accepts it only with
// folders on.
bool wants_detailed_report(const ScanOptions& options) {
  return options.format == OutputFormat::kCsv || options.folders || options.types ||
         options.on_disk ||
         options.older_than_days || options.newer_than_days || !options.extensions.empty();
}

}  // namespace qm
