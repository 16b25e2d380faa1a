/*
 * Checks a typed drive root character by character and builds the reported-path prefix and the raw
 * volume path from its letter.
 */
#include "ntfs/drive_root.h"

#include "base/ascii.h"

namespace qm {

Result<DriveRoot> resolve_root(std::string_view root) {
  // The length test comes first, so both characters exist when read.
  bool ok = root.size() >= 2 && is_ascii_letter(root[0]) && root[1] == ':';
  for (size_t i = 2; ok && i < root.size(); ++i) ok = is_separator(root[i]);
  if (!ok) {
    return fail(ErrorKind::InvalidInput,
                "fast MFT backend only supports drive roots, got " + std::string(root));
  }
  DriveRoot drive;
  drive.letter = ascii_upper(root[0]);
  drive.root_prefix = std::string{drive.letter} + ":\\";
  drive.volume_path = std::string("\\\\.\\") + drive.letter + ":";
  return drive;
}

}  // namespace qm
