// The Expert Witness reader as a whole: the input is one segment file
// (.E01, the image's only one: a `next` section finds no second) opened
// through open_disk (with one thread, or two for inputs of odd length),
// then read from start to end in 1 MiB reads, and verified (md5.h, sha1.h
// and the block framing they share, hash_blocks.h).
// Any input opens or fails with a message; a disk that opens reads its whole
// size (capped for speed) or fails, never past a buffer.
// It reaches the walk over the segments' sections (ewf_layout.h), the chunk
// tables as far as the media uses them (ewf_tables.h) and the names of the
// segments beside the first (ewf_segment_names.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "disk/ewf_disk.h"
#include "disk/open_disk.h"

namespace {

class InputDevice : public qm::Device {
 public:
  explicit InputDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  qm::Status seek(uint64_t offset) override {
    position_ = offset;
    return {};
  }
  qm::Result<size_t> read(std::span<uint8_t> out) override {
    if (position_ >= bytes_.size()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), bytes_.size() - position_);
    std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  qm::Result<uint64_t> size() override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  qm::OpenFile open = [&](const std::string& path) -> qm::Result<std::unique_ptr<qm::Device>> {
    if (path != "f.E01") return qm::fail(qm::ErrorKind::Os, "not found");
    return std::make_unique<InputDevice>(input);
  };
  // Inputs of odd length are read with a second thread: the chunks of a
  // read are then decoded side by side, in the pool.
  auto disk = qm::open_disk("f.E01", open, size % 2 == 1 ? 2u : 1u);
  if (!disk) {
    if (disk.error().message.empty()) __builtin_trap();
    return 0;
  }
  auto total = (*disk)->size();
  if (!total) __builtin_trap();
  std::vector<uint8_t> window(1 << 20);
  const uint64_t end = std::min<uint64_t>(*total, 64ull << 20);
  if (!(*disk)->seek(0)) __builtin_trap();
  for (uint64_t at = 0; at < end;) {
    auto got = (*disk)->read(window);
    if (!got) break;
    if (*got == 0 || *got > window.size()) __builtin_trap();
    at += *got;
  }
  if (*total <= (16ull << 20)) (void)qm::verify_ewf_disk(**disk);
  return 0;
}
