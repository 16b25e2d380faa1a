// The process's standard streams, how it was started (its console) and its end.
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
// as a write error, and (with glibc) has blocks of 1 MiB and more mapped and
// given back, so that threads that inflate large chunks keep none.
void init_process();

// How the process was started, as far as its console tells: the number of
// processes attached to its console (0 without one, and always 0 on POSIX,
// which has no such thing), the id of the process that started it (0 when
// that was no Windows process: under Wine, a program started from a Linux
// shell), and which of the three standard streams are that console rather
// than a file, a pipe or nothing.
struct ConsoleStart {
  unsigned long console_processes = 0;
  unsigned long long parent_process = 0;
  bool input_is_console = false;
  bool output_is_console = false;
  bool error_is_console = false;
};
ConsoleStart console_start();

// Waits until a line is typed on the console (Enter) or its input ends.
// Returns at once on POSIX and without a console.
void wait_for_enter();

}  // namespace qm
