#include "e2e/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const RunOptions& options, int out_write, int err_write,
                             int status_write, const char* program, char* const argv[],
                             char* const envp[]) {
  ::signal(SIGPIPE, SIG_DFL);
  if (options.address_space_limit != 0) {
    const rlimit limit{options.address_space_limit, options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  }
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) ::_exit(127);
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
  // Closing the reading end before the fork means no reader ever exists, so
  // the program's first write to standard output fails.
  const bool closed_from_start =
      options.stdout_mode == StdoutMode::kCloseAfter && options.close_stdout_after == 0;
  if (closed_from_start || options.stdout_mode == StdoutMode::kDevFull ||
      options.stdout_mode == StdoutMode::kClosed) {
    close_fd(out_read);
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(options, out_pipe[1], err_pipe[1], status_pipe[1], program.c_str(), argv.data(),
               envp.data());
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(status_pipe[1]);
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
  while (!reaped) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_read >= 0) fds[count++] = {out_read, POLLIN, 0};
    if (err_read >= 0) fds[count++] = {err_read, POLLIN, 0};
    if (count > 0) ::poll(fds, count, 50);
    else ::usleep(10000);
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
