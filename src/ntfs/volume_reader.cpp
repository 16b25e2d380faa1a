#include "ntfs/volume_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/fill_exactly.h"
#include "base/stream_copy.h"

namespace qm {

VolumeReader::VolumeReader(std::unique_ptr<Device> device) : device_(std::move(device)) {
  windows_.push_back(Window{AlignedBuffer(kWindowSize)});
}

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
  part.forget_windows();
  part.position_ = 0;
  return part;
}

void VolumeReader::forget_windows() {
  for (Window& window : windows_) {
    window.valid = false;
    window.length = 0;
  }
  given_up_count_ = 0;
  given_up_next_ = 0;
}

Result<uint64_t> VolumeReader::device_size() { return device_->size(); }

Status VolumeReader::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
  position_ = offset;
  return fill_exactly(out, [this](std::span<uint8_t> part) { return read_partial(part, true); });
}

Status VolumeReader::read_exact_at_past_caches(uint64_t offset, std::span<uint8_t> out) {
  position_ = offset;
  return fill_exactly(out, [this](std::span<uint8_t> part) { return read_partial(part, false); });
}

Result<size_t> VolumeReader::read_partial(std::span<uint8_t> out, bool straight) {
  const uint64_t block = position_ - position_ % kWindowSize;
  const uint64_t inner = position_ - block;
  Window* window = nullptr;
  for (Window& candidate : windows_) {
    if (candidate.valid && candidate.start == block) window = &candidate;
  }
  if (straight && window == nullptr && inner == 0 && out.size() >= kWindowSize) {
    // A request that covers a whole window no window holds (a chunk of
    // records) is read straight into place: one copy of the bytes fewer. A
    // device that decodes a read's blocks side by side takes more at once.
    uint64_t span = kWindowSize;
    if (const uint64_t most = device_->preferred_read_bytes(); most > kWindowSize) {
      span = std::min<uint64_t>(out.size(), most) / kWindowSize * kWindowSize;
    }
    auto n = read_block(block, out.first(static_cast<size_t>(span)));
    if (!n) return std::unexpected(n.error());
    position_ += *n;
    return *n;
  }
  if (window == nullptr) {
    auto filled = fill_window(block);
    if (!filled) return std::unexpected(filled.error());
    window = *filled;
  }
  window->last_used = ++use_clock_;
  if (inner >= window->length) return size_t{0};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), window->length - inner));
  // A large request is a chunk of records that is decoded later, slot by
  // slot: its copy is written past the caches.
  stream_copy(out.data(), window->bytes.data() + inner, n);
  position_ += n;
  return n;
}

VolumeReader::Window& VolumeReader::window_for_refill(uint64_t block) {
  const bool came_back =
      std::find(given_up_.begin(), given_up_.begin() + given_up_count_, block) !=
      given_up_.begin() + given_up_count_;
  if (came_back && windows_.size() < kMaxWindows) {
    // Without memory for another window the reader goes on with those it has.
    try {
      AlignedBuffer bytes(kWindowSize);
      windows_.push_back(Window{std::move(bytes)});
      return windows_.back();
    } catch (const std::bad_alloc&) {
    }
  }
  Window* oldest = &windows_.front();
  for (Window& candidate : windows_) {
    if (!candidate.valid) return candidate;
    if (candidate.last_used < oldest->last_used) oldest = &candidate;
  }
  given_up_[given_up_next_] = oldest->start;
  given_up_next_ = (given_up_next_ + 1) % kMaxWindows;
  given_up_count_ = std::min(given_up_count_ + 1, kMaxWindows);
  return *oldest;
}

Result<size_t> VolumeReader::read_block(uint64_t block, std::span<uint8_t> into) {
  // A partition's window stops at its end; past it there is nothing to read.
  uint64_t wanted = into.size();
  if (limit_) wanted = block < *limit_ ? std::min<uint64_t>(wanted, *limit_ - block) : 0;
  if (wanted == 0) return size_t{0};
  if (auto sought = device_->seek(base_ + block); !sought) return std::unexpected(sought.error());
  size_t length = 0;
  while (length < wanted) {
    auto n = device_->read(into.subspan(length, wanted - length));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;  // end of the volume
    length += *n;
  }
  return length;
}

Result<VolumeReader::Window*> VolumeReader::fill_window(uint64_t block) {
  Window& window = window_for_refill(block);
  window.valid = false;
  window.length = 0;
  auto n = read_block(block, window.bytes.span().first(kWindowSize));
  if (!n) return std::unexpected(n.error());
  window.length = *n;
  window.start = block;
  window.valid = true;
  return &window;
}

}  // namespace qm
