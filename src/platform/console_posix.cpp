// Standard streams on POSIX: each write goes straight to its file descriptor,
// retried on EINTR and continued after a short write, so nothing is kept back.
#include <csignal>
#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/os_error.h"

namespace qm {
namespace {

class DescriptorOutput : public OutputStream {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}

  Status write(std::string_view text) override {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

OutputStream& standard_output() {
  static DescriptorOutput stream(STDOUT_FILENO);
  return stream;
}

OutputStream& standard_error() {
  static DescriptorOutput stream(STDERR_FILENO);
  return stream;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

size_t standard_error_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void init_process() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace qm
