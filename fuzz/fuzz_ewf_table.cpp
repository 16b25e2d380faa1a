// Expert Witness chunk tables: any table or table2 section data gives an
// error or a header whose entries lie inside the data; the entries' check
// and every entry's offset read stay inside the input, and an entry's
// offset is the base plus at most 31 bits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/ewf_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);  // exact size, so overreads are caught
  auto header = qm::decode_ewf_table_header(bytes, bytes.size());
  if (!header) return 0;
  if (qm::kEwfTableHeaderSize + uint64_t{header->entry_count} * 4 > size) __builtin_trap();
  (void)qm::check_ewf_table_entries(bytes, *header);
  for (uint32_t i = 0; i < header->entry_count; ++i) {
    const qm::EwfTableEntry entry = qm::ewf_table_entry(bytes, *header, i);
    if (entry.offset - header->base_offset > 0x7fffffffu) __builtin_trap();
  }
  return 0;
}
