// VHD's on-disk structures, big-endian: the 512-byte footer that ends the
// file (and its copy at the start of a dynamic or differencing disk), the
// dynamic header (the block allocation table's place and size, the block
// size, the parent's unique id and name, eight parent locators) and the
// paths the locators hold. Footer and dynamic header each carry a checksum,
// the one's complement of the byte sum of their other bytes; the block size
// is a power of two from 512 bytes to 256 MiB.
//
// The decoders take the bytes alone and return the message without the
// image's path; the opener adds it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"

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

}  // namespace qm
