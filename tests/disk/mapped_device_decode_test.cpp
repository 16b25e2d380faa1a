// MappedDevice's decoded pieces: a reader's whole block decoded straight
// into the read's buffer, also when it was located while the read joined
// file pieces and waited, and parts of a block never decoded.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "disk/mapped_device.h"
#include "support/memory_device.h"

namespace qm {
namespace {

// 16-byte blocks: a file block number, or -1 for a block decoded (filled
// with 0xd0 plus its number) in whole only.
class DecodeDevice : public MappedDevice {
 public:
  DecodeDevice(std::vector<uint8_t> file, std::vector<int> table)
      : MappedDevice(std::make_unique<MemoryDevice>(std::move(file)), "d.img", table.size() * 16),
        table_(std::move(table)) {}
  std::vector<size_t> decoded_lengths;

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t block = offset / 16;
    Piece piece;
    if (table_.at(block) < 0 && offset % 16 == 0 && max_length >= 16) {
      piece.source = PieceSource::kDecode;
      piece.offset = block;
      piece.length = 16;
    } else if (table_.at(block) < 0) {
      part_.assign(16, uint8_t(0xd0 + block));
      piece.source = PieceSource::kBytes;
      piece.bytes = std::span<const uint8_t>(part_).subspan(offset % 16);
      piece.length = std::min<uint64_t>(16 - offset % 16, max_length);
    } else {
      piece.source = PieceSource::kFile;
      piece.offset = uint64_t(table_[block]) * 16 + offset % 16;
      piece.length = std::min<uint64_t>(16 - offset % 16, max_length);
    }
    return piece;
  }
  Status decode(const Piece& piece, std::span<uint8_t> out) override {
    decoded_lengths.push_back(out.size());
    std::fill(out.begin(), out.end(), uint8_t(0xd0 + piece.offset));
    return {};
  }

 private:
  std::vector<int> table_;
  std::vector<uint8_t> part_;
};

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t(0));
  return bytes;
}

TEST(MappedDeviceDecode, WholeBlocksDecodedIntoTheRead) {
  DecodeDevice device(counting(64), {0, 1, -1, 3, -1});
  std::vector<uint8_t> out(80);
  ASSERT_TRUE(device.seek(0));
  auto n = device.read(out);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 80u);
  for (size_t i = 0; i < 80; ++i) {
    const size_t block = i / 16;
    const uint8_t want = block == 2 || block == 4 ? uint8_t(0xd0 + block) : uint8_t(i);
    ASSERT_EQ(out[i], want) << i;
  }
  EXPECT_EQ(device.decoded_lengths, (std::vector<size_t>{16, 16}));
}

// Block 1 is located while the read tries to join it to block 0, waits,
// and is then decoded whole into its place.
TEST(MappedDeviceDecode, LocatedWhileJoiningThenDecodedWhole) {
  DecodeDevice device(counting(64), {0, -1, 2});
  std::vector<uint8_t> out(48);
  ASSERT_TRUE(device.seek(0));
  auto n = device.read(out);
  ASSERT_TRUE(n) << n.error().message;
  for (size_t i = 0; i < 48; ++i) {
    ASSERT_EQ(out[i], i / 16 == 1 ? uint8_t{0xd1} : uint8_t(i)) << i;
  }
  EXPECT_EQ(device.decoded_lengths, (std::vector<size_t>{16}));
}

// A read that starts inside a decoded block or ends before its end gets
// the block's bytes another way (here as bytes), never a decode cut short.
TEST(MappedDeviceDecode, PartsOfABlockAreNotDecoded) {
  DecodeDevice device(counting(64), {0, -1});
  std::vector<uint8_t> out(8);
  ASSERT_TRUE(device.seek(20));
  ASSERT_TRUE(device.read(out));
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xd1));
  ASSERT_TRUE(device.seek(16));
  ASSERT_TRUE(device.read(out));
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xd1));
  EXPECT_TRUE(device.decoded_lengths.empty());
}

}  // namespace
}  // namespace qm
