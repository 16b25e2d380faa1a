// The image readers' common base: pieces joined into as few reads as the map
// allows, zeros and decoded bytes filled without reads, the end of the
// virtual disk, and maps that break their contract.
#include "disk/mapped_device.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/memory_device.h"

namespace qm {
namespace {

// A virtual disk of 16-byte blocks, each mapped by a table entry: a file
// block number, or a negative code for zeros (-1), the parent (-2) or
// decoded bytes (-3, the block's number repeated).
class TableDevice : public MappedDevice {
 public:
  // The size comes apart from the table so that a test can end the disk inside a block, as with 20
  // bytes over two blocks.
  TableDevice(std::unique_ptr<Device> file, std::vector<int> table, uint64_t size)
      : MappedDevice(std::move(file), "t.img", size), table_(std::move(table)) {}
  using MappedDevice::set_parent;
  // The default equals no block number, so every piece keeps its length unless a test sets this.
  uint64_t zero_length_at = UINT64_MAX;  // a block whose piece is empty

 protected:
  // A piece stops at the end of its block even when the next block follows it in the file. Joining
  // is left to read(), which is what these tests watch.
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t block = offset / 16;
    Piece piece;
    piece.length = std::min<uint64_t>(16 - offset % 16, max_length);
    // An empty piece would never move a read forward, so read() has to report it as a damaged map.
    if (block == zero_length_at) piece.length = 0;
    // Entry -1 matches none of the branches below and leaves the piece's default source, which the
    // tests expect to read as zeros.
    const int entry = table_.at(block);
    if (entry >= 0) {
      piece.source = PieceSource::kFile;
      // With table {4, 5, 6}, disk offset 5 is in block 0, so the file offset is 4 * 16 + 5 = 69.
      piece.offset = uint64_t(entry) * 16 + offset % 16;
    } else if (entry == -2) {
      piece.source = PieceSource::kParent;
      piece.offset = offset;
    } else if (entry == -3) {
      // The piece only points at these bytes, so they live in a member that outlasts the call. The
      // next decoded block overwrites them.
      decoded_.assign(16, uint8_t(0xd0 + block));
      piece.source = PieceSource::kBytes;
      piece.bytes = std::span<const uint8_t>(decoded_).subspan(offset % 16);
    }
    return piece;
  }

 private:
  std::vector<int> table_;
  std::vector<uint8_t> decoded_;
};

std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

struct ReadCase {
  const char* name;
  std::vector<int> table;
  uint64_t offset;
  size_t length;
  std::vector<uint64_t> file_reads;  // offsets of the reads the file sees
};

class MappedDeviceReads : public testing::TestWithParam<ReadCase> {};

TEST_P(MappedDeviceReads, JoinsPiecesThatFollowInTheFile) {
  const ReadCase& c = GetParam();
  // Declared before the device, which is given a pointer to it, so that it is destroyed after it.
  MemoryDeviceLog log;
  auto device = TableDevice(std::make_unique<MemoryDevice>(counting(256), &log), c.table,
                            c.table.size() * 16);
  // Parent bytes start at 0x80, so the same offset holds different values in the file and in the
  // parent.
  device.set_parent(std::make_unique<MemoryDevice>(counting(256, 0x80)));
  // No case expects 0xee, so a byte the read leaves untouched fails, even where zeros are wanted.
  std::vector<uint8_t> out(c.length, 0xee);
  ASSERT_TRUE(device.seek(c.offset));
  auto n = device.read(out);
  ASSERT_TRUE(n) << n.error().message;
  ASSERT_EQ(*n, c.length);
  EXPECT_EQ(log.read_offsets, c.file_reads);
  for (size_t i = 0; i < c.length; ++i) {
    const uint64_t at = c.offset + i;
    const int entry = c.table[at / 16];
    uint8_t want = 0;
    if (entry >= 0) want = uint8_t(entry * 16 + at % 16);
    if (entry == -2) want = uint8_t(0x80 + at);
    if (entry == -3) want = uint8_t(0xd0 + at / 16);
    ASSERT_EQ(out[i], want) << "byte " << at;
  }
}

// Pieces join only if they follow each other both on the disk and in the file. In {2, 0, 1} blocks
// 0 and 1 share the read at 0. In {7, -2, 8} the first read covers file bytes 122 to 127 and the
// next starts at 128, yet the parent's block between them keeps them apart.
INSTANTIATE_TEST_SUITE_P(
    Maps, MappedDeviceReads,
    testing::Values(
        ReadCase{"InOrderIsOneRead", {0, 1, 2, 3}, 0, 64, {0}},
        ReadCase{"UnalignedStartInOrder", {4, 5, 6}, 5, 40, {69}},
        ReadCase{"OutOfOrderIsOneReadEach", {2, 0, 1}, 0, 48, {32, 0}},
        ReadCase{"ZerosBetweenSplitTheRead", {0, -1, 2}, 0, 48, {0, 32}},
        ReadCase{"ParentAndDecodedReadNoFile", {-2, -2, -3, -1}, 3, 58, {}},
        ReadCase{"FileThenParentThenFile", {7, -2, 8}, 10, 30, {122, 128}}),
    [](const auto& info) { return std::string(info.param.name); });

// From 12 only 8 of the 16 bytes asked for lie before the end at 20. A read at the end itself
// succeeds with 0 bytes and is no error.
TEST(MappedDevice, ReadsStopAtTheVirtualSize) {
  TableDevice device(std::make_unique<MemoryDevice>(counting(64)), {0, 1}, 20);
  std::vector<uint8_t> out(16);
  ASSERT_TRUE(device.seek(12));
  auto n = device.read(out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 8u);
  ASSERT_TRUE(device.seek(20));
  n = device.read(out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST(MappedDevice, BrokenMapsAreErrorsNotReads) {
  {
    TableDevice device(std::make_unique<MemoryDevice>(counting(64)), {0, -2}, 32);
    std::vector<uint8_t> out(32);
    auto n = device.read(out);  // no parent
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "t.img: damaged block map");
  }
  {
    TableDevice device(std::make_unique<MemoryDevice>(counting(64)), {0, 1}, 32);
    device.zero_length_at = 1;
    std::vector<uint8_t> out(32);
    auto n = device.read(out);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "t.img: damaged block map");
  }
}

TEST(MappedDevice, AFileThatEndsBeforeItsBlockIsTruncated) {
  // Block 1 maps to file bytes 32 to 47, but the file ends at 40, so half of the block is there
  // and the read still fails as a whole.
  TableDevice device(std::make_unique<MemoryDevice>(counting(40)), {0, 2}, 32);
  std::vector<uint8_t> out(32);
  auto n = device.read(out);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "t.img is truncated");
}

}  // namespace
}  // namespace qm
