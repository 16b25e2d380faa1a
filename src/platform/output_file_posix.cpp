// Output files on POSIX: open with O_EXCL, write, fsync, rename.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/buffered_output_file.h"
#include "platform/os_error.h"

namespace qm {
namespace {

class PosixOutputFile : public BufferedOutputFile {
 public:
  PosixOutputFile(int fd, std::string path, std::string temporary)
      : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
    // When the rename fails after a good close, committed() is still false, so the temporary file
    // goes although fd_ is already -1.
    if (!committed()) ::unlink(temporary_.c_str());
  }

 private:
  bool is_open() const override { return fd_ >= 0; }
  Error closed_error() const override { return os_error(EBADF); }

  Status write_out(const char* data, size_t left) override {
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      // write may take fewer bytes than asked: 10 of 25 leaves 15 to send from data + 10.
      data += written;
      left -= static_cast<size_t>(written);
    }
    return {};
  }

  Status sync_and_close() override {
    if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
    // fd_ is given up before the close, even one that fails, so the destructor cannot close a
    // number that may by then belong to another file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  Status replace_target() override {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  int fd_;
  std::string path_;
  std::string temporary_;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  struct stat status {};
  // rename cannot put a file over a folder, so this fails now rather than at commit.
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return std::unexpected(os_error(EISDIR));
  }
  const std::string temporary = path + ".partial-" + std::to_string(::getpid());
  // With O_EXCL a name already taken fails with EEXIST, and as no object exists yet, that file is
  // neither truncated nor unlinked.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  return std::unique_ptr<OutputFile>(new PosixOutputFile(fd, path, temporary));
}

}  // namespace qm
