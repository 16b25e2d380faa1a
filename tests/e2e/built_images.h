// The images the build makes for these tests, and damaged copies of them.
//
// Built images live in one directory (build/images): NAME.img from a
// description, windows/NAME.vol from a volume Windows formatted, and the
// FAT image e2e_fat.img. A test asks for one by its file name and fails,
// naming the file, when the build did not make it; nothing is skipped.
//
// A damaged copy is a fresh copy of a built image, written for one test
// under a name of its own in the scratch directory, with bytes overwritten
// at given offsets and optionally cut short. Offsets in the $MFT's record 0
// are found from the copy's own boot sector and attribute list, so a case
// names a field ("the data size of record 0's $DATA") rather than a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::e2e {

struct BuiltImage {
  std::string path;   // empty when the build did not make it
  std::string error;  // why not
};

// `file` is relative to the image directory, e.g. "e2e_selection.img" or
// "windows/ntfs-2m.vol".
BuiltImage built_image(const std::string& file);

// Where a patch goes: an offset from the start of the volume, or from the
// start of $MFT record 0, or from the start of record 0's first attribute of
// type 0x80 ($DATA).
enum class PatchBase { kVolume, kRecord0, kRecord0Data };

struct Patch {
  PatchBase base = PatchBase::kVolume;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct DamagedImage {
  std::string path;
  std::string error;
};

// Copies `source` to scratch_dir()/`name`, applies `patches` in order and,
// when `length` is given, cuts or extends the copy to that many bytes.
// Patches in record 0 must leave the update sequence valid: a patch that
// touches the last two bytes of a sector of the record is refused unless
// `may_touch_sector_ends` is set.
DamagedImage damaged_copy(const std::string& source, const std::string& name,
                          const std::vector<Patch>& patches,
                          std::optional<uint64_t> length = std::nullopt,
                          bool may_touch_sector_ends = false);

}  // namespace qm::e2e
