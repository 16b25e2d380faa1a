// PagedVector: a sequence that grows in fixed pages of about 2 MiB and never
// moves or copies what it holds when it grows, for tables of a volume's
// records and names that reach millions of elements. Unlike a deque's small
// blocks, a page holds tens of thousands of elements, so a table costs a few
// allocations and stays dense in memory.
//
// T is a plain type whose fresh value T{} is all zero bytes (the index's
// entries and links). A page is a zeroed block (allocate_zeroed), which the
// system makes resident only as it is written, in large pages where the
// system has them from the second page on (from the first for a table sized
// for more at once), so that a table filled end to end costs few page faults; the elements of a page that were never written
// since it was allocated are fresh without a pass that writes them.
//
// Invariant: elements 0 to size() - 1 live in pages_[i / kPageElements] at
// i % kPageElements; every page but the last is full or lies wholly below
// size(); an element a grow brings in is a fresh T{}; every element at or
// past written_ in an allocated page is zero bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/aligned_buffer.h"

namespace qm {

template <typename T>
class PagedVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr size_t kPageBytes = AlignedBuffer::kLargePage;
  static constexpr size_t kPageElements = kPageBytes / sizeof(T);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return pages_[i / kPageElements][i % kPageElements]; }
  const T& operator[](size_t i) const { return pages_[i / kPageElements][i % kPageElements]; }

  void push_back(const T& value) {
    if (size_ == pages_.size() * kPageElements) add_page(!pages_.empty());
    (*this)[size_++] = value;
    written_ = std::max(written_, size_);
  }

  // Grows with fresh elements or drops the last ones (and the pages left empty).
  void resize(size_t count) {
    // A table sized for more than a page at once is large from its start.
    while (pages_.size() * kPageElements < count) {
      add_page(!pages_.empty() || count > kPageElements);
    }
    for (size_t i = size_; i < std::min(count, written_); ++i) (*this)[i] = T{};
    size_ = count;
    written_ = std::max(written_, size_);
    pages_.resize((size_ + kPageElements - 1) / kPageElements);
    written_ = std::min(written_, pages_.size() * kPageElements);
  }

  // Removes the elements `drop` holds for, keeping the order of the others.
  template <typename Drop>
  void erase_if(Drop&& drop) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      if (!drop(std::as_const((*this)[i]))) (*this)[kept++] = (*this)[i];
    }
    resize(kept);
  }

 private:
  struct Free {
    void* block = nullptr;  // what the allocator returned
    void operator()(T*) const { std::free(block); }
  };
  using Page = std::unique_ptr<T[], Free>;

  void add_page(bool large_pages) {
    pages_.reserve(pages_.size() + 1);  // first, so that the page cannot leak
    // A zeroed block is an array of fresh T (an implicit-lifetime type).
    // Always the whole large page, of which the elements may leave a few
    // bytes over: only a whole one can be had in large pages.
    const ZeroedBytes bytes = allocate_zeroed(kPageBytes, large_pages);
    pages_.push_back(Page(reinterpret_cast<T*>(bytes.start), Free{bytes.block}));
  }

  std::vector<Page> pages_;
  size_t size_ = 0;
  size_t written_ = 0;
};

}  // namespace qm
