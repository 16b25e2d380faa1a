/*
 * Follows each segment's chain of section descriptors from the file header to a next or done
 * section, and builds the EwfLayout that later locates chunks without holding their tables.
 * walk_ewf_segments goes segment by segment: walk_segment records the volume, table and hash
 * sections, then count_group reads the head of each table, and chunk numbers are given out in the
 * order the groups were met. One layout and one volume flag are carried through all segments.
 * Structural damage is an InvalidData error that names the file, while a damaged hash is only
 * noted in the layout.
 */
#include "disk/ewf_layout.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "disk/device_io.h"
#include "disk/ewf_segment_names.h"

namespace qm {

// Only an early end of the file is reworded, so that the message names the segment; other read
// errors keep their kind and text.
Status read_ewf_segment(Device& file, const std::string& path, uint64_t offset,
                        std::span<uint8_t> out) {
  auto got = read_exact_at(file, offset, out);
  if (!got && got.error().kind == ErrorKind::UnexpectedEof) {
    return fail(ErrorKind::InvalidData, path + " is truncated");
  }
  return got;
}

namespace {

// A table section's data may be as large as this (16 M entries: more than
// any writer puts in one); the reader reads it whole.
constexpr uint64_t kMaxTableData = 64ull << 20;
// Sections whose data is read during the walk are read up to this much.
constexpr uint64_t kMaxSmallSection = 4096;

// Messages give the offset of the section's descriptor, so a caller that holds a data offset
// subtracts the descriptor size first.
std::string at_offset(uint64_t offset) { return "section at offset " + std::to_string(offset); }

// Reads the headers of a table and its table2 copy for the number of
// chunks the group lists (the table's, or its copy's when the table's is
// damaged), and each one's first entry for where the chunks lie
// (ewf_table_extent): a table whose chunks follow it in its own section is
// cut to the table, and its chunk data ends with the section.
Status count_group(Device& file, EwfSegment& segment, EwfTableGroup& group) {
  // The first failure met is the one reported, so the table's own damage is named before that of
  // its copy.
  std::string reason;
  bool counted = false;
  for (auto [type, offset, size] : {std::tuple{"table", group.table, &group.table_size},
                                    std::tuple{"table2", group.table2, &group.table2_size}}) {
    // Zero means the group has no such section: a real data offset lies past the file header and a
    // descriptor.
    if (offset == 0) continue;
    std::array<uint8_t, kEwfTableHeaderSize + 4> head{};
    if (*size < kEwfTableHeaderSize) {
      if (reason.empty()) reason = "table section is cut short";
      continue;
    }
    // A section may end right after its header, so the read is cut to the section and takes in the
    // first entry only when there is room for it.
    const auto read =
        std::span(head).first(static_cast<size_t>(std::min<uint64_t>(*size, head.size())));
    if (auto got = read_ewf_segment(file, segment.path, offset, read); !got) return got;
    // The header alone: its entries are checked against the section's size.
    auto header = decode_ewf_table_header(read, *size);
    if (!header) {
      if (reason.empty()) reason = header.error().message;
      // Never read whole: the reader only finds the same damage again.
      *size = read.size();
      continue;
    }
    const EwfTableEntry first =
        header->entry_count > 0 ? ewf_table_entry(read, *header, 0) : EwfTableEntry{};
    const EwfTableExtent extent = ewf_table_extent(*header, offset, *size, first);
    // This ends the opening at once, even when the other copy is of an acceptable size.
    if (extent.table_size > kMaxTableData) {
      return fail(ErrorKind::InvalidData,
                  segment.path + ": " + at_offset(offset - kEwfSectionDescriptorSize) + " (" +
                      type + ") of " + std::to_string(extent.table_size) + " bytes is too large");
    }
    // Taken before the size is cut to the table, since the chunks in the same section run on to
    // its old end.
    const uint64_t section_end = offset + *size;
    *size = extent.table_size;
    // The copy still has its size cut and checked above, but the count and data end stay those of
    // the first header that decoded.
    if (counted) continue;
    counted = true;
    group.entry_count = header->entry_count;
    if (extent.chunks_within) group.data_end = section_end;
  }
  if (counted) return {};
  return fail(ErrorKind::InvalidData, segment.path + ": chunk table is damaged in table and "
                                                     "table2 (" + reason + ")");
}

// Longer sections are cut without an error: of 10000 bytes, the first 4096 are returned and the
// decoder judges them.
Result<std::vector<uint8_t>> read_small_section(Device& file, const std::string& path,
                                                uint64_t offset, uint64_t size) {
  std::vector<uint8_t> data(static_cast<size_t>(std::min(size, kMaxSmallSection)));
  if (auto got = read_ewf_segment(file, path, offset, data); !got) return std::unexpected(got.error());
  return data;
}

// Walks the sections of one segment; true when it ends with `done`.
Result<bool> walk_segment(Device& file, EwfSegment& segment, EwfLayout& layout, bool& have_volume) {
  const std::string& path = segment.path;
  uint64_t offset = kEwfFileHeaderSize;
  // End of the latest sectors section in this segment, or zero while none has been met.
  uint64_t data_end = 0;
  while (true) {
    if (!fits(segment.size, offset, kEwfSectionDescriptorSize)) {
      return fail(ErrorKind::InvalidData, path + ": " + at_offset(offset) +
                                              " lies past the end of the segment");
    }
    std::array<uint8_t, kEwfSectionDescriptorSize> raw{};
    if (auto got = read_ewf_segment(file, path, offset, raw); !got) return std::unexpected(got.error());
    auto section = decode_ewf_section(raw);
    if (!section) {
      return fail(ErrorKind::InvalidData, path + ": " + at_offset(offset) + ": " +
                                              section.error().message);
    }
    const std::string& type = section->type;
    // Tested before the size and next offset are looked at, so neither matters in the section that
    // closes a segment.
    if (type == "done" || type == "next") return type == "done";

    const uint64_t data = offset + kEwfSectionDescriptorSize;
    if (section->size < kEwfSectionDescriptorSize || !fits(segment.size, offset, section->size)) {
      return fail(ErrorKind::InvalidData, path + ": " + at_offset(offset) + " (" + type +
                                              ") runs past the end of the segment");
    }
    const uint64_t data_size = section->size - kEwfSectionDescriptorSize;
    if (type == "volume" || type == "disk") {
      auto bytes = read_small_section(file, path, data, data_size);
      if (!bytes) return std::unexpected(bytes.error());
      auto volume = decode_ewf_volume(*bytes);
      if (!volume) return fail(ErrorKind::InvalidData, path + ": " + volume.error().message);
      // The first volume read counts; later ones must still decode but change nothing.
      if (!have_volume) layout.volume = *volume;
      have_volume = true;
    } else if (type == "sectors") {
      data_end = offset + section->size;
    } else if (type == "table" || type == "table2") {
      const bool copy = type == "table2";
      // A table2 joins the latest group unless that already has one. The run table, table2, table,
      // table2 gives two groups, and a table2 with no group to join starts its own, with its table
      // offset left at zero.
      if (!copy || segment.groups.empty() || segment.groups.back().table2 != 0) {
        segment.groups.push_back({});
        // Without a sectors section the chunks lie before the table.
        segment.groups.back().data_end = data_end ? data_end : offset;
      }
      // Taken after the push, which may move the groups in memory.
      EwfTableGroup& group = segment.groups.back();
      (copy ? group.table2 : group.table) = data;
      (copy ? group.table2_size : group.table_size) = data_size;
    } else if (type == "hash" || type == "digest") {
      auto bytes = read_small_section(file, path, data, data_size);
      if (!bytes) return std::unexpected(bytes.error());
      auto hashes = type == "hash" ? decode_ewf_hash(*bytes) : decode_ewf_digest(*bytes);
      // A damaged hash matters only to a verification, which reports it.
      if (!hashes) {
        // The first message is kept even if a later hash decodes, and verify then returns it
        // instead of hashing the media.
        if (layout.hash_error.empty()) layout.hash_error = path + ": " + hashes.error().message;
      } else {
        // A later section replaces only the hashes it holds, so an MD5 from one and a SHA-1 from
        // another can stand together.
        if (hashes->md5) layout.hashes.md5 = hashes->md5;
        if (hashes->sha1) layout.hashes.sha1 = hashes->sha1;
      }
    }

    // Each step must go forward; with the bounds check at the top of the loop, this guarantees
    // that the walk ends.
    if (section->next <= offset) {
      return fail(ErrorKind::InvalidData,
                  path + ": sections loop (" + at_offset(offset) + " points back to " +
                      std::to_string(section->next) + ")");
    }
    offset = section->next;
  }
}

}  // namespace

Result<EwfLayout> walk_ewf_segments(Device& first, const std::string& path,
                                    const OpenFile& open_file) {
  EwfLayout layout;
  bool have_volume = false;
  uint64_t chunks = 0;
  for (uint32_t number = 1;; ++number) {
    // Owns a later segment's file for one pass only, so the walk holds at most one open besides
    // the caller's first.
    std::unique_ptr<Device> opened;
    Device* file = &first;
    std::string segment_path = path;
    if (number > 1) {
      auto name = ewf_segment_path(path, number);
      if (!name) {
        return fail(ErrorKind::InvalidData,
                    path + ": segment " + std::to_string(number) +
                        " has no name: the first segment's name does not end in .E01");
      }
      segment_path = *name;
      auto got = open_file(segment_path);
      // Only a system error is reported as a missing segment; other kinds are passed on as they
      // are.
      if (!got && got.error().kind != ErrorKind::Os) return std::unexpected(got.error());
      if (!got) {
        return fail(ErrorKind::InvalidData,
                    segment_path + ": segment " + std::to_string(number) + " is missing");
      }
      opened = std::move(*got);
      file = opened.get();
    }
    EwfSegment segment;
    segment.path = segment_path;
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    segment.size = *size;
    std::array<uint8_t, kEwfFileHeaderSize> header{};
    if (auto got = read_ewf_segment(*file, segment_path, 0, header); !got) {
      return std::unexpected(got.error());
    }
    auto holds = decode_ewf_file_header(header);
    if (!holds) return fail(ErrorKind::InvalidData, segment_path + " " + holds.error().message);
    // Catches an image opened at a later segment as well as files renamed or swapped within the
    // set.
    if (*holds != number) {
      return fail(ErrorKind::InvalidData,
                  number == 1 ? segment_path + " is segment " + std::to_string(*holds) +
                                    " of its image: open its first segment (.E01)"
                              : segment_path + " holds segment " + std::to_string(*holds) +
                                    ", not segment " + std::to_string(number));
    }
    auto done = walk_segment(*file, segment, layout, have_volume);
    if (!done) return std::unexpected(done.error());
    // The flag outlives the pass, so segments after the first need no volume of their own.
    if (!have_volume) {
      return fail(ErrorKind::InvalidData, segment_path + ": no volume section before its chunks");
    }
    // Numbers run on across segments: if the first lists 150 chunks, the second starts at 150.
    // EwfDisk searches these starts in order, so they must never decrease.
    segment.first_chunk = chunks;
    for (EwfTableGroup& group : segment.groups) {
      // Done once the segment is walked, when both a table and its copy are known.
      if (auto counted = count_group(*file, segment, group); !counted) {
        return std::unexpected(counted.error());
      }
      group.first_chunk = chunks;
      chunks += group.entry_count;
      segment.chunk_count += group.entry_count;
    }
    layout.segments.push_back(std::move(segment));
    if (*done) break;
    if (number == kEwfMaxSegments) {
      return fail(ErrorKind::InvalidData, segment_path + ": the last segment has no done section");
    }
  }
  const EwfVolume& v = layout.volume;
  // Rounded up for a partial last chunk: 100000 bytes in chunks of 32768 need 4, the last holding
  // 1696.
  const uint64_t needed = (v.media_size + v.chunk_size - 1) / v.chunk_size;
  // Listing more chunks than needed is accepted. With fewer, a read near the end of the media
  // would find no table entry.
  if (chunks < needed) {
    return fail(ErrorKind::InvalidData, path + ": the segments' tables list " +
                                            std::to_string(chunks) + " chunks of the " +
                                            std::to_string(needed) + " the media fills");
  }
  return layout;
}

}  // namespace qm
