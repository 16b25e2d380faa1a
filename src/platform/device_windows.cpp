// The Windows device: a raw volume (\\.\C:) or any file opened read-only with
// full sharing as a plain synchronous handle. Reads go straight to NtReadFile
// at the handle's file pointer, so a failure keeps its NT status until it is
// translated to a Win32 error code. The size of a file comes from
// GetFileSizeEx; that of a volume or a whole disk (\\.\PhysicalDriveN),
// which has no file size, from IOCTL_DISK_GET_LENGTH_INFO.
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <string>

#include "base/utf.h"
#include "platform/device.h"
#include "platform/os_error.h"

extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                     PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID buffer,
                                     ULONG length, PLARGE_INTEGER byte_offset, PULONG key);

namespace qm {

namespace {

constexpr NTSTATUS kStatusPending = static_cast<NTSTATUS>(0x00000103);
constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011);

class WindowsDevice : public Device {
 public:
  explicit WindowsDevice(HANDLE handle) : handle_(handle) {}
  ~WindowsDevice() override { CloseHandle(handle_); }
  WindowsDevice(const WindowsDevice&) = delete;
  WindowsDevice& operator=(const WindowsDevice&) = delete;

  Status seek(uint64_t offset) override {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) {
      return std::unexpected(os_error(GetLastError()));
    }
    return {};
  }

  Result<size_t> read(std::span<uint8_t> out) override {
    const ULONG length = static_cast<ULONG>(std::min<size_t>(out.size(), 0x7FFFF000));
    IO_STATUS_BLOCK io_status{};
    NTSTATUS status =
        NtReadFile(handle_, nullptr, nullptr, nullptr, &io_status, out.data(), length, nullptr,
                   nullptr);
    if (status == kStatusPending) {
      WaitForSingleObject(handle_, INFINITE);
      status = io_status.Status;
    }
    if (status == kStatusEndOfFile) return size_t{0};
    if (!NT_SUCCESS(status)) return std::unexpected(os_error(RtlNtStatusToDosError(status)));
    return static_cast<size_t>(io_status.Information);
  }

  Result<uint64_t> size() override {
    LARGE_INTEGER file_size;
    if (GetFileSizeEx(handle_, &file_size) && file_size.QuadPart > 0) {
      return static_cast<uint64_t>(file_size.QuadPart);
    }
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (!DeviceIoControl(handle_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                         &returned, nullptr)) {
      return std::unexpected(os_error(GetLastError()));
    }
    return static_cast<uint64_t>(length.Length.QuadPart);
  }

 private:
  HANDLE handle_;
};

}  // namespace

Result<std::unique_ptr<Device>> open_device(const std::string& path) {
  std::u16string wide = utf8_to_utf16(path);
  std::wstring wide_path(wide.begin(), wide.end());
  HANDLE handle = CreateFileW(wide_path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(os_error(GetLastError()));
  return std::unique_ptr<Device>(new WindowsDevice(handle));
}

bool platform_has_drive_letters() { return true; }

}  // namespace qm
