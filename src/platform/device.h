// The raw-volume device: the one narrow interface through which the program
// reads a disk.
//
// A device has a file pointer: `seek` moves it to a byte offset from the start
// of the volume and `read` reads at it, advancing it by the count returned. A
// read returns 0 bytes at the end of the volume. Failures are error values:
// an OS failure keeps its code; an interrupted read has kind Interrupted and
// may simply be tried again. `size` is the device's length in bytes: the
// length of an image file, or of a block device, disk or volume as the
// system reports it. `logical_sector_size` is the sector size the content is
// written in when the device knows it (a virtual disk whose header says 4096),
// else 0, and the partition tables find it out. `preferred_read_bytes` lets
// a virtual disk ask for larger reads. There is one real implementation per platform
// (device_posix.cpp, device_windows.cpp) and an in-memory one for tests
// (tests/support/memory_device.h). Destroying a device closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace qm {

class Device {
 public:
  virtual ~Device() = default;
  virtual Status seek(uint64_t offset) = 0;
  virtual Result<size_t> read(std::span<uint8_t> out) = 0;
  virtual Result<uint64_t> size() = 0;
  virtual uint32_t logical_sector_size() { return 0; }
  // How many bytes one read should ask for, when that is more than the
  // volume reader's window: a virtual disk that decodes the blocks of one
  // read side by side. 0: no more than a window, as for a raw device.
  virtual uint64_t preferred_read_bytes() { return 0; }
};

// Opens `path` (UTF-8) read-only, sharing it fully with other openers. On
// Windows this is a raw volume path such as \\.\C: or any file path; on
// POSIX a block device or an image file.
Result<std::unique_ptr<Device>> open_device(const std::string& path);

// Whether this platform can open a drive letter's raw volume by its \\.\X:
// path. On POSIX there is no such namespace: a drive must be mapped to a
// device or image with --device.
bool platform_has_drive_letters();

}  // namespace qm
