/*
 * Decodes the metadata region in two steps: a walk over the table that picks out the known items,
 * then checks on their values, so that later code can divide by the block size and rely on its
 * range. The parent locator is only remembered during the walk and decoded after it, because the
 * flag that says whether there is a parent sits in another item, which may come later in the
 * table.
 */
#include "disk/vhdx_metadata.h"

#include "base/utf.h"

namespace qm {

namespace {

// GUIDs as stored: the first three fields little-endian.
constexpr Guid kFileParameters = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                  0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
constexpr Guid kVirtualDiskSize = {0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48,
                                   0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8};
constexpr Guid kVirtualDiskId = {0xAB, 0x12, 0xCA, 0xBE, 0xE6, 0xB2, 0x23, 0x45,
                                 0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46};
constexpr Guid kLogicalSectorSize = {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                     0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
constexpr Guid kPhysicalSectorSize = {0xC7, 0x48, 0xA3, 0xCD, 0x5D, 0x44, 0x71, 0x44,
                                      0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56};
constexpr Guid kParentLocator = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                 0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};


constexpr uint64_t kMaxVirtualSize = 64ull << 40;  // 64 TiB, the format's limit

std::string utf16le_text(Bytes bytes) {
  std::string out;
  // The length is given in 16-bit units, so an odd last byte is left out.
  append_utf16le_as_utf8(bytes, bytes.size() / 2, out);
  return out;
}

}  // namespace

Result<VhdxMetadata> decode_vhdx_metadata(Bytes region) {
  if (region.size() < kVhdxMetadataTableSize || !vhdx_has_text(region, 0, "metadata")) {
    return fail(ErrorKind::InvalidData, "no VHDX metadata table");
  }
  const uint32_t count = u16_at(region, 10);
  // The 32-byte table header and 2047 entries of 32 bytes fill 64 KiB exactly, so no entry reaches
  // past the size checked above.
  if (count > 2047) return fail(ErrorKind::InvalidData, "VHDX metadata table has too many entries");
  VhdxMetadata metadata;
  bool parameters = false, size = false, sector = false;
  Bytes locator;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 32 + uint64_t{i} * 32;
    const Guid guid = vhdx_guid_at(region, at);
    const uint64_t offset = u32_at(region, at + 16);
    const uint64_t length = u32_at(region, at + 20);
    const bool required = u32_at(region, at + 24) & 4;
    // An empty item counts as absent; when it is one of the three needed items, the check after
    // the loop refuses the image.
    if (length == 0) continue;
    // Item offsets count from the start of the region and the data lies behind the table, so an
    // offset below 64 KiB is as wrong as one past the end.
    if (offset < kVhdxMetadataTableSize || !fits(region.size(), offset, length)) {
      return fail(ErrorKind::InvalidData, "VHDX metadata item lies outside its region");
    }
    const Bytes item = region.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    // The length tests keep each field inside its item; a shorter item does not match, and its
    // flag stays false.
    if (guid == kFileParameters && length >= 8) {
      metadata.block_size = u32_at(item, 0);
      metadata.has_parent = u32_at(item, 4) & 2;
      parameters = true;
    } else if (guid == kVirtualDiskSize && length >= 8) {
      metadata.virtual_size = u64_at(item, 0);
      size = true;
    } else if (guid == kLogicalSectorSize && length >= 4) {
      metadata.logical_sector_size = u32_at(item, 0);
      sector = true;
    } else if (guid == kParentLocator) {
      locator = item;
    } else if (guid == kVirtualDiskId || guid == kPhysicalSectorSize) {
      // Not needed to read the disk.
    } else if (required) {
      return fail(ErrorKind::InvalidData, "VHDX metadata item " + vhdx_guid_text(guid) +
                                              " is required and not known");
    }
  }
  if (!parameters || !size || !sector) {
    return fail(ErrorKind::InvalidData, "VHDX metadata lacks a required item");
  }
  const uint32_t bs = metadata.block_size;
  // A power of two has a single bit set, so bs & (bs - 1) is zero for it. Even the largest block,
  // 256 MiB, gives a chunk ratio of 2^32 / 2^28 = 16 with 512-byte sectors, so the ratio is never
  // zero.
  if (bs < kVhdxMib || bs > 256 * kVhdxMib || (bs & (bs - 1))) {
    return fail(ErrorKind::InvalidData, "VHDX block size " + std::to_string(bs) + " is not valid");
  }
  if (metadata.logical_sector_size != 512 && metadata.logical_sector_size != 4096) {
    return fail(ErrorKind::InvalidData, "VHDX logical sector size " +
                                            std::to_string(metadata.logical_sector_size) +
                                            " is not valid");
  }
  if (metadata.virtual_size == 0 || metadata.virtual_size > kMaxVirtualSize ||
      metadata.virtual_size % metadata.logical_sector_size) {
    return fail(ErrorKind::InvalidData, "VHDX virtual size " +
                                            std::to_string(metadata.virtual_size) + " is not valid");
  }
  if (metadata.has_parent) {
    // The locator's head is 20 bytes long and ends with the pair count; the pairs' 12-byte entries
    // follow it, each with two offsets and two lengths.
    if (locator.size() < 20) return fail(ErrorKind::InvalidData, "VHDX parent locator is missing");
    const uint32_t pairs = u16_at(locator, 18);
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint64_t at = 20 + uint64_t{i} * 12;
      if (!fits(locator.size(), at, 12)) {
        return fail(ErrorKind::InvalidData, "VHDX parent locator is damaged");
      }
      const uint64_t key_at = u32_at(locator, at), value_at = u32_at(locator, at + 4);
      const uint64_t key_length = u16_at(locator, at + 8), value_length = u16_at(locator, at + 10);
      // These offsets count from the start of the locator, not of the region. Both ranges must be
      // checked here because subspan does not check them.
      if (!fits(locator.size(), key_at, key_length) ||
          !fits(locator.size(), value_at, value_length)) {
        return fail(ErrorKind::InvalidData, "VHDX parent locator is damaged");
      }
      // A key given twice keeps its last value.
      metadata.parent_locator[utf16le_text(locator.subspan(key_at, key_length))] =
          utf16le_text(locator.subspan(value_at, value_length));
    }
  }
  return metadata;
}

}  // namespace qm
