/*
 * Serves reads from a byte image at a pointer that seek sets and successful reads advance. Each
 * read is logged and numbered before the faults are checked, so a failed read still counts and
 * leaves the pointer in place.
 */
#include "support/memory_device.h"

#include <algorithm>
#include <cstring>

namespace qm {

Status MemoryDevice::seek(uint64_t offset) {
  if (log_) ++log_->seeks;
  position_ = offset;
  return {};
}

Result<size_t> MemoryDevice::read(std::span<uint8_t> out) {
  if (log_) {
    log_->read_offsets.push_back(position_);
    log_->read_sizes.push_back(out.size());
  }
  const size_t number = reads_++;
  if (faults_.interrupts_left > 0) {
    --faults_.interrupts_left;
    return fail(ErrorKind::Interrupted, "interrupted");
  }
  if (faults_.fail_from_read && number >= *faults_.fail_from_read) {
    return std::unexpected(Error{ErrorKind::Os, "input/output error", faults_.fail_code});
  }
  size_t n = std::min(out.size(), faults_.max_read);
  // Subtracting avoids overflow near the top of the range. For 512 bytes at 1024, a fault at 1535
  // fails the read and one at 1536 does not.
  if (faults_.fail_at && *faults_.fail_at >= position_ && *faults_.fail_at - position_ < n) {
    return std::unexpected(Error{ErrorKind::Os, "input/output error", faults_.fail_code});
  }
  if (position_ >= image_.size()) return size_t{0};
  n = static_cast<size_t>(std::min<uint64_t>(n, image_.size() - position_));
  std::memcpy(out.data(), image_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace qm
