#include "cli/options.h"

#include <optional>

#include "base/ascii.h"

namespace qm {
namespace {

// Reads an unsigned 64-bit decimal: one optional leading '+', then ASCII
// digits only (leading zeros allowed). Overflow is rejected like any other
// malformed text.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The switch is on for 1, y, yes and true in any ASCII case; anything else
// turns it off.
bool parse_switch(std::string_view text) {
  return equals_ascii_lower(text, "1") || equals_ascii_lower(text, "y") ||
         equals_ascii_lower(text, "yes") || equals_ascii_lower(text, "true");
}

// Splits "E:=PATH" into the upper-case letter and a non-empty path.
bool parse_device(std::string_view text, char& letter, std::string& path) {
  if (text.size() < 4 || !is_ascii_letter(text[0]) || text[1] != ':' || text[2] != '=') {
    return false;
  }
  letter = ascii_upper(text[0]);
  path = std::string(text.substr(3));
  return true;
}

// Splits "E:=N" into the upper-case letter and a partition number from 1 up.
bool parse_partition(std::string_view text, char& letter, uint32_t& number) {
  std::string path;
  if (!parse_device(text, letter, path)) return false;
  if (path.front() == '+') return false;
  std::optional<uint64_t> value = parse_unsigned(path);
  if (!value || *value == 0 || *value > UINT32_MAX) return false;
  number = static_cast<uint32_t>(*value);
  return true;
}

std::optional<OutputFormat> parse_format(std::string_view text) {
  if (text == "jsonl") return OutputFormat::kJsonLines;
  if (text == "text") return OutputFormat::kText;
  if (text == "ncdu") return OutputFormat::kNcdu;
  if (text == "csv") return OutputFormat::kCsv;
  return std::nullopt;
}

// Splits "iso,VHDX,.mkv" into lower-case extensions without their dot; an
// empty item, or one holding a path separator, makes the list invalid.
std::optional<std::vector<std::string>> parse_extensions(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (!item.empty() && item.front() == '.') item.remove_prefix(1);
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

bool is_selection_option(std::string_view arg) {
  return arg == "--min-bytes" || arg == "--limit" || arg == "--skip-optional" ||
         arg == "--folders" || arg == "--depth" || arg == "--on-disk" ||
         arg == "--older-than" || arg == "--newer-than" || arg == "--ext";
}

}  // namespace

Result<ParsedCommand> parse_options(const std::vector<std::string>& args) {
  ParsedCommand command;
  ScanOptions& options = command.options;
  std::string first_selection_option;  // the first option that chooses files

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      command.show_help = true;
      return command;
    }
    if (arg == "--version") {
      command.show_version = true;
      return command;
    }

    if (arg == "--verify-image") {
      options.verify_image = true;
      continue;
    }

    bool takes_value = arg == "--root" || arg == "--exclude" || arg == "--min-bytes" ||
                       arg == "--limit" || arg == "--skip-optional" || arg == "--device" ||
                       arg == "--partition" || arg == "--format" || arg == "--folders" ||
                       arg == "--depth" || arg == "--on-disk" || arg == "--older-than" ||
                       arg == "--newer-than" || arg == "--ext" || arg == "--output" ||
                       arg == "--compare";
    if (!takes_value) {
      if (!arg.empty() && arg.front() == '-') {
        return fail(ErrorKind::InvalidInput, "unknown argument: " + arg);
      }
      options.roots.push_back(arg);
      continue;
    }

    if (i + 1 >= args.size()) return fail(ErrorKind::InvalidInput, "missing value for " + arg);
    const std::string& value = args[++i];
    if (first_selection_option.empty() && is_selection_option(arg)) {
      first_selection_option = arg;
    }

    if (arg == "--root") {
      options.roots.push_back(value);
    } else if (arg == "--exclude") {
      options.excludes.push_back(value);
    } else if (arg == "--format") {
      std::optional<OutputFormat> format = parse_format(value);
      if (!format) {
        return fail(ErrorKind::InvalidInput, "--format must be jsonl, text, csv or ncdu");
      }
      options.format = *format;
    } else if (arg == "--min-bytes") {
      std::optional<uint64_t> number = parse_unsigned(value);
      if (!number) return fail(ErrorKind::InvalidInput, "--min-bytes must be an integer");
      options.min_bytes = *number;
    } else if (arg == "--limit") {
      std::optional<uint64_t> number = parse_unsigned(value);
      if (!number) return fail(ErrorKind::InvalidInput, "--limit must be an integer");
      options.limit = *number;
    } else if (arg == "--skip-optional") {
      options.skip_optional = parse_switch(value);
    } else if (arg == "--folders") {
      options.folders = parse_switch(value);
    } else if (arg == "--on-disk") {
      options.on_disk = parse_switch(value);
    } else if (arg == "--depth" || arg == "--older-than" || arg == "--newer-than") {
      std::optional<uint64_t> number = parse_unsigned(value);
      if (!number) return fail(ErrorKind::InvalidInput, arg + " must be an integer");
      if (arg == "--depth") {
        options.depth = *number;
      } else if (arg == "--older-than") {
        options.older_than_days = *number;
      } else {
        options.newer_than_days = *number;
      }
    } else if (arg == "--ext") {
      std::optional<std::vector<std::string>> list = parse_extensions(value);
      if (!list) {
        return fail(ErrorKind::InvalidInput,
                    "--ext must be extensions separated by commas, such as iso,mkv");
      }
      options.extensions = std::move(*list);
    } else if (arg == "--compare") {
      if (value.empty()) return fail(ErrorKind::InvalidInput, "--compare must name a file");
      options.compare_path = value;
    } else if (arg == "--output") {
      if (value.empty()) return fail(ErrorKind::InvalidInput, "--output must name a file");
      options.output_path = value;
    } else if (arg == "--partition") {
      char letter = 0;
      uint32_t number = 0;
      if (!parse_partition(value, letter, number)) {
        return fail(ErrorKind::InvalidInput, "--partition must be LETTER:=NUMBER");
      }
      options.partitions[letter] = number;
    } else {
      char letter = 0;
      std::string path;
      if (!parse_device(value, letter, path)) {
        return fail(ErrorKind::InvalidInput, "--device must be LETTER:=PATH");
      }
      options.devices[letter] = std::move(path);
    }
  }

  if (options.format == OutputFormat::kNcdu) {
    if (!first_selection_option.empty()) {
      return fail(ErrorKind::InvalidInput,
                  first_selection_option + " does not apply to --format ncdu");
    }
    if (options.roots.size() > 1) {
      return fail(ErrorKind::InvalidInput, "--format ncdu takes exactly one root");
    }
  }
  if (!options.compare_path.empty()) {
    if (options.format == OutputFormat::kNcdu) {
      return fail(ErrorKind::InvalidInput, "--compare does not apply to --format ncdu");
    }
    if (options.roots.size() > 1) {
      return fail(ErrorKind::InvalidInput, "--compare takes exactly one root");
    }
  }
  if (options.depth && !options.folders) {
    return fail(ErrorKind::InvalidInput, "--depth applies only to --folders 1");
  }
  if (options.roots.empty()) options.roots.push_back("C:\\");
  if (options.min_bytes == 0) {
    return fail(ErrorKind::InvalidInput, "--min-bytes must be greater than zero");
  }
  return command;
}

bool wants_detailed_report(const ScanOptions& options) {
  return options.format == OutputFormat::kCsv || options.folders || options.on_disk ||
         options.older_than_days || options.newer_than_days || !options.extensions.empty();
}

}  // namespace qm
