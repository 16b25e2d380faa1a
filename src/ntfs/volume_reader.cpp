#include "ntfs/volume_reader.h"

#include <algorithm>
#include <cstring>

#include "base/stream_copy.h"

namespace qm {

VolumeReader::VolumeReader(std::unique_ptr<Device> device)
    : window_(kWindowSize), device_(std::move(device)) {}

Result<VolumeReader> VolumeReader::open(const std::string& path) {
  auto device = open_device(path);
  if (!device) return std::unexpected(device.error());
  return VolumeReader(std::move(*device));
}

Status VolumeReader::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
  position_ = offset;
  size_t filled = 0;
  while (filled < out.size()) {
    auto n = read_partial(out.subspan(filled));
    if (!n) {
      if (n.error().kind == ErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    filled += *n;
  }
  return {};
}

Result<size_t> VolumeReader::read_partial(std::span<uint8_t> out) {
  const uint64_t block = position_ - position_ % kWindowSize;
  const uint64_t inner = position_ - block;
  if (!window_valid_ || window_start_ != block) {
    if (auto filled = fill_window(block); !filled) return std::unexpected(filled.error());
  }
  if (inner >= window_len_) return size_t{0};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), window_len_ - inner));
  // A large request is a chunk of records that is decoded later, slot by
  // slot: its copy is written past the caches.
  stream_copy(out.data(), window_.data() + inner, n);
  position_ += n;
  return n;
}

Status VolumeReader::fill_window(uint64_t block) {
  window_valid_ = false;
  if (auto sought = device_->seek(block); !sought) return sought;
  window_len_ = 0;
  while (window_len_ < kWindowSize) {
    auto n = device_->read(window_.span().subspan(window_len_));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;  // end of the volume
    window_len_ += *n;
  }
  window_start_ = block;
  window_valid_ = true;
  return {};
}

}  // namespace qm
