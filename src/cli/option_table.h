// The options the program takes, one row each: the table the parser looks
// names up in, and from which the help and the manual page are written. An
// option that is not in the table is an unknown argument, so every option
// the parser takes has its line of help.
//
// Adding an option: one row in OPTIONS (option_table.cpp), its setting
// stored in parse_options's chain (options.cpp; a row that nothing there
// reads is an unknown argument, which a test catches), its row in the
// README's options table (a test compares the names), and the manual page
// written again (tools/manual_page; a test compares it).
#pragma once

#include <span>
#include <string_view>

namespace qm {

// How the value of an option is read before parse_options stores it.
enum class OptionValue {
  kNone,    // no value: the option alone is the setting
  kText,    // any text, checked by the option's own rule
  kNumber,  // an unsigned decimal integer: "OPTION must be an integer"
  kYesNo,   // 1, y, yes, true, on or 0, n, no, false, off in any ASCII case:
            // "invalid value for OPTION: VALUE"
  kSwitch,  // --skip-optional's rule: on for 1, y, yes, true, off otherwise
};

struct OptionInfo {
  std::string_view name;          // "--min-bytes"
  std::string_view short_name;    // "-h" for --help; empty for the others
  std::string_view value_name;    // "N" as the help shows it; empty for kNone
  OptionValue value = OptionValue::kNone;
  std::string_view default_text;  // as the help shows it; empty when there is none
  std::string_view meaning;       // one line
  std::string_view example;       // a value that means something (kNone: empty)
  bool chooses_files = false;     // an error beside --format ncdu
};

std::span<const OptionInfo> option_table();

// The row of `arg` (its name or short name, compared exactly), or null.
const OptionInfo* find_option(std::string_view arg);

}  // namespace qm
