// An in-memory device for tests: a byte image with a file pointer, a log of
// the reads it served, and faults that can be injected (a failing read at a
// given offset or from a given read on, interrupted reads, short reads).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/device.h"

namespace qm {

struct MemoryDeviceLog {
  std::vector<uint64_t> read_offsets;  // file pointer at the start of each read
  std::vector<uint64_t> read_sizes;    // bytes asked for by each read
  int seeks = 0;
};

struct MemoryDeviceFaults {
  // A read that starts at or covers this offset fails with this OS code.
  std::optional<uint64_t> fail_at;
  int64_t fail_code = 5;
  // Every read from this one on (counted from 0) fails with fail_code.
  std::optional<size_t> fail_from_read;
  int interrupts_left = 0;     // the next N reads fail as Interrupted
  size_t max_read = SIZE_MAX;  // cap on the bytes one read returns
};

class MemoryDevice : public Device {
 public:
  MemoryDevice(std::vector<uint8_t> image, MemoryDeviceLog* log = nullptr,
               MemoryDeviceFaults faults = {})
      : image_(std::move(image)), log_(log), faults_(faults) {}

  Status seek(uint64_t offset) override;
  Result<size_t> read(std::span<uint8_t> out) override;

 private:
  std::vector<uint8_t> image_;
  MemoryDeviceLog* log_;
  MemoryDeviceFaults faults_;
  uint64_t position_ = 0;
  size_t reads_ = 0;
};

}  // namespace qm
