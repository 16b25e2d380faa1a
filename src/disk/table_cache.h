// TableCache: the pages of an on-disk table (a VHD or VHDX block allocation
// table, a VDI block map) that reads have touched, so that a table of a huge
// image is never read whole and a scan reads each page it needs about once.
//
// The table is `length` bytes from file offset `start`; pages are
// kTablePageSize bytes (the last one shorter), kept in `pages` slots (1 to
// kTablePages) chosen by page number, so memory is bounded whatever the
// table's size, and allocated only when a lookup reaches them.
// `entry` returns the `width` (4 or 8) bytes at byte `at` of the table, or
// fails when they do not lie inside it or the page cannot be read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/cache_budget.h"

namespace qm {

inline constexpr uint64_t kTablePageSize = 64 * 1024;
inline constexpr size_t kTablePages = 16;

using ReadFileAt = std::function<Status(uint64_t offset, std::span<uint8_t> out)>;

// The pages a table of `length` bytes is given out of `budget`: as many as
// hold it, at most kTablePages, each counted at the bytes it can hold.
inline size_t table_pages(CacheBudget& budget, uint64_t length) {
  const uint64_t page = std::clamp<uint64_t>(length, 1, kTablePageSize);
  return budget.take(page, std::min(length, kTablePages * kTablePageSize), 1, kTablePages);
}

class TableCache {
 public:
  TableCache(ReadFileAt read, uint64_t start, uint64_t length, size_t pages = kTablePages)
      : read_(std::move(read)),
        start_(start),
        length_(length),
        slots_(std::clamp<size_t>(pages, 1, kTablePages)) {}

  Result<Bytes> entry(uint64_t at, uint32_t width);

 private:
  struct Slot {
    uint64_t page = UINT64_MAX;
    std::vector<uint8_t> bytes;
  };
  ReadFileAt read_;
  uint64_t start_;
  uint64_t length_;
  std::vector<Slot> slots_;
};

}  // namespace qm
