// MD5 and SHA-1 against the published test vectors, and the same digest
// whatever pieces the message is given in (the block boundary and the
// padding that spills into a second block are where a fault would hide).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/md5.h"
#include "base/sha1.h"

namespace qm {
namespace {

Bytes bytes_of(const std::string& text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

struct DigestCase {
  std::string message;
  const char* md5;
  const char* sha1;
};

class Digests : public testing::TestWithParam<DigestCase> {};

TEST_P(Digests, MatchThePublishedVectors) {
  const DigestCase& c = GetParam();
  Md5 md5;
  md5.update(bytes_of(c.message));
  Sha1 sha1;
  sha1.update(bytes_of(c.message));
  EXPECT_EQ(hex_digits(md5.finish()), c.md5);
  EXPECT_EQ(hex_digits(sha1.finish()), c.sha1);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Digests,
    testing::Values(
        DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e",
                   "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661",
                   "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
        DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72",
                   "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
                   "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
        DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
                   "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
        DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "8215ef0796a20bcaaae116d3876c664a",
                   "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        DigestCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                   "57edf4a22be3c955ac49da2e2107b67a",
                   "50abf5706a150990a08b2c5ea40fa0e585554732"}));

TEST(Digests, AMillionAsInPieces) {
  const std::string million(1000000, 'a');
  Md5 md5;
  Sha1 sha1;
  // Pieces of every length from 1 up, so that they straddle block ends.
  size_t at = 0;
  for (size_t piece = 1; at < million.size(); ++piece) {
    const size_t n = std::min(piece % 131, million.size() - at);
    md5.update(bytes_of(million).subspan(at, n));
    sha1.update(bytes_of(million).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(hex_digits(md5.finish()), "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(hex_digits(sha1.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
}  // namespace qm
