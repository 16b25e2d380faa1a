// OS errors on Windows: a Win32 error code with the system's description.
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/utf.h"
#include "platform/os_error.h"

namespace qm {

// Asks FormatMessageW for the text as UTF-16, converts the units it returns to UTF-8, and cuts the
// line break that system messages end with.
Error os_error(int64_t code) {
  wchar_t buffer[1024];
  const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, buffer,
                                     sizeof buffer / sizeof buffer[0], nullptr);
  std::string text;
  append_utf16le_as_utf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer), units * sizeof(wchar_t)),
      units, text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  // FormatMessageW returns 0 units for a code it has no message for, or for a text longer than the
  // buffer, so the conversion yields nothing and this stands in.
  if (text.empty()) text = "unknown error";
  return Error{ErrorKind::Os, std::move(text), code};
}

}  // namespace qm
