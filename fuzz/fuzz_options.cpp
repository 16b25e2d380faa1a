// Command-line parsing with arbitrary arguments: the input is split at NUL
// bytes into the argument list. "-h" and "--help" end the process by design,
// so arguments after the first help request are dropped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      args.resize(i);
      break;
    }
  }
  qm::Result<qm::ParsedCommand> parsed = qm::parse_options(args);
  if (parsed) {
    if (parsed->options.min_bytes == 0) __builtin_trap();  // zero is always refused
  } else if (parsed.error().message.empty()) {
    __builtin_trap();  // every option error has a message
  }
  return 0;
}
