// A test helper for the Windows program: reads back the resources of the
// program named by its one argument through the system's own readers
// (GetFileVersionInfoW and VerQueryValueW for the version resource,
// FindResourceW for the manifest) and prints them, UTF-8, one per line:
//
//   fixed FILE PRODUCT FILEOS FILETYPE   the numeric part (versions as a.b.c.d)
//   translation LANG CODEPAGE            hexadecimal, as in the block names
//   string NAME VALUE                    each text of the block 040904b0
//   manifests COUNT                      how many RT_MANIFEST resources
//   manifest                             then the manifest of id 1, verbatim
//
// Exits with 0, or 2 to 6 naming the step that failed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text, int length = -1) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();  // the terminating null
  return out;
}

std::string version(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", high >> 16, high & 0xFFFF, low >> 16,
                low & 0xFFFF);
  return text;
}

void put(const std::string& text) {
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &done,
            nullptr);
}

BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const wchar_t* path = argv[1];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return 3;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return 3;

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return 4;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %lx %lx\n", fixed->dwFileOS, fixed->dwFileType);
  put("fixed " + version(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + " " +
      version(fixed->dwProductVersionMS, fixed->dwProductVersionLS) + numbers);

  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
    const auto* pairs = static_cast<const WORD*>(value);
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
      char pair[64];
      std::snprintf(pair, sizeof pair, "translation %04x %04x\n", pairs[i], pairs[i + 1]);
      put(pair);
    }
  }
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                              L"LegalCopyright", L"OriginalFilename", L"ProductName",
                              L"ProductVersion"}) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
      put("string " + utf8(name) + " " + utf8(static_cast<const wchar_t*>(value)) + "\n");
    }
  }

  HMODULE module =
      LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return 5;
  int manifests = 0;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(24), count_name, reinterpret_cast<LONG_PTR>(&manifests));
  put("manifests " + std::to_string(manifests) + "\n");
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return 6;
  put("manifest\n");
  put(std::string(static_cast<const char*>(bytes), SizeofResource(module, found)));
  FreeLibrary(module);
  return 0;
}
