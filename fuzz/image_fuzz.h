// Shared by the image-reader fuzz targets: the input as an image file (a
// device over the bytes, reads outside them impossible), the same bytes for
// every other file the image names (extents, parents, backing files: chains
// then loop or reach the depth limit), and reads of the virtual disk at a
// few places, at most 1 MiB in all, whose results must be whole or errors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "disk/device_io.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm::fuzz {

class BytesDevice : public Device {
 public:
  explicit BytesDevice(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Status seek(uint64_t offset) override {
    position_ = offset;
    return {};
  }
  Result<size_t> read(std::span<uint8_t> out) override {
    if (position_ >= bytes_.size()) return size_t{0};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_.size() - position_));
    std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  Result<uint64_t> size() override { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t position_ = 0;
};

inline ImageChain chain_over(std::span<const uint8_t> bytes, const std::string& first) {
  ImageChain chain;
  chain.open_file = [bytes](const std::string&) -> Result<std::unique_ptr<Device>> {
    return std::unique_ptr<Device>(std::make_unique<BytesDevice>(bytes));
  };
  chain.paths.push_back(first);
  return chain;
}

// Reads the start, the middle and the end of the disk, 64 KiB at each, and
// a 1 MiB window at the start, as the volume reader would.
inline void read_some(Device& disk) {
  auto size = disk.size();
  if (!size) __builtin_trap();
  std::vector<uint8_t> buffer(1 << 20);
  const uint64_t places[] = {0, *size / 2, *size > 65536 ? *size - 65536 : 0};
  for (uint64_t at : places) {
    const uint64_t n = std::min<uint64_t>(65536, *size - std::min(at, *size));
    auto got = read_exact_at(disk, at, std::span(buffer).first(static_cast<size_t>(n)));
    (void)got;
  }
  const uint64_t window = std::min<uint64_t>(buffer.size(), *size);
  (void)read_exact_at(disk, 0, std::span(buffer).first(static_cast<size_t>(window)));
  // A read past the end gives no bytes.
  if (disk.seek(*size)) {
    auto past = disk.read(std::span(buffer).first(16));
    if (past && *past != 0) __builtin_trap();
  }
}

}  // namespace qm::fuzz
