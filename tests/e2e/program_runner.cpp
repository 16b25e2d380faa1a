#include "e2e/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

extern char** environ;

namespace qm::e2e {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is available on `fd` into `into`; closes it at end of file.
// With `blocking` false it stops at the first read that would wait.
void drain(int& fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);  // end of file or a read error
    return;
  }
}

std::vector<std::string> child_environment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t eq = text.find('=');
    if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.environment) vars[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Opens a pseudo-terminal of 80 columns in raw mode: its controlling side in
// `master`, the side the program writes to in `slave`. Returns why not.
std::string open_terminal(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    return std::string("pseudo-terminal: ") + std::strerror(errno);
  }
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return std::string("open ") + name + ": " + std::strerror(errno);
  termios mode{};
  if (::tcgetattr(slave, &mode) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
  ::cfmakeraw(&mode);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (::tcsetattr(slave, TCSANOW, &mode) != 0 || ::ioctl(slave, TIOCSWINSZ, &size) != 0) {
    return std::string("terminal mode: ") + std::strerror(errno);
  }
  return {};
}

// Stops and resumes the program on the schedule of RunOptions' stalls.
class Staller {
 public:
  using Clock = std::chrono::steady_clock;
  Staller(const RunOptions& options, pid_t pid)
      : every_(options.stall_every_ms), length_(options.stall_ms), pid_(pid) {
    for (const std::string& file : options.stall_while_open) {
      std::error_code ignored;
      files_.push_back(std::filesystem::weakly_canonical(file, ignored));
    }
    watch_files_ = !files_.empty();
  }

  bool active() const { return every_.count() > 0; }

  void tick() {
    if (!active()) return;
    const auto now = Clock::now();
    if (!stopped_ && now - since_ >= every_ && take_open_file()) {
      ::kill(pid_, SIGSTOP);
      stopped_ = true;
      since_ = now;
    } else if (stopped_ && now - since_ >= length_) {
      resume();
      since_ = now;
    }
  }

  void resume() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  // Whether a stall may begin now: always without files to watch; else when
  // the program holds one of them open, which is then struck off the list.
  bool take_open_file() {
    if (!watch_files_) return true;
    // The directory goes away with the program: every failure is "no".
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (std::filesystem::directory_iterator fd(fds, error), end; !error && fd != end;
         fd.increment(error)) {
      std::error_code unreadable;
      const std::filesystem::path target = std::filesystem::read_symlink(fd->path(), unreadable);
      for (auto file = files_.begin(); file != files_.end(); ++file) {
        if (*file == target) {
          files_.erase(file);
          return true;
        }
      }
    }
    return false;
  }

  std::chrono::milliseconds every_;
  std::chrono::milliseconds length_;
  pid_t pid_;
  std::vector<std::filesystem::path> files_;
  bool watch_files_ = false;
  bool stopped_ = false;
  Clock::time_point since_ = Clock::now();
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const RunOptions& options, int out_write, int err_write,
                             int status_write, const char* program, char* const argv[],
                             char* const envp[]) {
  ::signal(SIGPIPE, SIG_DFL);
  // A stopped program in a process group that is left orphaned (the test's
  // own parent ends, say) gets SIGHUP from the kernel; in a group of its own
  // whose parent, this process, is in another group it never does.
  if (options.stall_every_ms > 0) ::setpgid(0, 0);
  if (options.address_space_limit != 0) {
    const rlimit limit{options.address_space_limit, options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  }
  if (options.stdin_mode == StdinMode::kTerminal) {
    if (options.terminal == TerminalMode::kNone || ::dup2(err_write, 0) < 0) ::_exit(127);
  } else {
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, 0) < 0) ::_exit(127);
  }
  if (options.stdout_mode == StdoutMode::kDevFull) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0 || ::dup2(full, 1) < 0) ::_exit(127);
  } else if (options.stdout_mode != StdoutMode::kClosed) {
    if (::dup2(out_write, 1) < 0) ::_exit(127);
  }
  if (::dup2(err_write, 2) < 0) ::_exit(127);
  if (options.stdin_mode == StdinMode::kClosed) ::close(0);
  if (options.stdout_mode == StdoutMode::kClosed) ::close(1);
  ::execve(program, argv, envp);
  const int error = errno;
  ssize_t ignored = ::write(status_write, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  RunResult result;
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(options);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  int out_pipe[2], err_pipe[2], status_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(status_pipe, O_CLOEXEC) != 0) {
    result.launch_error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  int out_read = out_pipe[0], err_read = err_pipe[0], status_read = status_pipe[0];
  int out_write = out_pipe[1], err_write = err_pipe[1];
  int terminal = -1;  // the side of the pseudo-terminal the program writes to
  if (options.terminal != TerminalMode::kNone) {
    close_fd(err_read);
    if (std::string why = open_terminal(err_read, terminal); !why.empty()) {
      result.launch_error = why;
      for (int* fd : {&out_read, &out_pipe[1], &err_pipe[1], &err_read, &terminal, &status_read,
                      &status_pipe[1]}) {
        close_fd(*fd);
      }
      return result;
    }
    err_write = terminal;
    if (options.terminal == TerminalMode::kStdoutAndStderr) {
      out_write = terminal;
      close_fd(out_read);
    }
  }
  // Closing the reading end before the fork means no reader ever exists, so
  // the program's first write to standard output fails.
  const bool closed_from_start =
      options.stdout_mode == StdoutMode::kCloseAfter && options.close_stdout_after == 0;
  if (closed_from_start || options.stdout_mode == StdoutMode::kDevFull ||
      options.stdout_mode == StdoutMode::kClosed) {
    close_fd(out_read);
  }
  RunOptions child_options = options;
  if (options.terminal == TerminalMode::kStdoutAndStderr) {
    child_options.stdout_mode = StdoutMode::kCapture;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(child_options, out_write, err_write, status_pipe[1], program.c_str(),
               argv.data(), envp.data());
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(status_pipe[1]);
  close_fd(terminal);
  if (pid < 0) {
    result.launch_error = std::string("fork: ") + std::strerror(errno);
    close_fd(out_read);
    close_fd(err_read);
    close_fd(status_read);
    return result;
  }

  int exec_errno = 0;
  if (::read(status_read, &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    result.launch_error = "cannot run " + program + ": " + std::strerror(exec_errno);
  }
  close_fd(status_read);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int wait_status = 0;
  bool reaped = false;
  Staller staller(options, pid);
  while (!reaped) {
    staller.tick();
    pollfd fds[2];
    nfds_t count = 0;
    if (out_read >= 0) fds[count++] = {out_read, POLLIN, 0};
    if (err_read >= 0) fds[count++] = {err_read, POLLIN, 0};
    const int wait_ms = staller.active() ? 1 : 50;
    if (count > 0) ::poll(fds, count, wait_ms);
    else ::usleep(wait_ms * 1000);
    for (nfds_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      int& fd = fds[i].fd == out_read ? out_read : err_read;
      std::string& into = fds[i].fd == out_read ? result.out : result.err;
      size_t room = sizeof buffer;
      if (&fd == &out_read && options.stdout_mode == StdoutMode::kCloseAfter) {
        room = std::min(room, options.close_stdout_after - result.out.size());
      }
      const ssize_t n = ::read(fd, buffer, room);
      if (n > 0) into.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) close_fd(fd);
      if (&fd == &out_read && fd >= 0 && options.stdout_mode == StdoutMode::kCloseAfter &&
          result.out.size() >= options.close_stdout_after) {
        close_fd(out_read);
      }
    }
    rusage usage{};
    const pid_t done = ::wait4(pid, &wait_status, WNOHANG, &usage);
    if (done == pid) result.peak_rss_kib = usage.ru_maxrss;
    if (done == pid) {
      reaped = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      staller.resume();
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      result.timed_out = true;
      reaped = true;
    }
  }
  // The program has ended, so everything it wrote is in the pipes. Helper
  // processes it started (a Wine server, say) may still hold the writing
  // ends, so take what is there without waiting for end of file.
  for (int* fd : {&out_read, &err_read}) {
    if (*fd < 0) continue;
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
    drain(*fd, fd == &out_read ? result.out : result.err);
    close_fd(*fd);
  }
  if (WIFEXITED(wait_status)) result.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.term_signal = WTERMSIG(wait_status);
  return result;
}

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  os << "exit " << result.exit_code;
  if (result.term_signal) os << ", signal " << result.term_signal;
  if (result.timed_out) os << ", timed out";
  if (!result.launch_error.empty()) os << ", " << result.launch_error;
  return os << "\n--- stdout ---\n" << result.out << "\n--- stderr ---\n" << result.err;
}

}  // namespace qm::e2e
