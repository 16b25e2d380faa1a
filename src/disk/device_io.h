// Exact reads of a device at an offset, for the image readers: they read
// their headers, tables and data from the image file (and its parents) at
// positions the image's structures give.
//
// `read_exact_at` fills all of `out` or fails: an interrupted read is tried
// again, a failure is returned as it is, and a read that meets the end of the
// device first is UnexpectedEof "failed to fill whole buffer", which a reader
// turns into the message that names its image ("PATH is truncated").
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "platform/device.h"

namespace qm {

Status read_exact_at(Device& device, uint64_t offset, std::span<uint8_t> out);

}  // namespace qm
