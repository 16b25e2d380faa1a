// VolumeReader: every byte of the volume is read through it.
//
// It caches aligned 1 MiB windows of the volume, so that every physical read
// starts at a multiple of 1 MiB and asks for up to 1 MiB; a request that
// crosses a window boundary is served from consecutive windows, each filled
// once, and requests inside a window are served from memory. A request that
// covers a whole window that no window holds (chunks of records) is read
// straight into the caller's buffer, with the same 1 MiB reads (a virtual
// disk that asks for more, preferred_read_bytes, is read that many whole
// windows at a time: its reads are not those of a physical device); a large
// request served from a window is copied out of it past the caches. It keeps
// one window; only when a read comes back to one of the last windows it gave
// up (an $MFT whose small extents alternate between distant parts of the
// volume) does it keep another, up to kMaxWindows, the least recently used
// giving way. Reads that go forward through the volume never come back, and
// see one window filled once after the other.
// Invariant: while a window is valid, its first `length` bytes equal the
// volume bytes at its `start`. An interrupted read is retried; any other
// failure is returned, and a read past the end of the volume fails with
// "failed to fill whole buffer".
//
// The volume may be a stretch of the device, a partition of a whole disk: it
// starts at byte `base_` of the device and, when `limit_` is set, is that many
// bytes long. Offsets, the window's alignment and the end of the volume are
// then those of the partition, and no byte of the device outside it is asked
// for. A reader made by `open` covers the whole device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/aligned_buffer.h"
#include "base/error.h"
#include "platform/device.h"

namespace qm {

class VolumeReader {
 public:
  static constexpr uint64_t kWindowSize = 0x100000;
  static constexpr size_t kMaxWindows = 8;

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
  // The device's own wish for reads larger than a window (Device), else 0.
  uint64_t preferred_read_bytes() { return device_ ? device_->preferred_read_bytes() : 0; }

  // Fills all of `out` with the volume bytes starting at `offset`.
  Status read_exact_at(uint64_t offset, std::span<uint8_t> out);
  // The same, but every byte through a window and copied out of it past the
  // caches, never read straight into `out`: for a buffer that another thread
  // reads next, which then reads it from memory, not from this thread's
  // cache (on machines whose cores share no cache, much the faster way).
  Status read_exact_at_past_caches(uint64_t offset, std::span<uint8_t> out);

  uint64_t position() const { return position_; }

  // Whether the walk over the $MFT's records reads its requests ahead on a
  // thread of its own while it decodes (ntfs/chunk_read_ahead.h): off unless
  // set, as where one thread is all the run may use.
  void set_read_ahead(bool on) { read_ahead_ = on; }
  bool reads_ahead() const { return read_ahead_; }

 private:
  struct Window {
    AlignedBuffer bytes;  // page-aligned: the device copies into it at full speed
    uint64_t start = 0;
    uint64_t length = 0;
    bool valid = false;
    uint64_t last_used = 0;
  };

  // `straight`: a request that covers a whole window no window holds may be
  // read straight into `out`.
  Result<size_t> read_partial(std::span<uint8_t> out, bool straight);
  // Reads the window-sized stretch of the volume at `block` (a multiple of
  // kWindowSize) into `into`, up to the volume's end: the bytes read.
  Result<size_t> read_block(uint64_t block, std::span<uint8_t> into);
  Result<Window*> fill_window(uint64_t block);
  Window& window_for_refill(uint64_t block);
  void forget_windows();

  // Declared before the device so that they are released after the device is
  // closed. Never empty.
  std::vector<Window> windows_;
  std::unique_ptr<Device> device_;
  uint64_t base_ = 0;
  std::optional<uint64_t> limit_;
  // The starts of the last windows given up, oldest overwritten first.
  std::array<uint64_t, kMaxWindows> given_up_{};
  size_t given_up_count_ = 0;
  size_t given_up_next_ = 0;
  uint64_t use_clock_ = 0;
  uint64_t position_ = 0;
  bool read_ahead_ = false;
};

}  // namespace qm
