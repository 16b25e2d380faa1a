// SliceDevice: a stretch of another device seen as a device of its own, for
// the parent of a virtual disk (a backing file, a VMDK parent) that an image
// reads through.
//
// The slice starts at `offset` of the base and is `length` bytes long; the
// part of it that lies past the end of the base reads as zeros, as a
// backing file that is smaller than its overlay does. The base is either
// owned by the slice or shared with others (several extents of one VMDK read
// one parent), in which case it outlives the slice.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device.h"

namespace qm {

class SliceDevice : public Device {
 public:
  // `base_size` is the base's size, asked for once by the opener.
  SliceDevice(std::unique_ptr<Device> owned, uint64_t base_size, uint64_t offset, uint64_t length);
  SliceDevice(Device* shared, uint64_t base_size, uint64_t offset, uint64_t length);

  Status seek(uint64_t offset) override;
  Result<size_t> read(std::span<uint8_t> out) override;
  Result<uint64_t> size() override { return length_; }
  uint32_t logical_sector_size() override { return base_->logical_sector_size(); }

 private:
  std::unique_ptr<Device> owned_;
  Device* base_;
  uint64_t base_size_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t position_ = 0;
};

}  // namespace qm
