// A zero-filled byte buffer whose first byte lies on a page boundary.
//
// The kernel copies file data into a reader's buffer much faster when the
// destination is aligned (a buffer from plain new sits 16 bytes past a page
// boundary, which on common x86-64 machines makes that copy several times
// slower), and large copies between two such buffers stay aligned too. The
// buffer owns its memory, is movable (a moved-from buffer is empty) and not
// copyable; its size is fixed at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace qm {

class AlignedBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t size)
      : bytes_(size == 0 ? nullptr
                         : static_cast<uint8_t*>(::operator new(size, std::align_val_t{kAlignment}))),
        size_(size) {
    if (size_ != 0) std::memset(bytes_.get(), 0, size_);
  }
  AlignedBuffer(AlignedBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  std::span<uint8_t> span() { return {bytes_.get(), size_}; }
  std::span<const uint8_t> span() const { return {bytes_.get(), size_}; }

 private:
  struct Free {
    void operator()(uint8_t* bytes) const {
      ::operator delete(bytes, std::align_val_t{kAlignment});
    }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  size_t size_ = 0;
};

}  // namespace qm
