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

// The window moves over with the device, so a scan still allocates one; its
// bytes belong to the whole device and are marked invalid.
VolumeReader VolumeReader::narrowed_to(uint64_t offset, uint64_t length) && {
  VolumeReader part(std::move(*this));
  part.base_ = offset;
  part.limit_ = length;
  part.window_start_ = 0;
  part.window_len_ = 0;
  part.window_valid_ = false;
  part.position_ = 0;
  return part;
}

Result<uint64_t> VolumeReader::device_size() { return device_->size(); }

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
  // A partition's window stops at its end; past it there is nothing to read.
  uint64_t wanted = kWindowSize;
  if (limit_) wanted = block < *limit_ ? std::min(kWindowSize, *limit_ - block) : 0;
  window_len_ = 0;
  if (wanted > 0) {
    if (auto sought = device_->seek(base_ + block); !sought) return sought;
  }
  while (window_len_ < wanted) {
    auto n = device_->read(window_.span().subspan(window_len_, wanted - window_len_));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;  // end of the volume
    window_len_ += *n;
  }
  window_start_ = block;
  window_valid_ = true;
  return {};
}

}  // namespace qm
