/*
 * Loads one table per group, in the groups' order, so a group's index also finds its table. The
 * loader works out how many entries the media needs, and the reader streams the whole table
 * through the checksum while copying only those. A table that fails a check sends the loader to
 * the second copy, whereas a failed file read ends the load at once.
 */
#include "disk/ewf_tables.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/adler32.h"

namespace qm {

namespace {

constexpr uint64_t kStreamBytes = 64 * 1024;

// Reads the table at `offset` (`size` bytes of section data), keeping `keep`
// of its entries at the most: the table, or none when it fails its checks
// (`why` then says how); the error when the file cannot be read.
Result<std::optional<EwfGroupTable>> read_table(Device& file, const std::string& path,
                                                uint64_t offset, uint64_t size, uint64_t keep,
                                                uint32_t group_entries, std::string& why) {
  std::array<uint8_t, kEwfTableHeaderSize> head{};
  // Tested before the read, so that bytes beyond the section are not taken for a header.
  if (size < head.size()) {
    why = "table section is cut short";
    return std::nullopt;
  }
  if (auto got = read_ewf_segment(file, path, offset, head); !got) {
    return std::unexpected(got.error());
  }
  auto header = decode_ewf_table_header(head, size);
  if (!header) {
    why = header.error().message;
    return std::nullopt;
  }
  EwfGroupTable table;
  table.header = *header;
  const uint64_t entries = uint64_t{header->entry_count} * 4;
  // With 1000 entries and `keep` 11, 44 bytes are kept and `data` is 68 long, though the header
  // still says 1000.
  const uint64_t kept = std::min<uint64_t>(keep, header->entry_count) * 4;
  table.data.assign(head.begin(), head.end());
  table.data.resize(static_cast<size_t>(kEwfTableHeaderSize + kept));
  // Without a checksum the entries past those kept are never read.
  const uint64_t read_to = header->has_entry_checksum ? entries : kept;
  std::vector<uint8_t> piece;
  uint32_t sum = kAdler32Start;
  for (uint64_t at = 0; at < read_to; at += piece.size()) {
    // The last piece may be shorter: 280000 bytes come as four pieces of 65536 and one of 17856.
    // The loop advances by the piece's size, so it ends exactly at `read_to`.
    piece.resize(static_cast<size_t>(std::min(kStreamBytes, read_to - at)));
    if (auto got = read_ewf_segment(file, path, offset + kEwfTableHeaderSize + at, piece); !got) {
      return std::unexpected(got.error());
    }
    sum = adler32_update(sum, piece);
    // The kept part can end inside a piece; the rest of that piece, and later ones, only feed the
    // sum.
    if (at < kept) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), kept - at));
      std::copy_n(piece.begin(), n,
                  table.data.begin() + static_cast<std::ptrdiff_t>(kEwfTableHeaderSize + at));
    }
  }
  if (header->has_entry_checksum) {
    std::array<uint8_t, 4> stored{};
    // Placed after all the entries, not after the kept ones.
    const uint64_t stored_at = offset + kEwfTableHeaderSize + entries;
    if (auto got = read_ewf_segment(file, path, stored_at, stored); !got) {
      return std::unexpected(got.error());
    }
    if (auto checked = check_ewf_table_sum(sum, u32_at(stored, 0)); !checked) {
      why = checked.error().message;
      return std::nullopt;
    }
  }
  // Chunk numbers follow from the group's count, so a copy with another count cannot stand in even
  // when its sums hold.
  if (header->entry_count != group_entries) {
    why = "table2 lists another number of chunks";
    return std::nullopt;
  }
  return table;
}

}  // namespace

Result<std::vector<EwfGroupTable>> load_ewf_tables(Device& file, const EwfSegment& segment,
                                                   uint64_t media_chunks) {
  std::vector<EwfGroupTable> tables;
  for (const EwfTableGroup& group : segment.groups) {
    // With 1000 media chunks, a group of 200 starting at 900 uses 100. Comparing first keeps the
    // unsigned subtraction from wrapping.
    const uint64_t used =
        media_chunks > group.first_chunk
            ? std::min<uint64_t>(media_chunks - group.first_chunk, group.entry_count)
            : 0;
    if (used == 0) {
      // The empty entry keeps later tables at their groups' indexes.
      tables.push_back({});
      continue;
    }
    std::string reason;
    bool found = false;
    for (const auto& [offset, size] : {std::pair{group.table, group.table_size},
                                      std::pair{group.table2, group.table2_size}}) {
      if (offset == 0) continue;
      std::string why;
      // When the media uses every entry there is none after the last, and read_table cuts the
      // extra one off.
      auto table = read_table(file, segment.path, offset, size, used + 1, group.entry_count, why);
      if (!table) return std::unexpected(table.error());
      if (*table) {
        tables.push_back(std::move(**table));
        found = true;
        break;
      }
      // Keeps the first failure, so the message gives the main table's reason when both fail.
      if (reason.empty()) reason = why;
    }
    if (!found) {
      return fail(ErrorKind::InvalidData, segment.path + ": chunk table is damaged in table and "
                                                         "table2 (" + reason + ")");
    }
  }
  return tables;
}

}  // namespace qm
