// Filling a whole buffer from a source that may give fewer bytes than asked
// (a device, the volume reader's windows): `fill_exactly` asks
// `read_some(std::span<uint8_t>)`, which returns Result<size_t>, for what is
// left until all of `out` is filled. An interrupted read is tried again, a
// failure is returned as it is, and a read that gives nothing before the
// buffer is full is UnexpectedEof "failed to fill whole buffer".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace qm {

template <typename ReadSome>
Status fill_exactly(std::span<uint8_t> out, ReadSome&& read_some) {
  size_t filled = 0;
  while (filled < out.size()) {
    auto n = read_some(out.subspan(filled));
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
