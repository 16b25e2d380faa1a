/*
 * Turns byte spans already in memory into plain structs and keeps no state between calls. Each
 * decoder settles the length, and the checksum where it has one, before it picks fields out by
 * fixed offset, so a failed check yields an error and no half-filled struct. The table functions
 * build on each other: the header decoded first tells the entry check and the entry lookup where
 * entries end and what base to add.
 */
#include "disk/ewf_sections.h"

#include <algorithm>
#include <cstring>

#include "base/adler32.h"

namespace qm {

namespace {

constexpr uint8_t kSignature[8] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};

// The stored sum sits directly after the covered bytes: with 72 covered it is read at 72 and the
// span must hold 76. The length test comes first because taking more than the span holds is
// undefined; a span that is too short therefore counts as a failed check.
bool checksum_holds(Bytes data, uint64_t covered) {
  return fits(data.size(), covered, 4) && adler32_of(data.first(covered)) == u32_at(data, covered);
}

bool all_zero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

template <size_t N>
std::optional<std::array<uint8_t, N>> hash_at(Bytes data, uint64_t offset) {
  // The length test must stay on the left: it keeps subspan inside the data.
  if (!fits(data.size(), offset, N) || all_zero(data.subspan(offset, N))) return std::nullopt;
  std::array<uint8_t, N> hash{};
  std::memcpy(hash.data(), data.data() + offset, N);
  return hash;
}

}  // namespace

Result<uint16_t> decode_ewf_file_header(Bytes header) {
  if (header.size() < kEwfFileHeaderSize ||
      std::memcmp(header.data(), kSignature, sizeof kSignature) != 0) {
    return fail(ErrorKind::InvalidData, "is not an Expert Witness (E01) segment");
  }
  // The two bytes at 9 are the number; byte 8, between it and the signature, is not looked at.
  const uint16_t number = u16_at(header, 9);
  if (number == 0) return fail(ErrorKind::InvalidData, "has segment number 0");
  return number;
}

Result<EwfSection> decode_ewf_section(Bytes descriptor) {
  if (descriptor.size() < kEwfSectionDescriptorSize) {
    return fail(ErrorKind::InvalidData, "section descriptor is cut short");
  }
  if (!checksum_holds(descriptor, 72)) {
    return fail(ErrorKind::InvalidData, "section descriptor fails its Adler-32 check");
  }
  EwfSection section;
  const auto* text = reinterpret_cast<const char*>(descriptor.data());
  // A type that fills all 16 bytes has no terminating zero, so the length is capped; otherwise the
  // text would run on into the next offset stored at 16.
  section.type.assign(text, strnlen(text, 16));
  section.next = u64_at(descriptor, 16);
  section.size = u64_at(descriptor, 24);
  return section;
}

Result<EwfVolume> decode_ewf_volume(Bytes data) {
  // The 1052-byte layout keeps a 64-bit sector count, the 94-byte one a
  // 32-bit one; both end with the Adler-32 of what precedes it.
  uint64_t length = 0;
  // The larger layout is tried first, since its data would also pass the 94-byte test. Sizes from
  // 94 to 1051 are read as the small one, and bytes past the chosen length are ignored.
  if (data.size() >= 1052) {
    length = 1052;
  } else if (data.size() >= 94) {
    length = 94;
  } else {
    return fail(ErrorKind::InvalidData, "volume section is cut short");
  }
  if (!checksum_holds(data, length - 4)) {
    return fail(ErrorKind::InvalidData, "volume section fails its Adler-32 check");
  }
  EwfVolume v;
  v.chunk_count = u32_at(data, 4);
  v.sectors_per_chunk = u32_at(data, 8);
  v.bytes_per_sector = u32_at(data, 12);
  // Both layouts keep the count at 16, but only the large one gives it eight bytes; the small
  // one's next four belong to something else.
  v.sector_count = length == 1052 ? u64_at(data, 16) : u32_at(data, 16);
  const uint32_t bps = v.bytes_per_sector;
  // A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is 512.
  // The range test also turns away 0.
  if (bps < 512 || bps > 65536 || (bps & (bps - 1)) != 0) {
    return fail(ErrorKind::InvalidData,
                "volume section gives " + std::to_string(bps) + " bytes per sector");
  }
  if (v.sectors_per_chunk == 0) {
    return fail(ErrorKind::InvalidData, "volume section gives no sectors per chunk");
  }
  // Widened before multiplying, as two 32-bit factors can exceed 32 bits. Both are nonzero by now,
  // so the division below has a nonzero divisor.
  v.chunk_size = uint64_t{v.sectors_per_chunk} * bps;
  if (v.chunk_size > kEwfMaxChunkSize) {
    return fail(ErrorKind::InvalidData, "chunk size of " + std::to_string(v.chunk_size) +
                                            " bytes is above 64 MiB: not read");
  }
  if (v.sector_count > (uint64_t{1} << 48)) {
    return fail(ErrorKind::InvalidData, "volume section gives " +
                                            std::to_string(v.sector_count) + " sectors");
  }
  v.media_size = v.sector_count * bps;
  // Rounds up so that a partly filled last chunk counts: 100 sectors of 512 are 51200 bytes, which
  // need 2 chunks of 32768. A volume that lists more chunks than this is accepted.
  const uint64_t chunks_needed = (v.media_size + v.chunk_size - 1) / v.chunk_size;
  if (v.chunk_count < chunks_needed) {
    return fail(ErrorKind::InvalidData,
                "volume section gives " + std::to_string(v.chunk_count) + " chunks for " +
                    std::to_string(chunks_needed) + " chunks of media");
  }
  return v;
}

// `data` may be just the 24 header bytes; `data_size` alone decides whether the entries fit.
Result<EwfTableHeader> decode_ewf_table_header(Bytes data, uint64_t data_size) {
  if (data.size() < kEwfTableHeaderSize || data_size < kEwfTableHeaderSize) {
    return fail(ErrorKind::InvalidData, "table section is cut short");
  }
  if (!checksum_holds(data, 20)) {
    return fail(ErrorKind::InvalidData, "table header fails its Adler-32 check");
  }
  EwfTableHeader header;
  header.entry_count = u32_at(data, 0);
  header.base_offset = u64_at(data, 8);
  // In 32 bits a count of 0x40000000 would wrap to 0 here and pass the size test.
  const uint64_t entries = uint64_t{header.entry_count} * 4;
  if (!fits(data_size, kEwfTableHeaderSize, entries)) {
    return fail(ErrorKind::InvalidData, "table section holds fewer entries than its header says");
  }
  // With 3 entries the table ends at 36: a section of 40 bytes has a sum, one of 36 to 39 is taken
  // to have none.
  header.has_entry_checksum = fits(data_size, kEwfTableHeaderSize + entries, 4);
  return header;
}

constexpr const char* kTableSumFails = "table entries fail their Adler-32 check";

Status check_ewf_table_entries(Bytes data, const EwfTableHeader& header) {
  if (!header.has_entry_checksum) return {};
  const uint64_t entries = uint64_t{header.entry_count} * 4;
  // The header was checked against the section's size, which can exceed this span, so the span is
  // measured again.
  if (!fits(data.size(), kEwfTableHeaderSize, entries + 4)) {
    return fail(ErrorKind::InvalidData, kTableSumFails);
  }
  return check_ewf_table_sum(adler32_of(data.subspan(kEwfTableHeaderSize, entries)),
                             u32_at(data, kEwfTableHeaderSize + entries));
}

Status check_ewf_table_sum(uint32_t sum, uint32_t stored) {
  if (sum != stored) return fail(ErrorKind::InvalidData, kTableSumFails);
  return {};
}

// The low 31 bits are relative to the base: raw 0x80001000 with base 0x4c is a compressed chunk at
// 0x104c. The index is not compared with anything here, and a table from load_ewf_tables can hold
// fewer entries than its header counts.
EwfTableEntry ewf_table_entry(Bytes data, const EwfTableHeader& header, uint32_t index) {
  const uint32_t raw = u32_at(data, kEwfTableHeaderSize + uint64_t{index} * 4);
  return {header.base_offset + (raw & 0x7fffffffu), (raw & 0x80000000u) != 0};
}

// Needs 36 bytes: 32 covered, then the sum. Only the first 16 become the MD5, and sha1 stays
// unset.
Result<EwfHashes> decode_ewf_hash(Bytes data) {
  if (!checksum_holds(data, 32)) {
    return fail(ErrorKind::InvalidData, "hash section fails its Adler-32 check");
  }
  EwfHashes hashes;
  hashes.md5 = hash_at<16>(data, 0);
  return hashes;
}

// Needs 80 bytes; those from 36 to 75 count toward the sum but are not returned.
Result<EwfHashes> decode_ewf_digest(Bytes data) {
  if (!checksum_holds(data, 76)) {
    return fail(ErrorKind::InvalidData, "digest section fails its Adler-32 check");
  }
  EwfHashes hashes;
  hashes.md5 = hash_at<16>(data, 0);
  hashes.sha1 = hash_at<20>(data, 16);
  return hashes;
}

}  // namespace qm
