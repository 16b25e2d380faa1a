// File identities on Windows: the path is opened for no access at all (a
// folder too, with backup semantics), which any sharing allows, and asked
// for its volume serial number and file index.
#include <windows.h>

#include "base/utf.h"
#include "platform/file_identity.h"

namespace qm {

std::optional<FileIdentity> file_identity(const std::string& path) {
  const std::u16string wide = utf8_to_utf16(path);
  const std::wstring name(wide.begin(), wide.end());
  HANDLE handle = CreateFileW(name.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace qm
