// MD5 (RFC 1321) of a message given in pieces, for checking a disk image
// against the hash its maker stored. `update` takes any number of bytes;
// `finish` pads the message and gives the 16-byte digest (the object is spent
// after it).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/hash_blocks.h"
#include "base/little_endian.h"

namespace qm {

class Md5 {
 public:
  Md5();
  void update(Bytes data);
  std::array<uint8_t, 16> finish();

 private:
  void block(const uint8_t* p);

  std::array<uint32_t, 4> state_;
  HashBlocks blocks_;
};

// Lower-case hexadecimal digits of `bytes`.
std::string hex_digits(Bytes bytes);

}  // namespace qm
