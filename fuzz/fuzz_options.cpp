// Command-line parsing with arbitrary arguments: the input is split at NUL
// bytes into the argument list, whose names are looked up in the option
// table (option_table.h). A parse ends with a help or version request,
// with one option error, or with a scan's options, which keep every promise
// of ScanOptions: a threshold above zero, at least one root, drive letters
// in upper case with a path, partition numbers from 1, ages some file can
// match, extensions without blanks or dots around them, and for the
// whole-volume export exactly one root and no option that chooses files.
// A help or version request carries no scan's options: the parse stopped
// there, before the checks that come after the last argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

namespace {

bool is_drive_letter(char letter) { return letter >= 'A' && letter <= 'Z'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  qm::Result<qm::ParsedCommand> parsed = qm::parse_options(args);
  if (!parsed) {
    if (parsed.error().message.empty()) __builtin_trap();  // every option error has a message
    return 0;
  }
  if (parsed->show_help && parsed->show_version) __builtin_trap();  // the first request ends it
  if (parsed->show_help || parsed->show_version) return 0;

  const qm::ScanOptions& options = parsed->options;
  if (options.min_bytes == 0) __builtin_trap();  // zero is refused
  if (options.roots.empty()) __builtin_trap();   // the default root is added
  for (const auto& [letter, path] : options.devices) {
    if (!is_drive_letter(letter) || path.empty()) __builtin_trap();
  }
  for (const auto& [letter, number] : options.partitions) {
    if (!is_drive_letter(letter) || number == 0) __builtin_trap();
  }
  // Ages that some file can match, and extensions without blanks around
  // them, a dot or an empty one.
  if (options.older_than_days && options.newer_than_days &&
      *options.older_than_days > *options.newer_than_days) {
    __builtin_trap();
  }
  for (const std::string& extension : options.extensions) {
    if (extension.empty() || extension.front() == ' ' || extension.back() == ' ' ||
        extension.find('.') != std::string::npos) {
      __builtin_trap();
    }
  }
  if (options.format == qm::OutputFormat::kNcdu) {
    const qm::ScanOptions defaults;
    if (options.roots.size() != 1 || options.min_bytes != defaults.min_bytes ||
        options.limit != defaults.limit || options.skip_optional != defaults.skip_optional) {
      __builtin_trap();
    }
  }
  return 0;
}
