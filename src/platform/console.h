// The process's standard streams and its end.
//
// `OutputStream` is what the report and the driver write through. Each call
// writes whole text (one report line, one message line or one redraw of the
// progress line); a stream never keeps text back, so every completed line
// reaches the system at once.
// Standard output on Windows goes through WriteConsoleW when it is a console
// whose output code page is not UTF-8, and an invalid standard-output handle
// makes every write succeed, as does a closed descriptor 1 (EBADF) on POSIX.
// On POSIX a closed pipe is a write error (EPIPE), never a signal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Status write(std::string_view text) = 0;
};

OutputStream& standard_output();
OutputStream& standard_error();

// Whether standard error is an interactive terminal a person watches: a tty
// on POSIX, a console on Windows. Files, pipes and missing handles are not.
bool standard_error_is_terminal();
// The width of that terminal in columns; 0 when it cannot be told.
size_t standard_error_columns();

// Prepares the process: on POSIX ignores SIGPIPE so that a closed pipe shows
// as a write error.
void init_process();

}  // namespace qm
