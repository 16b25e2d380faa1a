// Output files on Windows: CreateFileW with CREATE_NEW, WriteFile,
// FlushFileBuffers, MoveFileExW replacing the old file.
#include <windows.h>

#include "base/utf.h"
#include "platform/buffered_output_file.h"
#include "platform/os_error.h"

namespace qm {
namespace {

// Each UTF-16 unit becomes one wchar_t, which is 16 bits wide on Windows, so surrogate pairs pass
// through unchanged.
std::wstring wide_path(const std::string& path) {
  std::u16string wide = utf8_to_utf16(path);
  return std::wstring(wide.begin(), wide.end());
}

// Writes into a temporary file and holds its handle until sync_and_close; the target path is
// touched only by replace_target.
class WindowsOutputFile : public BufferedOutputFile {
 public:
  WindowsOutputFile(HANDLE handle, std::wstring path, std::wstring temporary)
      : handle_(handle), path_(std::move(path)), temporary_(std::move(temporary)) {}
  ~WindowsOutputFile() override {
    // Closed before the delete: the file is opened with share mode 0, so DeleteFileW would fail
    // while the handle is open.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!committed()) DeleteFileW(temporary_.c_str());
  }

 private:
  bool is_open() const override { return handle_ != INVALID_HANDLE_VALUE; }
  Error closed_error() const override { return os_error(ERROR_INVALID_HANDLE); }

  Status write_out(const char* data, size_t left) override {
    while (left > 0) {
      // WriteFile takes a 32-bit count, so the length is capped before the cast. A short write
      // only moves `data` on by `written`, and the loop sends the rest.
      const DWORD piece = left > kBufferBytes ? static_cast<DWORD>(kBufferBytes)
                                              : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(handle_, data, piece, &written, nullptr)) {
        return std::unexpected(os_error(GetLastError()));
      }
      // Success with nothing written would repeat this loop forever, so it counts as a write
      // fault.
      if (written == 0) return std::unexpected(os_error(ERROR_WRITE_FAULT));
      data += written;
      left -= written;
    }
    return {};
  }

  Status sync_and_close() override {
    // After a failed flush the handle stays in handle_ for the destructor to close.
    if (!FlushFileBuffers(handle_)) return std::unexpected(os_error(GetLastError()));
    HANDLE handle = handle_;
    // Cleared before CloseHandle, so that the destructor does not close the same handle again if
    // the close fails.
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return std::unexpected(os_error(GetLastError()));
    return {};
  }

  // Runs after sync_and_close, since the unshared open handle would block the rename.
  Status replace_target() override {
    if (!MoveFileExW(temporary_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::unexpected(os_error(GetLastError()));
    }
    return {};
  }

  HANDLE handle_;
  std::wstring path_;
  std::wstring temporary_;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  const std::wstring target = wide_path(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // A failed lookup returns INVALID_FILE_ATTRIBUTES, which has every bit set, so it is ruled out
  // before the directory bit is tested.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(os_error(ERROR_ACCESS_DENIED));
  }
  // Lies beside the target, so the final move stays in one directory; in process 42, "a.json" is
  // written as "a.json.partial-42".
  const std::wstring temporary =
      wide_path(path + ".partial-" + std::to_string(GetCurrentProcessId()));
  // CREATE_NEW fails if the name is taken. No object exists then, so no destructor deletes the
  // file already there.
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(os_error(GetLastError()));
  return std::unique_ptr<OutputFile>(new WindowsOutputFile(handle, target, temporary));
}

}  // namespace qm
