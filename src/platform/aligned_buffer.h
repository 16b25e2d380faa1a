// A zero-filled byte buffer that starts on a page boundary, for the buffers
// the volume is read into; and zeroed blocks for the tables of a volume's
// records, in large pages where the system has them.
//
// The kernel copies file data into a buffer much faster when the destination
// is aligned (a buffer from plain new sits 16 bytes past a page boundary,
// which on common x86-64 machines makes that copy several times slower), and
// copies between two such buffers stay aligned too. A buffer of at least
// kLargePage bytes starts on a large-page boundary and asks the system, before
// its first byte is touched, to back it with large pages where it can: the
// scan walks its chunk buffer end to end, and large pages spare it most TLB
// misses and page faults. The buffer owns its memory, is movable (a moved-from
// buffer is empty) and not copyable; its size is fixed at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qm {

class AlignedBuffer {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kLargePage = size_t{2} << 20;

  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t size);
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  std::span<uint8_t> span() { return {bytes_.get(), size_}; }
  std::span<const uint8_t> span() const { return {bytes_.get(), size_}; }

 private:
  struct Free {
    size_t alignment;  // set with the bytes; not used while they are null
    void operator()(uint8_t* bytes) const;
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  size_t size_ = 0;
};

// `bytes` zero bytes from calloc, which the system makes resident only as
// they are touched: `block` is what to free (std::free), `start` where the
// bytes start. In large pages, where the system has them, the block is one
// large page longer, so that the bytes can start on a large-page boundary;
// the slack around them is never touched. Throws std::bad_alloc when the
// system refuses the memory.
struct ZeroedBytes {
  void* block = nullptr;
  uint8_t* start = nullptr;
};
ZeroedBytes allocate_zeroed(size_t bytes, bool large_pages);

// Asks the system to back `size` bytes at `bytes` with large pages; a hint
// that changes nothing but speed. Does nothing where there is no such hint.
void advise_large_pages(uint8_t* bytes, size_t size);
// Whether advise_large_pages can do anything here, so that memory is laid
// out for large pages only where they can be had.
bool large_pages_advisable();

}  // namespace qm
