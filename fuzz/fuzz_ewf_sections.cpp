// Expert Witness section decoding: the first input byte picks the decoder
// (file header, section descriptor, volume, hash, digest), the rest is its
// bytes. Any input gives an error or a value that keeps the decoder's
// promises: a volume's geometry is whole (sector of 512 to 65536 bytes, a
// chunk of at most 64 MiB, enough chunks for the media), a descriptor's
// type is at most 16 characters. The reads stay inside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/ewf_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);  // exact size, so overreads are caught
  switch (data[0] % 5) {
    case 0: {
      auto number = qm::decode_ewf_file_header(bytes);
      if (number && *number == 0) __builtin_trap();
      break;
    }
    case 1: {
      auto section = qm::decode_ewf_section(bytes);
      if (section && section->type.size() > 16) __builtin_trap();
      break;
    }
    case 2: {
      auto v = qm::decode_ewf_volume(bytes);
      if (!v) break;
      const uint32_t bps = v->bytes_per_sector;
      if (bps < 512 || bps > 65536 || (bps & (bps - 1)) != 0) __builtin_trap();
      if (v->chunk_size == 0 || v->chunk_size > qm::kEwfMaxChunkSize) __builtin_trap();
      if (v->media_size != v->sector_count * bps) __builtin_trap();
      if ((v->media_size + v->chunk_size - 1) / v->chunk_size > v->chunk_count) __builtin_trap();
      break;
    }
    case 3:
      (void)qm::decode_ewf_hash(bytes);
      break;
    default:
      (void)qm::decode_ewf_digest(bytes);
      break;
  }
  return 0;
}
