// Sparse volumes: a volume of a stated size that reads as zero bytes except
// for a list of stored stretches. A real NTFS image is mostly free space, so
// its boot sector and $MFT region alone describe it to the scan in a few KiB;
// the fuzzer mutates that form and the reliability tests replay it.
//
// Serialized form (every field little-endian, every length checked):
//   u32 volume size in KiB
//   then, repeated to the end of the input:
//   u32 byte offset, u16 length, that many bytes (cut short at the input's end)
// Any byte string parses: a stretch that ends past the volume is clipped and
// later stretches overwrite earlier ones where they overlap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/little_endian.h"
#include "platform/device.h"

namespace qm {

struct SparseStretch {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct SparseVolume {
  uint64_t size = 0;
  std::vector<SparseStretch> stretches;
};

inline SparseVolume parse_sparse_volume(std::span<const uint8_t> input, uint64_t max_size) {
  SparseVolume volume;
  volume.size = std::min<uint64_t>(uint64_t{u32_at(input, 0)} * 1024, max_size);
  uint64_t at = 4;
  while (fits(input.size(), at, 6)) {
    uint64_t offset = u32_at(input, at);
    uint64_t length = u16_at(input, at + 4);
    at += 6;
    length = std::min<uint64_t>(length, input.size() - at);
    const uint8_t* first = input.data() + at;
    at += length;
    if (offset >= volume.size) continue;
    length = std::min<uint64_t>(length, volume.size - offset);
    volume.stretches.push_back({offset, std::vector<uint8_t>(first, first + length)});
  }
  return volume;
}

inline std::vector<uint8_t> serialize_sparse_volume(const SparseVolume& volume) {
  std::vector<uint8_t> out;
  auto put = [&out](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(volume.size / 1024, 4);
  for (const SparseStretch& stretch : volume.stretches) {
    for (size_t done = 0; done < stretch.bytes.size(); done += 0xFFFF) {
      size_t n = std::min<size_t>(0xFFFF, stretch.bytes.size() - done);
      put(stretch.offset + done, 4);
      put(n, 2);
      out.insert(out.end(), stretch.bytes.begin() + done, stretch.bytes.begin() + done + n);
    }
  }
  return out;
}

// A device over a sparse volume: holes read as zeros, nothing is expanded.
class SparseDevice : public Device {
 public:
  explicit SparseDevice(SparseVolume volume) : volume_(std::move(volume)) {}

  Status seek(uint64_t offset) override {
    position_ = offset;
    return {};
  }

  Result<size_t> read(std::span<uint8_t> out) override {
    if (position_ >= volume_.size) return size_t{0};
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), volume_.size - position_));
    std::memset(out.data(), 0, n);
    const uint64_t end = position_ + n;
    for (const SparseStretch& stretch : volume_.stretches) {
      const uint64_t from = std::max(stretch.offset, position_);
      const uint64_t to = std::min(stretch.offset + stretch.bytes.size(), end);
      if (from >= to) continue;
      std::memcpy(out.data() + (from - position_), stretch.bytes.data() + (from - stretch.offset),
                  to - from);
    }
    position_ = end;
    return n;
  }

  Result<uint64_t> size() override { return volume_.size; }

 private:
  SparseVolume volume_;
  uint64_t position_ = 0;
};

}  // namespace qm
