// VHD in memory: dynamic blocks and the zeros of unwritten ones, a
// differencing disk's sectors taken from itself or its parent bit by bit,
// the parent found by its locators in order and checked by its unique id,
// the footer copy, and chains too deep.
#include "disk/vhd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "disk/device_io.h"
#include "disk/open_disk.h"
#include "support/memory_device.h"

namespace qm {
namespace {

// Eight sectors a block let the sector bitmap fit in one byte, which is how VhdSpec stores it.
constexpr uint32_t kBlock = 4096;  // 8 sectors a block

// Writes in place and does not grow the buffer: the caller must already have sized b to at least
// at + 4 bytes.
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void put_be64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put_be32(b, at, uint32_t(v >> 32));
  put_be32(b, at + 4, uint32_t(v));
}
// Stores the one's complement of the byte sum over the region. `field` is relative to `begin`, and
// its four bytes are left out of the sum, so the function can be run again on a region that
// already carries a checksum. It has to follow the last change to the region.
void checksum(std::vector<uint8_t>& b, size_t begin, size_t length, size_t field) {
  uint32_t sum = 0;
  for (size_t i = begin; i < begin + length; ++i) {
    if (i < begin + field || i >= begin + field + 4) sum += b[i];
  }
  put_be32(b, begin + field, ~sum);
}
// A locator's data: UTF-16LE, or ASCII for the old Wi2r and Wi2k codes.
std::vector<uint8_t> locator_data(uint32_t code, const std::string& s) {
  std::vector<uint8_t> out;
  const bool ascii = code == kVhdLocatorRelativeAscii || code == kVhdLocatorAbsoluteAscii;
  for (char c : s) {
    out.push_back(uint8_t(c));
    // A zero high byte after each char is UTF-16LE only for ASCII paths, so the test paths must
    // stay ASCII.
    if (!ascii) out.push_back(0);
  }
  return out;
}

// What make_vhd builds an image from; the defaults give a dynamic disk of four blocks (16384
// bytes) with nothing written. Keys in `blocks` must be below the disk's block count, and the
// one-sector table has room for 128 entries.
struct VhdSpec {
  uint32_t type = 3;  // 2 fixed, 3 dynamic, 4 differencing
  uint64_t size = 4 * kBlock;
  uint8_t id = 1;         // unique id: 16 bytes of this value
  uint8_t parent_id = 0;  // the id recorded of the parent
  std::string parent_name;
  std::vector<std::pair<uint32_t, std::string>> locators;  // code, path
  // Written blocks: block -> sectors present (bitmap), data of the block.
  std::map<uint32_t, std::pair<uint8_t, std::vector<uint8_t>>> blocks;
};

// Builds the 512-byte footer, used both at the end of an image and as the copy at the start.
// `data_offset` is where the dynamic header lies, or all ones for a fixed disk, which has none.
std::vector<uint8_t> footer_of(const VhdSpec& s, uint64_t data_offset) {
  std::vector<uint8_t> f(512);
  std::memcpy(f.data(), "conectix", 8);
  put_be32(f, 12, 0x00010000);
  put_be64(f, 16, data_offset);
  // The original size at 40 and the current size at 48 start out equal; the grown-disk test
  // rewrites the first to tell them apart.
  put_be64(f, 40, s.size);
  put_be64(f, 48, s.size);
  put_be32(f, 60, s.type);
  std::memset(f.data() + 68, s.id, 16);
  checksum(f, 0, 512, 64);
  return f;
}

// A fixed image is its data and then the footer. The other types are laid out as footer copy at 0,
// dynamic header at 512, block table at 1536, locator data from 2048, then the written blocks and
// the footer again. Each part is padded to whole sectors, because the table refers to blocks by
// sector number.
std::vector<uint8_t> make_vhd(const VhdSpec& s, const std::vector<uint8_t>& fixed_data = {}) {
  if (s.type == 2) {
    std::vector<uint8_t> out = fixed_data;
    // Cuts or zero-pads the data to the disk's size, so the footer begins exactly where the disk
    // ends.
    out.resize(s.size);
    auto f = footer_of(s, UINT64_MAX);
    out.insert(out.end(), f.begin(), f.end());
    return out;
  }
  // Rounds up so that a partial last block still gets a table entry: 16384 bytes make 4 blocks,
  // 16385 would make 5.
  const uint32_t blocks = uint32_t((s.size + kBlock - 1) / kBlock);
  std::vector<uint8_t> out = footer_of(s, 512);
  out.resize(512 + 1024);
  std::memcpy(out.data() + 512, "cxsparse", 8);
  put_be64(out, 512 + 8, UINT64_MAX);
  put_be64(out, 512 + 16, 1536);
  put_be32(out, 512 + 24, 0x00010000);
  put_be32(out, 512 + 28, blocks);
  put_be32(out, 512 + 32, kBlock);
  std::memset(out.data() + 512 + 40, s.parent_id, 16);
  // The parent's name is UTF-16 big-endian, unlike the locators' data: the char goes into the
  // second byte of each pair and the first stays zero from the resize.
  for (size_t i = 0; i < s.parent_name.size(); ++i) out[512 + 64 + 2 * i + 1] = s.parent_name[i];
  // Filling with 0xff makes each entry 0xffffffff, the mark of an unallocated block; the loop over
  // s.blocks overwrites those that are written.
  out.resize(1536 + 512, 0xff);  // the table: one sector
  for (size_t i = 0; i < s.locators.size(); ++i) {
    const auto data = locator_data(s.locators[i].first, s.locators[i].second);
    // Locator entries are 24 bytes each, from byte 576 of the header: the first is at 1088 in the
    // file, the second at 1112.
    const size_t at = 512 + 576 + 24 * i;
    put_be32(out, at, s.locators[i].first);
    put_be32(out, at + 4, 512);
    put_be32(out, at + 8, uint32_t(data.size()));
    // Taken before the insert, so it is the offset at which this path's data is about to start;
    // the first locator gets 2048.
    put_be64(out, at + 16, out.size());
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 511) / 512 * 512);
  }
  // Has to wait for the locators, whose entries lie inside the header. The table entries written
  // below lie outside it and do not disturb the sum.
  checksum(out, 512, 1024, 36);
  for (const auto& [block, content] : s.blocks) {
    // The entry is the sector where the block's bitmap starts, with the data one sector further
    // on. Without locators the first written block gets 2048 / 512 = 4.
    put_be32(out, 1536 + 4 * block, uint32_t(out.size() / 512));
    std::vector<uint8_t> bitmap(512);
    bitmap[0] = content.first;
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    std::vector<uint8_t> data = content.second;
    data.resize(kBlock);
    out.insert(out.end(), data.begin(), data.end());
  }
  auto f = footer_of(s, 512);
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

std::vector<uint8_t> filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// Sector i of the block holds 0xc0 + i: a child's bytes.
std::vector<uint8_t> child_block() {
  std::vector<uint8_t> b(kBlock);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0xc0 + i / 512);
  return b;
}

using Files = std::map<std::string, std::vector<uint8_t>>;

// The lambda keeps a reference to `files`, so the map must outlive the opener. Paths are matched
// as exact strings, without resolving "..", and a missing one fails with Os error 2, as a missing
// file would.
OpenFile opener(const Files& files) {
  return [&files](const std::string& path) -> Result<std::unique_ptr<Device>> {
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(Error{ErrorKind::Os, "not found", 2});
    return std::unique_ptr<Device>(std::make_unique<MemoryDevice>(it->second));
  };
}

std::vector<uint8_t> read_all(Device& disk) {
  auto size = disk.size();
  std::vector<uint8_t> out(size ? *size : 0);
  auto got = read_exact_at(disk, 0, out);
  // EXPECT, since ASSERT cannot be used in a function that returns a value; after a failed read
  // the caller's comparison still runs.
  EXPECT_TRUE(got) << got.error().message;
  return out;
}

// The 32 sectors hold 0x10 to 0x2f, which never meet the child's 0xc0 to 0xc7, so a byte tells
// both its disk and its sector.
std::vector<uint8_t> parent_bytes() {
  std::vector<uint8_t> p(4 * kBlock);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(0x10 + i / 512);
  return p;
}

TEST(Vhd, DynamicReadsWrittenBlocksAndZerosElsewhere) {
  VhdSpec s;
  s.blocks[2] = {0x00, child_block()};  // the bitmap of a dynamic disk is not consulted
  Files files = {{"/vm/d.vhd", make_vhd(s)}};
  auto disk = open_disk("/vm/d.vhd", opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::vector<uint8_t> want(4 * kBlock);
  const auto block = child_block();
  std::copy(block.begin(), block.end(), want.begin() + 2 * kBlock);
  EXPECT_EQ(read_all(**disk), want);
}

// A disk grown after it was made keeps its original size in the footer
// beside the current one: the disk is as large as it is now.
TEST(Vhd, AGrownDiskIsItsCurrentSize) {
  VhdSpec s;
  // Block 3 lies past the original size of two blocks, so its data can be read only if the current
  // size counts.
  s.blocks[3] = {0x00, child_block()};
  std::vector<uint8_t> image = make_vhd(s);
  // Both footers (the copy at the start, the one at the end) say it was made
  // with two blocks.
  for (const size_t footer : {size_t{0}, image.size() - 512}) {
    put_be64(image, footer + 40, 2 * kBlock);
    // The size is part of the summed bytes, so each footer needs a new checksum to stay valid.
    checksum(image, footer, 512, 64);
  }
  Files files = {{"/vm/grown.vhd", image}};
  auto disk = open_disk("/vm/grown.vhd", opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ((*disk)->size().value(), 4 * kBlock);
  std::vector<uint8_t> want(4 * kBlock);
  const auto block = child_block();
  std::copy(block.begin(), block.end(), want.begin() + 3 * kBlock);
  EXPECT_EQ(read_all(**disk), want);
}

TEST(Vhd, FixedIsItsDataWithoutTheFooter) {
  VhdSpec s;
  s.type = 2;
  s.size = 3 * 512;
  Files files = {{"f.vhd", make_vhd(s, filled(3 * 512, 0x5a))}};
  auto disk = open_disk("f.vhd", opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ(read_all(**disk), filled(3 * 512, 0x5a));
}

TEST(Vhd, DifferencingTakesEachSectorFromWhereItsBitSays) {
  VhdSpec parent;
  parent.type = 2;
  parent.id = 7;
  VhdSpec child;
  child.type = 4;
  child.parent_id = 7;
  child.parent_name = "p.vhd";
  child.locators = {{kVhdLocatorRelative, ".\\p.vhd"}};
  // The highest bit stands for sector 0, so the set bits 6, 4 and 0 are sectors 1, 3 and 7.
  child.blocks[1] = {0b01010001, child_block()};  // sectors 1, 3 and 7 are the child's
  Files files = {{"/vm/p.vhd", make_vhd(parent, parent_bytes())}, {"/vm/c.vhd", make_vhd(child)}};
  auto disk = open_disk("/vm/c.vhd", opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::vector<uint8_t> want = parent_bytes();
  for (int sector : {1, 3, 7}) {
    std::fill_n(want.begin() + kBlock + sector * 512, 512, uint8_t(0xc0 + sector));
  }
  EXPECT_EQ(read_all(**disk), want);
  // A read that starts inside a sector and ends inside another.
  std::vector<uint8_t> part(700);
  // Starts 100 bytes into sector 3 of block 1: the first 412 bytes are the child's, the other 288
  // come from the parent's sector 4.
  ASSERT_TRUE(read_exact_at(**disk, kBlock + 3 * 512 + 100, part));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + kBlock + 3 * 512 + 100));
}

struct ParentCase {
  const char* name;
  std::vector<std::pair<uint32_t, std::string>> locators;
  std::string parent_name;
  std::vector<std::pair<std::string, uint8_t>> parents;  // path, unique id
  std::string err = "";  // empty: opens, with the parent whose id is 7
};

class VhdParent : public testing::TestWithParam<ParentCase> {};

TEST_P(VhdParent, IsFoundByItsLocatorsInOrder) {
  const ParentCase& c = GetParam();
  VhdSpec child;
  child.type = 4;
  child.parent_id = 7;
  child.parent_name = c.parent_name;
  child.locators = c.locators;
  Files files = {{"/vm/c.vhd", make_vhd(child)}};
  for (const auto& [path, id] : c.parents) {
    VhdSpec parent;
    parent.type = 2;
    parent.id = id;
    // Each parent is filled with its own id, so the bytes read back show which candidate was
    // opened.
    files[path] = make_vhd(parent, filled(4 * kBlock, id));
  }
  auto disk = open_disk("/vm/c.vhd", opener(files));
  if (!c.err.empty()) {
    ASSERT_FALSE(disk);
    EXPECT_EQ(disk.error().message, c.err);
    return;
  }
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ(read_all(**disk), filled(4 * kBlock, 7));
}

const std::string kIds7 = "07070707070707070707070707070707";

// In RelativeFirst the absolute locator is stored first, yet the relative one wins: the kind
// decides, not the place in the header. Backslashes turn into slashes and a leading ".\" is
// dropped, but ".." stays, hence the key "/vm/../base/p.vhd". In NoneFound the name beside the
// child is /vm/p.vhd again, and the message lists it once.
INSTANTIATE_TEST_SUITE_P(
    Locators, VhdParent,
    testing::Values(
        ParentCase{"RelativeFirst",
                   {{kVhdLocatorAbsolute, "/abs/p.vhd"}, {kVhdLocatorRelative, "..\\base\\p.vhd"}},
                   "p.vhd",
                   {{"/vm/../base/p.vhd", 7}, {"/abs/p.vhd", 8}, {"/vm/p.vhd", 9}}},
        ParentCase{"AbsoluteWhenRelativeIsMissing",
                   {{kVhdLocatorRelative, "gone.vhd"}, {kVhdLocatorAbsolute, "/abs/p.vhd"}},
                   "p.vhd",
                   {{"/abs/p.vhd", 7}, {"/vm/p.vhd", 9}}},
        ParentCase{"OldAsciiLocators",
                   {{kVhdLocatorAbsoluteAscii, "/abs/p.vhd"}, {kVhdLocatorRelativeAscii, "base\\p.vhd"}},
                   "p.vhd",
                   {{"/vm/base/p.vhd", 7}, {"/abs/p.vhd", 8}}},
        ParentCase{"NameBesideTheChildLast",
                   {{kVhdLocatorRelative, "gone.vhd"}, {kVhdLocatorAbsolute, "C:\\VMs\\p.vhd"}},
                   "p.vhd",
                   {{"/vm/p.vhd", 7}}},
        ParentCase{"WrongUniqueIdIsNotTaken",
                   {{kVhdLocatorRelative, "p.vhd"}},
                   "p.vhd",
                   {{"/vm/p.vhd", 8}},
                   "/vm/c.vhd: parent /vm/p.vhd has unique id 08080808080808080808080808080808, "
                   "not " + kIds7},
        ParentCase{"NoneFound",
                   {{kVhdLocatorRelative, ".\\p.vhd"}, {kVhdLocatorAbsolute, "C:\\VMs\\p.vhd"}},
                   "p.vhd",
                   {},
                   "/vm/c.vhd: parent \"p.vhd\" not found (looked for /vm/p.vhd, C:/VMs/p.vhd)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Vhd, ADamagedFooterLeavesTheCopyAtTheStart) {
  VhdSpec s;
  s.blocks[0] = {0xff, child_block()};
  auto bytes = make_vhd(s);
  // Byte 50 lies in the current size (48 to 55).
  bytes[bytes.size() - 512 + 50] ^= 1;  // the last footer's size, checksum now wrong
  Files files = {{"d.vhd", bytes}};
  auto disk = open_disk("d.vhd", opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ(read_all(**disk).front(), 0xc0);

  // A fixed disk has no copy of its footer at the start, so the same damage leaves nothing to fall
  // back on and the open fails.
  VhdSpec fixed;
  fixed.type = 2;
  auto broken = make_vhd(fixed, filled(fixed.size, 1));
  broken[broken.size() - 512 + 50] ^= 1;
  files = {{"f.vhd", broken}};
  disk = open_disk("f.vhd", opener(files));
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message, "f.vhd: VHD footer checksum does not match");
}

std::string chain_name(int i) { return "d" + std::to_string(i) + ".vhd"; }

// Each disk names the next as its parent with a matching id and no locators, so it is found by
// name alone. d0 to d63 are the 64 levels allowed and d64 is refused. The chain runs on to d69 so
// that the limit is met before the missing d70.
TEST(Vhd, AChainDeeperThan64LevelsStops) {
  Files files;
  for (int i = 0; i < 70; ++i) {
    VhdSpec child;
    child.type = 4;
    child.id = uint8_t(i);
    child.parent_id = uint8_t(i + 1);
    child.parent_name = chain_name(i + 1);
    files[chain_name(i)] = make_vhd(child);
  }
  auto disk = open_disk("d0.vhd", opener(files));
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message, "d64.vhd: image chain is deeper than 64 levels");
}

}  // namespace
}  // namespace qm
