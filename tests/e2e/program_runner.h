// Runs a program as a child process, without a shell, and captures what it
// writes and how it ends.
//
// Standard input is /dev/null, closed or a pseudo-terminal; standard output is captured through
// a pipe, or a pipe that is closed after a number of bytes (0: closed before
// the program starts, so its first write fails), or /dev/full, or closed;
// standard error is always captured, through a pipe or a pseudo-terminal
// (which may also be standard output). A run can be made to stall: the
// program is stopped now and then for a while, as by a slow disk. The child
// gets the default SIGPIPE disposition whatever the test process has, so a
// program that relies on ignoring it must do so itself. A program still running after the timeout
// is killed. The child's address space can be limited, and its peak resident
// set size is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qm::e2e {

// kTerminal: standard input is the pseudo-terminal of `terminal` (which must
// not be kNone), as when a person starts the program at a shell prompt.
enum class StdinMode { kNull, kClosed, kTerminal };
enum class StdoutMode { kCapture, kCloseAfter, kDevFull, kClosed };
// kStderr: standard error is a pseudo-terminal of 80 columns in raw mode (so
// bytes pass unchanged) instead of a pipe; kStdoutAndStderr: both streams are
// that terminal, as at a person's screen, and everything lands in `err` in
// the order written (stdout_mode is then not used).
enum class TerminalMode { kNone, kStderr, kStdoutAndStderr };

struct RunOptions {
  StdinMode stdin_mode = StdinMode::kNull;
  StdoutMode stdout_mode = StdoutMode::kCapture;
  // kCloseAfter: bytes read before the pipe's reading end is closed.
  size_t close_stdout_after = 0;
  TerminalMode terminal = TerminalMode::kNone;
  // When above 0: each time the program has run for stall_every_ms (since it
  // started or was last resumed) it is stopped with SIGSTOP for stall_ms.
  // With files in `stall_while_open`, only at a moment when it holds one of
  // them open (as /proc/PID/fd shows), and once for each file.
  int stall_every_ms = 0;
  int stall_ms = 0;
  std::vector<std::string> stall_while_open;
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  int timeout_seconds = 180;
  // When not 0, the child's address space is limited to this many bytes
  // (RLIMIT_AS), so that an allocation beyond it fails.
  uint64_t address_space_limit = 0;
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;   // -1 unless the program exited normally
  int term_signal = 0;  // the signal that ended it, if one did
  bool timed_out = false;
  long peak_rss_kib = 0;  // the child's peak resident set size
  std::string launch_error;  // why the program could not be started
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// For assertion messages: the status and both streams.
std::ostream& operator<<(std::ostream& os, const RunResult& result);

}  // namespace qm::e2e
