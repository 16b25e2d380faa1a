// Expert Witness chunk tables: any table or table2 section data gives an
// error or a header whose entries lie inside the data; the entries' check
// and every entry's offset read stay inside the input, and an entry's
// offset is the base plus at most 31 bits. Where the chunks lie: the table
// kept is never longer than the section, and when the chunks follow in it,
// it is the header and entries (and at most their checksum).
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
  // The section's data taken to start at the base, so that entries can
  // point past themselves into it.
  const qm::EwfTableEntry first =
      header->entry_count > 0 ? qm::ewf_table_entry(bytes, *header, 0) : qm::EwfTableEntry{};
  const qm::EwfTableExtent extent =
      qm::ewf_table_extent(*header, header->base_offset, bytes.size(), first);
  const uint64_t entries_end = qm::kEwfTableHeaderSize + uint64_t{header->entry_count} * 4;
  if (extent.table_size > size) __builtin_trap();
  if (extent.chunks_within && extent.table_size != entries_end &&
      extent.table_size != entries_end + 4) {
    __builtin_trap();
  }
  for (uint32_t i = 0; i < header->entry_count; ++i) {
    const qm::EwfTableEntry entry = qm::ewf_table_entry(bytes, *header, i);
    if (entry.offset - header->base_offset > 0x7fffffffu) __builtin_trap();
  }
  return 0;
}
