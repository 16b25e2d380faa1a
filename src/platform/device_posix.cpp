// The POSIX device: a block device or an image file read with pread at a
// recorded offset, so that seek never touches the descriptor. The size of a
// file is its length; that of a block device comes from BLKGETSIZE64.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include "platform/device.h"
#include "platform/os_error.h"

namespace qm {

namespace {

class PosixDevice : public Device {
 public:
  explicit PosixDevice(int fd) : fd_(fd) {}
  ~PosixDevice() override { ::close(fd_); }
  PosixDevice(const PosixDevice&) = delete;
  PosixDevice& operator=(const PosixDevice&) = delete;

  Status seek(uint64_t offset) override {
    offset_ = offset;
    return {};
  }

  Result<size_t> read(std::span<uint8_t> out) override {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset_));
    if (n < 0) {
      if (errno == EINTR) return fail(ErrorKind::Interrupted, "interrupted");
      return std::unexpected(os_error(errno));
    }
    offset_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }

  Result<uint64_t> size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::unexpected(os_error(errno));
    if (S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
#if defined(__linux__)
    if (S_ISBLK(info.st_mode)) {
      uint64_t bytes = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return std::unexpected(os_error(errno));
      return bytes;
    }
#endif
    return std::unexpected(os_error(ENOTBLK));
  }

 private:
  int fd_;
  uint64_t offset_ = 0;
};

}  // namespace

Result<std::unique_ptr<Device>> open_device(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error(errno));
  // The scan reads the volume from front to back in long runs: asking the
  // kernel for sequential access makes its read-ahead run further ahead, so
  // the device fills the page cache while the records already read are
  // decoded. A hint only; a device that does not take it is read the same.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<Device>(new PosixDevice(fd));
}

bool platform_has_drive_letters() { return false; }

}  // namespace qm
