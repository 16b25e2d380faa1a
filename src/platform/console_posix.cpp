// Standard streams on POSIX: each write goes straight to its file descriptor,
// retried on EINTR and continued after a short write, so nothing is kept back.
// A standard output that is closed (EBADF) discards the report silently, as
// an invalid standard-output handle does on Windows.
#include <csignal>
#include <cerrno>

#include <sys/ioctl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include "platform/console.h"
#include "platform/os_error.h"

namespace qm {
namespace {

class DescriptorOutput : public OutputStream {
 public:
  // With `closed_is_success`, a descriptor that is not open (EBADF: the
  // process was started with it closed) takes every write as done.
  DescriptorOutput(int fd, bool closed_is_success)
      : fd_(fd), closed_is_success_(closed_is_success) {}

  Status write(std::string_view text) override {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EBADF && closed_is_success_) return {};
        return std::unexpected(os_error(errno));
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
    return {};
  }

 private:
  int fd_;
  bool closed_is_success_;
};

}  // namespace

OutputStream& standard_output() {
  static DescriptorOutput stream(STDOUT_FILENO, true);
  return stream;
}

OutputStream& standard_error() {
  static DescriptorOutput stream(STDERR_FILENO, false);
  return stream;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

size_t standard_error_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void init_process() {
  std::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // Blocks of a megabyte and more (tables' pages, inflated chunks of large
  // E01 chunks) are mapped afresh and given back when freed. Left to itself
  // the allocator raises this bound past the blocks it has freed, and every
  // thread that inflates then keeps blocks of its own: an E01 of 16 MiB
  // chunks took over 300 MiB where the chunks in flight are bounded by 64.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

ConsoleStart console_start() { return {}; }

void wait_for_enter() {}

}  // namespace qm
