/*
 * Hashes a message by letting the shared block framing cut it into 64-byte blocks and folding each
 * into five state words. Both update and finish reach the same compression step, so the digest is
 * read after the padding has gone through it.
 */
#include "base/sha1.h"

namespace qm {

namespace {

// `n` must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined.
constexpr uint32_t rotate_left(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Sha1::Sha1() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0} {}

void Sha1::block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{p[i * 4]} << 24) | (uint32_t{p[i * 4 + 1]} << 16) |
           (uint32_t{p[i * 4 + 2]} << 8) | uint32_t{p[i * 4 + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f = 0;
    uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::update(Bytes data) {
  blocks_.update(data, [this](const uint8_t* p) { block(p); });
}

std::array<uint8_t, 20> Sha1::finish() {
  blocks_.finish(true, [this](const uint8_t* p) { block(p); });
  std::array<uint8_t, 20> digest{};
  // The words are written most significant byte first: i = 5 takes state_[1] >> 16, its
  // second-highest byte.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

}  // namespace qm
