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
//
// The volume may be a stretch of the device, a partition of a whole disk: it
// starts at byte `base_` of the device and, when `limit_` is set, is that many
// bytes long. Offsets, the window's alignment and the end of the volume are
// then those of the partition, and no byte of the device outside it is asked
// for. A reader made by `open` covers the whole device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

  // Hands this reader's device and window over to a new reader of the
  // `length` bytes that start at byte `offset` of the device, with its window
  // invalid and its position 0. This reader is left without a device and
  // must not be read again.
  VolumeReader narrowed_to(uint64_t offset, uint64_t length) &&;

  // The length of the underlying device in bytes, as the system reports it.
  Result<uint64_t> device_size();
  // The device's logical sector size when it knows it (a virtual disk), else 0.
  uint32_t logical_sector_size() { return device_ ? device_->logical_sector_size() : 0; }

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
  uint64_t base_ = 0;
  std::optional<uint64_t> limit_;
  uint64_t window_start_ = 0;
  uint64_t window_len_ = 0;
  bool window_valid_ = false;
  uint64_t position_ = 0;
};

}  // namespace qm
