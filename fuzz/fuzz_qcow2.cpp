// qcow2: the header, the L1 and L2 tables and compressed clusters of any
// input opened as a qcow2 image (its backing file, if it names one, is the
// same bytes again, so chains loop), and reads of the disk that are whole
// or errors, inside the input, through the two-level map qcow2 and VMDK
// share (two_level_device.h).
#include <cstddef>
#include <cstdint>

#include "disk/qcow2_format.h"
#include "disk/qcow2_reader.h"
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto header = qm::decode_qcow2_header(bytes.first(std::min<size_t>(size, 512)), size, "f");
  if (header &&
      (header->l1_entries * 8ull > qm::kQcow2MaxL1Bytes || header->cluster_size > (2u << 20))) {
    __builtin_trap();
  }
  qm::ImageChain chain = qm::fuzz::chain_over(bytes, "f");
  auto disk = qm::open_qcow2(std::make_unique<qm::fuzz::BytesDevice>(bytes), "f", chain);
  if (disk) qm::fuzz::read_some(**disk);
  return 0;
}
