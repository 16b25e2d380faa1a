// SHA-1 (FIPS 180-4) of a message given in pieces, for checking a disk image
// against the hash its maker stored. `update` takes any number of bytes;
// `finish` pads the message and gives the 20-byte digest (the object is spent
// after it).
#pragma once

#include <array>
#include <cstdint>

#include "base/hash_blocks.h"
#include "base/little_endian.h"

namespace qm {

class Sha1 {
 public:
  Sha1();
  void update(Bytes data);
  std::array<uint8_t, 20> finish();

 private:
  void block(const uint8_t* p);

  std::array<uint32_t, 5> state_;
  HashBlocks blocks_;
};

}  // namespace qm
