// PagedVector: a sequence that grows in fixed pages of kPageElements and never
// moves or copies what it holds when it grows, for tables of a volume's
// records and names that reach millions of elements. Unlike a deque's small
// blocks, a page holds 16384 elements, so a table costs a few allocations and
// stays dense in memory.
//
// Invariant: elements 0 to size() - 1 live in pages_[i / kPageElements] at
// i % kPageElements; every page but the last is full or lies wholly below
// size(); an element a grow brings in is a fresh T{}.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

template <typename T>
class PagedVector {
 public:
  static constexpr size_t kPageElements = 16384;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return pages_[i / kPageElements][i % kPageElements]; }
  const T& operator[](size_t i) const { return pages_[i / kPageElements][i % kPageElements]; }

  void push_back(const T& value) {
    if (size_ == pages_.size() * kPageElements) add_page();
    (*this)[size_++] = value;
  }

  // Grows with fresh elements or drops the last ones (and the pages left empty).
  void resize(size_t count) {
    while (pages_.size() * kPageElements < count) add_page();
    for (size_t i = size_; i < count; ++i) (*this)[i] = T{};
    size_ = count;
    pages_.resize((size_ + kPageElements - 1) / kPageElements);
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
  void add_page() { pages_.push_back(std::make_unique<T[]>(kPageElements)); }

  std::vector<std::unique_ptr<T[]>> pages_;
  size_t size_ = 0;
};

}  // namespace qm
