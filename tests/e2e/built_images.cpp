/*
 * Finds built test images and makes patched copies of them, reporting failure through an error
 * string beside an empty path. For a patch placed relative to $MFT record 0, the boot sector gives
 * the record's position and size, and a walk over its attributes gives the start of $DATA. That
 * turns the patch's offset into a byte position in the volume. A copy is made first, then patched
 * in order, and resized last, so patches address the image at its full length.
 */
#include "e2e/built_images.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/programs.h"

namespace qm::e2e {

namespace fs = std::filesystem;

namespace {

// Goes from the highest byte down, so the bytes 00 02 give 0x0200 = 512. The caller must make sure
// that `at + width` lies within `bytes`.
uint64_t little_endian(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

// Where record 0 and its $DATA attribute lie in an undamaged volume.
struct Record0 {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t sector_size = 0;
  uint64_t data_attribute = 0;  // offset within the record
};

std::optional<Record0> locate_record0(const fs::path& image, std::string& error) {
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> boot(512);
  if (!in.read(reinterpret_cast<char*>(boot.data()), 512)) {
    error = "cannot read the boot sector of " + image.string();
    return std::nullopt;
  }
  Record0 r;
  r.sector_size = little_endian(boot, 0x0B, 2);
  const uint64_t cluster = r.sector_size * boot[0x0D];
  const auto per_record = static_cast<int8_t>(boot[0x40]);
  // A positive value counts clusters; a negative one is a power of two in bytes, so 0xF6, which is
  // -10, means 1024.
  r.size = per_record > 0 ? per_record * cluster : uint64_t{1} << -per_record;
  r.offset = little_endian(boot, 0x30, 8) * cluster;
  std::vector<uint8_t> record(r.size);
  in.seekg(static_cast<std::streamoff>(r.offset));
  // The minimum of 64 bytes keeps the read of the first attribute's offset at 0x14 inside the
  // record.
  if (r.size < 64 || !in.read(reinterpret_cast<char*>(record.data()),
                              static_cast<std::streamsize>(r.size))) {
    error = "cannot read $MFT record 0 of " + image.string();
    return std::nullopt;
  }
  for (uint64_t at = little_endian(record, 0x14, 2); at + 8 <= r.size;) {
    const uint64_t type = little_endian(record, at, 4);
    const uint64_t length = little_endian(record, at + 4, 4);
    // A length of zero would keep the walk at the same attribute for ever.
    if (type == 0xFFFFFFFF || length < 16) break;
    if (type == 0x80) {
      r.data_attribute = at;
      return r;
    }
    at += length;
  }
  error = "no $DATA attribute in $MFT record 0 of " + image.string();
  return std::nullopt;
}

}  // namespace

BuiltImage built_image(const std::string& file) {
  const fs::path path = fs::path(QM_E2E_IMAGE_DIR) / file;
  if (!fs::exists(path)) {
    return {"", "test image " + path.string() +
                    " is missing: the build makes it (target test_images, which needs "
                    "libntfs-3g and mkntfs; e2e_fat.img needs mkfs.fat)"};
  }
  return {path.string(), ""};
}

DamagedImage damaged_copy(const std::string& source, const std::string& name,
                          const std::vector<Patch>& patches, std::optional<uint64_t> length,
                          bool may_touch_sector_ends) {
  const fs::path target = fs::path(scratch_dir()) / name;
  std::error_code failure;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, failure);
  if (failure) return {"", "cannot copy " + source + ": " + failure.message()};

  std::optional<Record0> record0;
  for (const Patch& patch : patches) {
    uint64_t at = patch.offset;
    if (patch.base != PatchBase::kVolume) {
      std::string error;
      // Looked up once, at the first patch that needs it, and in the source, so that earlier
      // patches to the copy cannot mislead the search.
      if (!record0) record0 = locate_record0(source, error);
      if (!record0) return {"", error};
      uint64_t in_record = patch.offset;
      if (patch.base == PatchBase::kRecord0Data) in_record += record0->data_attribute;
      for (uint64_t i = in_record; i < in_record + patch.bytes.size(); ++i) {
        // With 512-byte sectors this refuses bytes 510, 511, 1022, 1023 and so on of the record,
        // where NTFS keeps the update sequence number.
        if (!may_touch_sector_ends && i % record0->sector_size >= record0->sector_size - 2) {
          std::ostringstream why;
          why << "patch at byte " << i << " of record 0 would break its update sequence";
          return {"", why.str()};
        }
      }
      at = record0->offset + in_record;
    }
    // Opening for reading as well as writing keeps the existing contents; opening for output alone
    // would empty the copy.
    std::fstream out(target, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(patch.bytes.data()),
              static_cast<std::streamsize>(patch.bytes.size()));
    if (!out) return {"", "cannot patch " + target.string()};
  }
  if (length) {
    fs::resize_file(target, *length, failure);
    if (failure) return {"", "cannot resize " + target.string() + ": " + failure.message()};
  }
  return {target.string(), ""};
}

}  // namespace qm::e2e
