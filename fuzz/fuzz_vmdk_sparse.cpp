// VMDK sparse extents: the header (vmdk_sparse_header.h; and a
// streamOptimized footer) and, through the two-level map (two_level_device.h),
// the grain directory, grain tables, compressed grains and the embedded
// descriptor of any input opened as a sparse VMDK file (a parent it names is
// the same bytes again), and reads of the disk that are whole or errors.
#include <cstddef>
#include <cstdint>

#include "disk/vmdk_reader.h"
#include "disk/vmdk_sparse.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (size >= 512) {
    auto header = qm::decode_vmdk_sparse_header(bytes.first(512), size, "f");
    if (header && !header->gd_at_end && header->gd_entries() * 4 > qm::kVmdkMaxGrainDirectory) {
      __builtin_trap();
    }
  }
  qm::ImageChain chain = qm::fuzz::chain_over(bytes, "f");
  auto disk = qm::open_vmdk_sparse(std::make_unique<qm::fuzz::BytesDevice>(bytes), "f", chain);
  if (disk) qm::fuzz::read_some(**disk);
  return 0;
}
