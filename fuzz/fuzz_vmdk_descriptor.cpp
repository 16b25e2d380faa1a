// The VMDK text descriptor: any text parses to extents whose sizes and
// names keep the parser's bounds, or to an error; opened as a descriptor
// file (every extent and parent it names is the same bytes again), the disk
// reads whole or fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disk/vmdk_descriptor.h"
#include "disk/vmdk_reader.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = qm::parse_vmdk_descriptor(text, "f");
  if (d) {
    if (d->extents.size() > qm::kVmdkMaxExtents) __builtin_trap();
    for (const qm::VmdkExtentLine& e : d->extents) {
      if (e.sectors > (1ull << 54) || e.first_sector > (1ull << 54)) __builtin_trap();
      if (e.kind != qm::VmdkExtentKind::kZero && e.file.empty()) __builtin_trap();
    }
  }
  std::span<const uint8_t> bytes(data, size);
  qm::ImageChain chain = qm::fuzz::chain_over(bytes, "f");
  auto disk = qm::open_vmdk_descriptor(std::make_unique<qm::fuzz::BytesDevice>(bytes), "f", chain);
  if (disk) qm::fuzz::read_some(**disk);
  return 0;
}
