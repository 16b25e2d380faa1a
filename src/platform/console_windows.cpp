// Standard streams on Windows. A console whose output code page is not UTF-8
// gets the text as UTF-16 through WriteConsoleW, so it shows the same
// characters whatever its code page; files, pipes and UTF-8 consoles get the
// UTF-8 bytes through WriteFile. A process without a usable handle (none at
// all, or one the system calls invalid) discards its output silently. How
// the process was started comes from its console's process list, its
// standard handles and the id of the process that started it; the wait for
// Enter reads the console in its line mode.
#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "base/utf.h"
#include "platform/console.h"
#include "platform/os_error.h"

namespace qm {
namespace {

// The largest piece handed to one system call, well inside a DWORD and small
// enough for every console host.
constexpr size_t kMaxPiece = 1 << 20;

class HandleOutput : public OutputStream {
 public:
  explicit HandleOutput(DWORD which) : which_(which) {}

  Status write(std::string_view text) override {
    if (text.empty()) return {};
    HANDLE handle = GetStdHandle(which_);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return {};
    DWORD mode = 0;
    bool console = GetConsoleMode(handle, &mode) != 0;
    Status written = (console && GetConsoleOutputCP() != CP_UTF8) ? write_wide(handle, text)
                                                                  : write_bytes(handle, text);
    if (!written && written.error().os_code == ERROR_INVALID_HANDLE) return {};
    return written;
  }

 private:
  // Hands `units` to `write_piece` in pieces of at most kMaxPiece until all
  // are written; a piece that writes nothing is a failure, never a loop.
  template <class Unit, class WritePiece>
  static Status write_all(const Unit* data, size_t left, WritePiece write_piece) {
    while (left > 0) {
      DWORD piece = static_cast<DWORD>(std::min(left, kMaxPiece));
      DWORD done = 0;
      if (!write_piece(data, piece, &done)) {
        return std::unexpected(os_error(static_cast<int64_t>(GetLastError())));
      }
      if (done == 0) return std::unexpected(os_error(ERROR_WRITE_FAULT));
      data += done;
      left -= done;
    }
    return {};
  }

  static Status write_bytes(HANDLE handle, std::string_view text) {
    return write_all(text.data(), text.size(), [handle](const char* data, DWORD n, DWORD* done) {
      return WriteFile(handle, data, n, done, nullptr);
    });
  }

  static Status write_wide(HANDLE handle, std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    return write_all(wide.data(), wide.size(),
                     [handle](const char16_t* data, DWORD n, DWORD* done) {
                       return WriteConsoleW(handle, data, n, done, nullptr);
                     });
  }

  DWORD which_;
};

}  // namespace

OutputStream& standard_output() {
  static HandleOutput stream(STD_OUTPUT_HANDLE);
  return stream;
}

OutputStream& standard_error() {
  static HandleOutput stream(STD_ERROR_HANDLE);
  return stream;
}

bool standard_error_is_terminal() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

size_t standard_error_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Text wraps at the width of the screen buffer, whatever part of it the
  // window shows.
  return info.dwSize.X > 0 ? static_cast<size_t>(info.dwSize.X) : 0;
}

void init_process() {}

namespace {

bool is_console(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

ConsoleStart console_start() {
  ConsoleStart start;
  // The count comes back whole even when the list does not fit; 0 means no
  // console.
  DWORD ids[4] = {};
  start.console_processes = GetConsoleProcessList(ids, 4);
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic,
                                sizeof basic, &length) >= 0) {
    start.parent_process = basic.InheritedFromUniqueProcessId;
  }
  start.input_is_console = is_console(STD_INPUT_HANDLE);
  start.output_is_console = is_console(STD_OUTPUT_HANDLE);
  start.error_is_console = is_console(STD_ERROR_HANDLE);
  return start;
}

void wait_for_enter() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return;
  // Keys pressed during the scan do not count.
  FlushConsoleInputBuffer(input);
  wchar_t typed[64];
  DWORD count = 0;
  while (ReadConsoleW(input, typed, 64, &count, nullptr) && count > 0) {
    for (DWORD i = 0; i < count; ++i) {
      if (typed[i] == L'\r' || typed[i] == L'\n') return;
    }
  }
}

}  // namespace qm
