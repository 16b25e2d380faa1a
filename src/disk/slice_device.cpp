/*
 * Shows a window of another device as a device of its own, filling with zeros whatever lies past
 * the base's end.
 */
#include "disk/slice_device.h"

#include <algorithm>
#include <cstring>

#include "base/checked_math.h"
#include "disk/device_io.h"

namespace qm {

SliceDevice::SliceDevice(std::unique_ptr<Device> owned, uint64_t base_size, uint64_t offset,
                         uint64_t length)
    : owned_(std::move(owned)),
      base_(owned_.get()),
      base_size_(base_size),
      offset_(offset),
      length_(length) {}

// The base is not owned here and has to outlive the slice.
SliceDevice::SliceDevice(Device* shared, uint64_t base_size, uint64_t offset, uint64_t length)
    : base_(shared), base_size_(base_size), offset_(offset), length_(length) {}

Status SliceDevice::seek(uint64_t offset) {
  position_ = offset;
  return {};
}

Result<size_t> SliceDevice::read(std::span<uint8_t> out) {
  if (position_ >= length_ || out.empty()) return size_t{0};
  const uint64_t total = std::min<uint64_t>(out.size(), length_ - position_);
  const uint64_t at = saturating_add(offset_, position_);
  // With a base of 1000 bytes and offset_ 0, a read of 512 bytes at 800 is 200 from the base and
  // 312 zeros.
  const uint64_t present = at >= base_size_ ? 0 : std::min<uint64_t>(total, base_size_ - at);
  if (present > 0) {
    auto got = read_exact_at(*base_, at, out.first(static_cast<size_t>(present)));
    if (!got) return std::unexpected(got.error());
  }
  std::memset(out.data() + present, 0, static_cast<size_t>(total - present));
  // Moved only on success, so a failed read leaves the position as it was.
  position_ += total;
  return static_cast<size_t>(total);
}

}  // namespace qm
