/*
 * Keeps the tables and inflated blocks of a two-level map in bounded caches, and reads small parts
 * of the file through one larger buffered stretch. Derived readers look up the directory, then a
 * table, and fetch compressed data with read_stretched. When the stretch cannot serve a request, a
 * direct read does, and any error the caller sees comes from that read.
 */
#include "disk/two_level_device.h"

#include <algorithm>

namespace qm {

TwoLevelDevice::TwoLevelDevice(std::unique_ptr<Device> file, const std::string& path,
                               uint64_t virtual_size, const TwoLevelLayout& layout,
                               CacheBudget& budget)
    : MappedDevice(std::move(file), path, virtual_size),
      file_size_(layout.file_size),
      table_bytes_(layout.table_bytes),
      block_bytes_(layout.block_bytes),
      directory_([this](uint64_t at, std::span<uint8_t> out) { return read_file(at, out); },
                 layout.directory_offset, layout.directory_bytes,
                 table_pages(budget, layout.directory_bytes)),
      tables_(budget.take(layout.table_bytes, layout.table_cache_bytes, layout.fewest_tables,
                          layout.most_tables)),
      blocks_(budget.take(layout.block_bytes, layout.block_cache_bytes, 2, 16)) {
  // Only a reader that inflates blocks wants larger reads.
  if (layout.block_cache_bytes != 0) set_decode_block_bytes(layout.block_bytes);
}

Result<Bytes> TwoLevelDevice::table(uint64_t offset) {
  if (auto* held = tables_.find(offset)) return Bytes(*held);
  if (!fits(file_size_, offset, table_bytes_)) {
    return fail(ErrorKind::InvalidData, path() + " is truncated");
  }
  return tables_.load(offset, static_cast<size_t>(table_bytes_),
                      [&](MutableBytes table) { return read_file(offset, table); });
}

bool TwoLevelDevice::stretch_holds(uint64_t offset, size_t length) {
  // Written with subtractions so that a huge offset cannot wrap. With a 1 MiB stretch starting at
  // 4096, a 1000-byte request fits up to offset 4096 + 1048576 - 1000 = 1051672.
  const auto holds = [&] {
    return offset >= stretch_start_ && length <= stretch_.size() &&
           offset - stretch_start_ <= stretch_.size() - length;
  };
  if (holds()) return true;
  // Requests over 512 KiB bypass the stretch, as do those that run past the end of the file; the
  // stretch keeps its old contents then.
  if (length > kStretchBytes / 2 || offset >= file_size_ || file_size_ - offset < length) {
    return false;
  }
  stretch_.resize(static_cast<size_t>(std::min(kStretchBytes, file_size_ - offset)));
  if (!read_file(offset, stretch_)) {
    // The failed read may have overwritten the old bytes, so the buffer is emptied rather than
    // left paired with the old stretch_start_.
    stretch_.clear();
    return false;
  }
  stretch_start_ = offset;
  return true;
}

Status TwoLevelDevice::read_stretched(uint64_t offset, std::span<uint8_t> out) {
  if (!stretch_holds(offset, out.size())) return read_file(offset, out);
  std::copy_n(stretch_.begin() + static_cast<std::ptrdiff_t>(offset - stretch_start_), out.size(),
              out.begin());
  return {};
}

Status TwoLevelDevice::read_stretched(uint64_t offset, size_t length, std::vector<uint8_t>& out) {
  if (!stretch_holds(offset, length)) {
    out.resize(length);
    return read_file(offset, out);
  }
  const auto from = stretch_.begin() + static_cast<std::ptrdiff_t>(offset - stretch_start_);
  out.assign(from, from + static_cast<std::ptrdiff_t>(length));
  return {};
}

}  // namespace qm
