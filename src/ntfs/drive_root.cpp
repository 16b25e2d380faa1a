#include "ntfs/drive_root.h"

namespace qm {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

Result<DriveRoot> resolve_root(std::string_view root) {
  bool ok = root.size() >= 2 && is_ascii_letter(root[0]) && root[1] == ':';
  for (size_t i = 2; ok && i < root.size(); ++i) ok = is_separator(root[i]);
  if (!ok) {
    return fail(ErrorKind::InvalidInput,
                "fast MFT backend only supports drive roots, got " + std::string(root));
  }
  DriveRoot drive;
  drive.letter = static_cast<char>(root[0] & ~0x20);
  drive.root_prefix = std::string{drive.letter} + ":\\";
  drive.volume_path = std::string("\\\\.\\") + drive.letter + ":";
  return drive;
}

}  // namespace qm
