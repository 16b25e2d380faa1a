// VHD: the virtual disks whose 512-byte big-endian footer ends the file
// (fixed, dynamic and differencing), read-only.
//
// The footer's checksum is the one's complement of the byte sum of the other
// 508 bytes; a dynamic or differencing disk starts with a copy of the
// footer, which is used when the last one is damaged. A fixed disk is its
// data followed by the footer: the virtual disk is the footer's current size
// and never includes the footer. A dynamic disk maps blocks through the block
// allocation table (big-endian sector numbers, 0xFFFFFFFF for a block never
// written, which reads as zeros); a block's sectors lie after its sector
// bitmap. A differencing disk reads a block absent from its table, and every
// sector whose bitmap bit is clear, from its parent, found by the dynamic
// header's locators (the relative path first, then the absolute ones, then
// the parent's name beside the child) and accepted only when its unique id is
// the one the child records.
//
// The decoders take the bytes alone and return the message without the
// image's path; the opener adds it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

inline constexpr uint64_t kVhdFooterSize = 512;
inline constexpr uint64_t kVhdDynamicHeaderSize = 1024;

enum class VhdType : uint32_t { kFixed = 2, kDynamic = 3, kDifferencing = 4 };

struct VhdFooter {
  VhdType type = VhdType::kFixed;
  uint64_t data_offset = 0;   // the dynamic header's file offset
  uint64_t current_size = 0;  // the virtual disk's size in bytes
  std::array<uint8_t, 16> unique_id{};
};

struct VhdLocator {
  uint32_t code = 0;  // 'W2ru', 'W2ku', 'MacX', ...
  uint64_t offset = 0;
  uint32_t length = 0;
};

struct VhdDynamicHeader {
  uint64_t table_offset = 0;
  uint32_t max_table_entries = 0;
  uint32_t block_size = 0;
  std::array<uint8_t, 16> parent_id{};
  std::string parent_name;  // UTF-8
  std::vector<VhdLocator> locators;
};

inline constexpr uint32_t kVhdLocatorRelative = 0x57327275;  // "W2ru"
inline constexpr uint32_t kVhdLocatorAbsolute = 0x57326B75;  // "W2ku"
inline constexpr uint32_t kVhdLocatorMacUrl = 0x4D616358;    // "MacX"
// The deprecated locators of old Virtual PC images: the same paths in ASCII.
inline constexpr uint32_t kVhdLocatorRelativeAscii = 0x57693272;  // "Wi2r"
inline constexpr uint32_t kVhdLocatorAbsoluteAscii = 0x5769326B;  // "Wi2k"

Result<VhdFooter> decode_vhd_footer(Bytes footer);
Result<VhdDynamicHeader> decode_vhd_dynamic_header(Bytes header);
// The path a locator's data names: UTF-16LE for W2ru and W2ku, ASCII for
// Wi2r and Wi2k, a "file://" URL for MacX; empty for other codes.
std::string vhd_locator_path(uint32_t code, Bytes data);

// The virtual disk of the VHD `file`, opened from `path`.
Result<std::unique_ptr<Device>> open_vhd(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain);

}  // namespace qm
