// VolumeReader: every byte of the volume is read through it.
//
// It caches one aligned 1 MiB window of the volume, so that every physical
// read starts at a multiple of 1 MiB and asks for up to 1 MiB; a request that
// crosses a window boundary is served from consecutive windows, each filled
// once, and requests inside one window are served from memory. Large
// requests (chunks of records) are copied out of the window past the caches.
// Invariant: while `window_valid_`, the first `window_len_` bytes of the window
// equal the volume bytes at `window_start_`. An interrupted read is retried;
// any other failure is returned, and a read past the end of the volume fails
// with "failed to fill whole buffer".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/aligned_buffer.h"
#include "base/error.h"
#include "platform/device.h"

namespace qm {

class VolumeReader {
 public:
  static constexpr uint64_t kWindowSize = 0x100000;

  explicit VolumeReader(std::unique_ptr<Device> device);

  // Opens the device at `path` read-only and returns a ready reader.
  static Result<VolumeReader> open(const std::string& path);

  // Fills all of `out` with the volume bytes starting at `offset`.
  Status read_exact_at(uint64_t offset, std::span<uint8_t> out);

  uint64_t position() const { return position_; }

 private:
  Result<size_t> read_partial(std::span<uint8_t> out);
  Status fill_window(uint64_t block);

  // Declared before the device so that it is released after the device is
  // closed. Page-aligned: the device copies into it at full speed.
  AlignedBuffer window_;
  std::unique_ptr<Device> device_;
  uint64_t window_start_ = 0;
  uint64_t window_len_ = 0;
  bool window_valid_ = false;
  uint64_t position_ = 0;
};

}  // namespace qm
