/*
 * Both ways to zeroed memory share the large-page hint: AlignedBuffer writes every byte when it is
 * built, while allocate_zeroed leaves the first touch to its caller.
 */
#include "platform/aligned_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qm {

AlignedBuffer::AlignedBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  const size_t alignment = size >= kLargePage ? kLargePage : kPage;
  bytes_ = std::unique_ptr<uint8_t[], Free>(
      static_cast<uint8_t*>(::operator new(size, std::align_val_t{alignment})), Free{alignment});
  if (alignment == kLargePage) advise_large_pages(bytes_.get(), size_);
  std::memset(bytes_.get(), 0, size_);
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

// Aligned delete needs the alignment given to new, so the deleter carries it and a move takes it
// along with the bytes.
void AlignedBuffer::Free::operator()(uint8_t* bytes) const {
  ::operator delete(bytes, std::align_val_t{alignment});
}

ZeroedBytes allocate_zeroed(size_t bytes, bool large_pages) {
  constexpr size_t kLarge = AlignedBuffer::kLargePage;
  large_pages = large_pages && large_pages_advisable();
  void* block = std::calloc(bytes + (large_pages ? kLarge : 0), 1);
  if (block == nullptr) throw std::bad_alloc();
  auto* start = static_cast<uint8_t*>(block);
  if (large_pages) {
    // The outer % keeps a block already on a boundary in place. A block 16 bytes past one moves on
    // by 2097136, within the extra large page.
    start += (kLarge - reinterpret_cast<uintptr_t>(block) % kLarge) % kLarge;
    advise_large_pages(start, bytes);
  }
  return {block, start};
}

}  // namespace qm
