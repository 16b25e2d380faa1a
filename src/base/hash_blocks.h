// The 64-byte block framing that MD5 and SHA-1 share: bytes given in pieces
// are gathered into whole blocks, each handed to the hash's own compression
// step, and the message's end is padded with 0x80, zeros and the message's
// length in bits (least significant byte first for MD5, most significant
// first for SHA-1) to a whole number of blocks. `buffer` holds the bytes of a
// block not yet complete; `length` counts every byte seen.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/little_endian.h"

namespace qm {

struct HashBlocks {
  std::array<uint8_t, 64> buffer{};
  uint64_t length = 0;  // bytes seen

  // Hands every block completed by `data` to `block(const uint8_t*)`.
  template <typename Block>
  void update(Bytes data, Block&& block) {
    const size_t used = static_cast<size_t>(length % 64);
    length += data.size();
    size_t at = 0;
    if (used > 0) {
      const size_t take = std::min(data.size(), 64 - used);
      std::memcpy(buffer.data() + used, data.data(), take);
      at = take;
      if (used + take < 64) return;
      block(buffer.data());
    }
    for (; data.size() - at >= 64; at += 64) block(data.data() + at);
    if (at < data.size()) std::memcpy(buffer.data(), data.data() + at, data.size() - at);
  }

  // Pads the message and hands its last blocks to `block`.
  template <typename Block>
  void finish(bool big_endian_length, Block&& block) {
    const uint64_t bits = length * 8;
    uint8_t pad[72] = {0x80};
    const size_t used = static_cast<size_t>(length % 64);
    const size_t pad_length = (used < 56 ? 56 - used : 120 - used);
    for (int i = 0; i < 8; ++i) {
      const int shift = big_endian_length ? 56 - 8 * i : 8 * i;
      pad[pad_length + i] = static_cast<uint8_t>(bits >> shift);
    }
    update(Bytes(pad, pad_length + 8), block);
  }
};

}  // namespace qm
