// The VHDX and VHD header and table decoders on any bytes: a VHDX header
// (the first 4 KiB), a region table (the next 64 KiB) and a metadata region
// (the rest), the header's and the region table's CRC-32C set right first so
// that mutations reach their fields; and the same bytes as a VHD footer and
// dynamic header (checksums set right too) and a VDI header: the layouts of
// vhdx_headers.h, vhdx_metadata.h and vhd_format.h.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "disk/vdi.h"
#include "disk/vhd.h"
#include "disk/vhdx.h"

namespace {

void set_crc32c(std::vector<uint8_t>& bytes) {
  std::memset(bytes.data() + 4, 0, 4);
  const uint32_t crc = qm::crc32c(bytes);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(crc >> (8 * i));
}

void set_vhd_checksum(std::vector<uint8_t>& bytes, size_t field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i < field || i >= field + 4) sum += bytes[i];
  }
  sum = ~sum;
  for (int i = 0; i < 4; ++i) bytes[field + i] = uint8_t(sum >> (24 - 8 * i));
}

std::vector<uint8_t> piece(const uint8_t* data, size_t size, size_t at, size_t length) {
  std::vector<uint8_t> out(length);
  if (at < size) std::memcpy(out.data(), data + at, std::min(length, size - at));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto header = piece(data, size, 0, qm::kVhdxHeaderSize);
  set_crc32c(header);
  (void)qm::decode_vhdx_header(header);
  auto regions = piece(data, size, qm::kVhdxHeaderSize, qm::kVhdxRegionTableSize);
  set_crc32c(regions);
  (void)qm::decode_vhdx_region_table(regions);
  const size_t rest = qm::kVhdxHeaderSize + qm::kVhdxRegionTableSize;
  if (size > rest) {
    std::vector<uint8_t> metadata(data + rest, data + size);
    (void)qm::decode_vhdx_metadata(metadata);
  }

  auto footer = piece(data, size, 0, qm::kVhdFooterSize);
  set_vhd_checksum(footer, 64);
  (void)qm::decode_vhd_footer(footer);
  auto dynamic = piece(data, size, 0, qm::kVhdDynamicHeaderSize);
  set_vhd_checksum(dynamic, 36);
  auto decoded = qm::decode_vhd_dynamic_header(dynamic);
  if (decoded) {
    for (const auto& locator : decoded->locators) {
      (void)qm::vhd_locator_path(locator.code, qm::Bytes(data, size));
    }
  }
  (void)qm::decode_vdi_header(qm::Bytes(data, size));
  return 0;
}
