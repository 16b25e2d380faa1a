// Output files on Windows: CreateFileW with CREATE_NEW, WriteFile,
// FlushFileBuffers, MoveFileExW replacing the old file.
#include <windows.h>

#include "base/utf.h"
#include "platform/os_error.h"
#include "platform/output_file.h"

namespace qm {
namespace {

// Gathers text and passes it to WriteFile through flush, which runs once 1 MiB is buffered and
// again at commit. An invalid handle marks an output whose commit has reached the close; later
// calls to write or commit get ERROR_INVALID_HANDLE. Only a successful move sets the flag that
// keeps the destructor from deleting the temporary file.
constexpr size_t kBufferBytes = size_t{1} << 20;

// wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
std::wstring wide_path(const std::string& path) {
  std::u16string wide = utf8_to_utf16(path);
  return std::wstring(wide.begin(), wide.end());
}

class WindowsOutputFile : public OutputFile {
 public:
  WindowsOutputFile(HANDLE handle, std::wstring path, std::wstring temporary)
      : handle_(handle), path_(std::move(path)), temporary_(std::move(temporary)) {}
  ~WindowsOutputFile() override {
    // Closed before the deletion: the handle was opened without sharing, and DeleteFileW would
    // fail while it is open.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!committed_) DeleteFileW(temporary_.c_str());
  }

  Status write(std::string_view text) override {
    if (handle_ == INVALID_HANDLE_VALUE) return std::unexpected(os_error(ERROR_INVALID_HANDLE));
    buffer_.append(text);
    if (buffer_.size() >= kBufferBytes) return flush();
    return {};
  }

  Status commit() override {
    if (handle_ == INVALID_HANDLE_VALUE) return std::unexpected(os_error(ERROR_INVALID_HANDLE));
    if (Status flushed = flush(); !flushed) return flushed;
    if (!FlushFileBuffers(handle_)) return std::unexpected(os_error(GetLastError()));
    HANDLE handle = handle_;
    // Reset first, so that a failed CloseHandle is not repeated by the destructor.
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return std::unexpected(os_error(GetLastError()));
    if (!MoveFileExW(temporary_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::unexpected(os_error(GetLastError()));
    }
    committed_ = true;
    return {};
  }

 private:
  Status flush() {
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
      // WriteFile takes a 32-bit length, so a large buffer goes out in pieces: 2.5 MiB as 1, 1 and
      // 0.5 MiB.
      const DWORD piece = left > kBufferBytes ? static_cast<DWORD>(kBufferBytes)
                                              : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(handle_, data, piece, &written, nullptr)) {
        return std::unexpected(os_error(GetLastError()));
      }
      // A success that wrote nothing would leave the count unchanged and the loop endless.
      if (written == 0) return std::unexpected(os_error(ERROR_WRITE_FAULT));
      data += written;
      left -= written;
    }
    buffer_.clear();
    return {};
  }

  HANDLE handle_;
  std::wstring path_;
  std::wstring temporary_;
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  const std::wstring target = wide_path(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out first; a
  // path that does not exist yet passes on to the creation.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(os_error(ERROR_ACCESS_DENIED));
  }
  const std::wstring temporary =
      wide_path(path + ".partial-" + std::to_string(GetCurrentProcessId()));
  // CREATE_NEW fails if the name is taken, and a share mode of 0 keeps others from opening the
  // file while it is written.
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(os_error(GetLastError()));
  return std::unique_ptr<OutputFile>(new WindowsOutputFile(handle, target, temporary));
}

}  // namespace qm
