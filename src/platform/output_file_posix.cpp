// Output files on POSIX: open with O_EXCL, write, fsync, rename.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/output_file.h"

namespace qm {
namespace {

// Collects text in memory and drains it through flush, either when a write brings the buffer to 1
// MiB or at commit. The descriptor doubles as the state: commit sets it to -1 just before closing,
// and from then on write and commit return EBADF. The destructor unlinks the temporary file unless
// the rename succeeded.
constexpr size_t kBufferBytes = size_t{1} << 20;

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path, std::string temporary)
      : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
  }

  Status write(std::string_view text) override {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    buffer_.append(text);
    // The text is appended whole before the test: 1,048,000 buffered bytes plus 1,000 make
    // 1,049,000, over 1,048,576, and all of them go out.
    if (buffer_.size() >= kBufferBytes) return flush();
    return {};
  }

  Status commit() override {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    if (Status flushed = flush(); !flushed) return flushed;
    // Before the rename, so that a crash cannot leave the final name on data that never reached
    // the disk.
    if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
    const int fd = fd_;
    // Cleared before close, so that the destructor does not close the same number again if close
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return std::unexpected(os_error(errno));
    committed_ = true;
    return {};
  }

 private:
  Status flush() {
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
    buffer_.clear();
    return {};
  }

  int fd_;
  std::string path_;
  std::string temporary_;
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return std::unexpected(os_error(EISDIR));
  }
  const std::string temporary = path + ".partial-" + std::to_string(::getpid());
  // O_EXCL refuses a name already in use; no object exists yet then, so that file is not unlinked.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  return std::unique_ptr<OutputFile>(new PosixOutputFile(fd, path, temporary));
}

}  // namespace qm
