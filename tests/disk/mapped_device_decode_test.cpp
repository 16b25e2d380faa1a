// MappedDevice's decoded pieces: a reader's whole block decoded straight
// into the read's buffer, also when it was located while the read joined
// file pieces and waited, and parts of a block never decoded; with threads,
// a read's blocks decoded side by side, giving the bytes and the first
// failure of the reading on one thread.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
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

// 16-byte blocks each stored as one byte, which says how it reads: 'd'
// decodes to 0xd0 plus its number, 'f' is a block of the file (its bytes
// there), 'x' fails to decode, 'm' fails to be located, 's' fails to have
// its stored bytes read.
class StoredDevice : public MappedDevice {
 public:
  StoredDevice(std::string blocks, unsigned threads)
      : MappedDevice(std::make_unique<MemoryDevice>(counting(blocks.size() * 16)), "s.img",
                     blocks.size() * 16),
        blocks_(std::move(blocks)) {
    set_inflate_threads(threads);
  }

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t block = offset / 16;
    const char kind = blocks_.at(block);
    if (kind == 'm') {
      return fail(ErrorKind::InvalidData, "s.img: block " + std::to_string(block) + " is lost");
    }
    Piece piece;
    piece.length = std::min<uint64_t>(16 - offset % 16, max_length);
    if (kind == 'f') {
      piece.source = PieceSource::kFile;
      piece.offset = offset;
    } else if (offset % 16 == 0 && max_length >= 16) {
      piece.source = PieceSource::kDecode;
      piece.offset = block;
    } else {
      part_.assign(16, uint8_t(0xd0 + block));
      piece.source = PieceSource::kBytes;
      piece.bytes = std::span<const uint8_t>(part_).subspan(offset % 16);
    }
    return piece;
  }
  Result<StoredBlock> stored_block(const Piece& piece) override {
    const uint64_t block = piece.offset;
    const char kind = blocks_.at(block);
    if (kind == 's') {
      return fail(ErrorKind::InvalidData,
                  "s.img: block " + std::to_string(block) + " cannot be read");
    }
    StoredBlock stored;
    stored.bytes.assign(1, uint8_t(kind));
    stored.decode = [block](Bytes bytes, MutableBytes out, Inflater&) -> Status {
      if (bytes[0] == 'x') {
        return fail(ErrorKind::InvalidData, "s.img: block " + std::to_string(block) +
                                                " does not inflate");
      }
      std::fill(out.begin(), out.end(), uint8_t(0xd0 + block));
      return {};
    };
    return stored;
  }

 private:
  std::string blocks_;
  std::vector<uint8_t> part_;
};

struct SideBySideCase {
  const char* name;
  std::string blocks;
  uint64_t read_bytes;  // each read of the device, from 0 on
  std::string ended;    // the first failure, or "ok"
};

// Reads the whole device `read_bytes` at a time: its bytes up to the first
// failed read, and that read's message.
std::pair<std::vector<uint8_t>, std::string> read_through(const std::string& blocks,
                                                          uint64_t read_bytes, unsigned threads) {
  StoredDevice device(blocks, threads);
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(read_bytes);
  for (uint64_t at = 0; at < blocks.size() * 16; at += read_bytes) {
    EXPECT_TRUE(device.seek(at));
    auto n = device.read(buffer);
    if (!n) return {bytes, n.error().message};
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return {bytes, "ok"};
}

class SideBySide : public testing::TestWithParam<SideBySideCase> {};

TEST_P(SideBySide, ReadsAndFailsAsOnOneThread) {
  const SideBySideCase& c = GetParam();
  const auto alone = read_through(c.blocks, c.read_bytes, 1);
  EXPECT_EQ(alone.second, c.ended);
  for (unsigned threads : {2u, 3u, 8u}) {
    const auto pooled = read_through(c.blocks, c.read_bytes, threads);
    EXPECT_EQ(pooled.second, alone.second) << threads << " threads";
    EXPECT_TRUE(pooled.first == alone.first) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SideBySide,
    testing::Values(
        SideBySideCase{"AllDecoded", std::string(40, 'd'), 256, "ok"},
        SideBySideCase{"DecodedBetweenFileBlocks", "ddfdffdddfdddddddfdd", 96, "ok"},
        // Reads that start and end inside blocks take parts through bytes.
        SideBySideCase{"ReadsAcrossBlocks", std::string(30, 'd'), 40, "ok"},
        // A failing decode comes first, whatever fails after it in the read.
        SideBySideCase{"ADecodeFailsBeforeALostBlock", "ddddxdmddd", 160,
                       "s.img: block 4 does not inflate"},
        SideBySideCase{"ADecodeFailsBeforeAnUnreadBlock", "ddxdsddd", 128,
                       "s.img: block 2 does not inflate"},
        SideBySideCase{"ALostBlockBeforeAFailingDecode", "ddmdxddd", 128,
                       "s.img: block 2 is lost"},
        SideBySideCase{"AnUnreadBlockBeforeAFailingDecode", "dsdxd", 80,
                       "s.img: block 1 cannot be read"},
        // The reads before the failing one come back whole.
        SideBySideCase{"AFailureInTheThirdRead", "dddddddddddxdddd", 64,
                       "s.img: block 11 does not inflate"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
