// A test helper for the Windows program: starts PROGRAM (the first argument)
// with the command line  "PROGRAM" C: <U+D800>  -- a lone high surrogate that
// no shell or Wine command line from Linux can pass -- waits for it, and
// exits with its exit status. The child inherits the standard handles.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 120;
  std::wstring command_line = L"\"";
  command_line += argv[1];
  command_line += L"\" C: ";
  command_line += static_cast<wchar_t>(0xD800);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 121;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 122;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
