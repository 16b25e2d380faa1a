#include "disk/device_io.h"

namespace qm {

Status read_exact_at(Device& device, uint64_t offset, std::span<uint8_t> out) {
  if (auto sought = device.seek(offset); !sought) return std::unexpected(sought.error());
  size_t filled = 0;
  while (filled < out.size()) {
    auto n = device.read(out.subspan(filled));
    if (!n) {
      if (n.error().kind == ErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    filled += *n;
  }
  return {};
}

}  // namespace qm
