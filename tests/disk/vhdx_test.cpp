// The VHDX header, region table and metadata decoders and the VDI header
// decoder on bytes made here: the fields a reader needs, and the damage and
// the kinds each refuses by name. Then both readers on images the build
// made (tests/images/make_shapes.sh): a VHDX past its first chunk of
// blocks, a differencing block with one sector of its own, a VDI block
// marked zero.
#include "disk/vhdx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/little_endian.h"
#include "disk/open_disk.h"
#include "disk/vdi.h"
#include "platform/device.h"
#include "support/memory_files.h"
#include "support/put_bytes.h"

namespace qm {
namespace {

using test::put32;
using test::put64;

// Writes over bytes already in `b` and never grows it, so the caller must size the buffer first. A
// list shorter than 16 bytes leaves the rest of the GUID as it was.
void put_guid(std::vector<uint8_t>& b, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + at);
}
// The checksum covers the whole buffer with its own four bytes at 4 to 7 taken as zero, so they
// are cleared before it is computed. Call this last: a later change to any byte makes the stored
// value stale.
void set_crc(std::vector<uint8_t>& b) {
  put32(b, 4, 0);
  put32(b, 4, crc32c(b));
}

std::vector<uint8_t> header(uint64_t sequence) {
  std::vector<uint8_t> h(kVhdxHeaderSize);
  std::memcpy(h.data(), "head", 4);
  put64(h, 8, sequence);
  h[66] = 1;  // version
  set_crc(h);
  return h;
}

TEST(VhdxHeader, ValidOnlyWithItsChecksumAndVersion) {
  auto h = header(9);
  auto decoded = decode_vhdx_header(h);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sequence, 9u);
  // header() leaves byte 100 at zero and the checksum is not redone here, so the flipped bit has
  // to be caught by the checksum.
  h[100] ^= 1;
  EXPECT_FALSE(decode_vhdx_header(h));
  h = header(9);
  h[66] = 2;
  // Without a fresh checksum the header would be refused for the changed byte, and the version
  // check would go untested.
  set_crc(h);
  EXPECT_FALSE(decode_vhdx_header(h));
}

const std::initializer_list<uint8_t> kBat = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                                             0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
const std::initializer_list<uint8_t> kMetadata = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                                  0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};

// Entries are 32 bytes each from offset 16: the GUID, the file offset at +16, the length at +24
// and the required flag at +28. The BAT entry comes first but lies later in the file, at 3 MiB
// against 2 MiB, so a decoder that swapped the two would be noticed.
std::vector<uint8_t> regions(bool unknown_required) {
  std::vector<uint8_t> r(kVhdxRegionTableSize);
  std::memcpy(r.data(), "regi", 4);
  // The entry count has to agree with what is written below: the third entry, at 16 + 2 * 32 = 80,
  // is only looked at when it is counted.
  put32(r, 8, unknown_required ? 3 : 2);
  put_guid(r, 16, kBat);
  put64(r, 32, 3 << 20);
  put32(r, 40, 1 << 20);
  put_guid(r, 48, kMetadata);
  put64(r, 64, 2 << 20);
  put32(r, 72, 1 << 20);
  if (unknown_required) {
    // The first GUID group is a little-endian 32-bit number, so bytes 1, 2, 3, 0 print as 00030201
    // in the expected message. The other 13 bytes stay zero.
    put_guid(r, 80, {1, 2, 3});
    put32(r, 108, 1);
  }
  set_crc(r);
  return r;
}

TEST(VhdxRegions, PlaceTheBatAndTheMetadata) {
  auto decoded = decode_vhdx_region_table(regions(false));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->bat_offset, 3u << 20);
  EXPECT_EQ(decoded->metadata_offset, 2u << 20);
  auto unknown = decode_vhdx_region_table(regions(true));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "VHDX region {00030201-0000-0000-0000-000000000000} is required and not known");
  auto damaged = regions(false);
  // Byte 40 is the low byte of the BAT's length, which becomes 1 MiB + 1. The message must still
  // name the checksum, not the length.
  damaged[40] ^= 1;
  EXPECT_EQ(decode_vhdx_region_table(damaged).error().message,
            "VHDX region table checksum does not match");
}

// The defaults describe a valid disk, so a case sets just the fields it is about.
struct MetadataSpec {
  uint32_t block_size = 1 << 20;
  uint32_t sector = 512;
  uint64_t size = 64 << 20;
  bool parent = false;
};

// The buffer stands for the whole metadata region: a table of 32-byte entries from offset 32, and
// the items' values from 64 KiB on. Item offsets count from the start of the region. Unlike the
// header and the region table, nothing here needs a checksum.
std::vector<uint8_t> metadata(const MetadataSpec& s) {
  std::vector<uint8_t> m(1 << 20);
  std::memcpy(m.data(), "metadata", 8);
  // The entry count, which must match the number of item() calls below.
  m[10] = s.parent ? 4 : 3;
  auto item = [&m](size_t i, std::initializer_list<uint8_t> guid, uint32_t at, uint32_t length) {
    put_guid(m, 32 + 32 * i, guid);
    put32(m, 32 + 32 * i + 16, at);
    put32(m, 32 + 32 * i + 20, length);
    put32(m, 32 + 32 * i + 24, 4);
  };
  item(0, {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D, 0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B},
       0x10000, 8);
  put32(m, 0x10000, s.block_size);
  put32(m, 0x10004, s.parent ? 2 : 0);
  item(1, {0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48, 0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8},
       0x10008, 8);
  put64(m, 0x10008, s.size);
  item(2, {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47, 0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F},
       0x10010, 4);
  put32(m, 0x10010, s.sector);
  if (s.parent) {
    // One key and value: "k" = "v", after the locator's header and entry.
    item(3, {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45, 0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C},
         0x10020, 36);
    // The locator has a 20-byte header with its entry count at 18, then one 12-byte entry, so the
    // strings start at 32. Key and value are UTF-16, two bytes each, at 32 and 34, which gives the
    // item's length of 36. Their offsets count from the start of the locator.
    m[0x10020 + 18] = 1;
    put32(m, 0x10020 + 20, 32);
    put32(m, 0x10020 + 24, 34);
    m[0x10020 + 28] = 2;
    m[0x10020 + 30] = 2;
    m[0x10020 + 32] = 'k';
    m[0x10020 + 34] = 'v';
  }
  return m;
}

// An empty `err` means the metadata must decode and match `spec`; otherwise decoding must fail
// with exactly that message.
struct MetadataCase {
  const char* name;
  MetadataSpec spec;
  std::string err;
};

class VhdxMetadataDecode : public testing::TestWithParam<MetadataCase> {};

TEST_P(VhdxMetadataDecode, GivesTheDisksShapeOrSaysWhatIsWrong) {
  const MetadataCase& c = GetParam();
  auto decoded = decode_vhdx_metadata(metadata(c.spec));
  if (!c.err.empty()) {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, c.err);
    return;
  }
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->block_size, c.spec.block_size);
  EXPECT_EQ(decoded->logical_sector_size, c.spec.sector);
  EXPECT_EQ(decoded->virtual_size, c.spec.size);
  EXPECT_EQ(decoded->has_parent, c.spec.parent);
  if (c.spec.parent) {
    EXPECT_EQ(decoded->parent_locator.at("k"), "v");
  }
}

// Each refused case breaks one rule. For the last, 64 MiB + 512 is 67109376 bytes, a whole number
// of 512-byte sectors but 16384.125 sectors of 4096.
INSTANTIATE_TEST_SUITE_P(
    Items, VhdxMetadataDecode,
    testing::Values(
        MetadataCase{"Dynamic", {}, ""},
        MetadataCase{"Sectors4096", {.block_size = 32 << 20, .sector = 4096}, ""},
        MetadataCase{"WithParent", {.parent = true}, ""},
        MetadataCase{"BlockNotAPowerOfTwo", {.block_size = 3 << 20}, "VHDX block size 3145728 is not valid"},
        MetadataCase{"BlockTooLarge", {.block_size = 512u << 20}, "VHDX block size 536870912 is not valid"},
        MetadataCase{"Sector1024", {.sector = 1024}, "VHDX logical sector size 1024 is not valid"},
        MetadataCase{"SizeNotWholeSectors", {.sector = 4096, .size = (64 << 20) + 512},
                     "VHDX virtual size 67109376 is not valid"}),
    [](const auto& info) { return std::string(info.param.name); });

// A consistent header: 4 blocks of 1 MiB for a 4 MiB disk. The version keeps its major number in
// the high 16 bits, so 0x00010001 is 1.1 and 0x00000001 is 0.1.
std::vector<uint8_t> vdi(uint32_t type, uint32_t version = 0x00010001) {
  std::vector<uint8_t> h(kVdiHeaderEnd);
  put32(h, 0x40, 0xbeda107f);
  put32(h, 0x44, version);
  put32(h, 0x4C, type);
  put32(h, 0x154, 0x200);
  put32(h, 0x158, 0x1000);
  put64(h, 0x170, 4 << 20);
  put32(h, 0x178, 1 << 20);
  put32(h, 0x180, 4);
  return h;
}

TEST(VdiHeader, ReadsDynamicAndFixedAndRefusesTheRestByName) {
  auto dynamic = decode_vdi_header(vdi(1));
  ASSERT_TRUE(dynamic) << dynamic.error().message;
  EXPECT_EQ(dynamic->disk_size, 4u << 20);
  EXPECT_EQ(dynamic->blocks, 4u);
  EXPECT_TRUE(decode_vdi_header(vdi(2)));
  EXPECT_EQ(decode_vdi_header(vdi(4)).error().message, "differencing VDI images are not read");
  EXPECT_EQ(decode_vdi_header(vdi(3)).error().message, "undo VDI images are not read");
  EXPECT_EQ(decode_vdi_header(vdi(1, 0x00000001)).error().message, "VDI version 0.1 is not read");
  auto small_map = vdi(1);
  // Three blocks of 1 MiB map 3 MiB of a 4 MiB disk, so the last block would have no entry.
  put32(small_map, 0x180, 3);
  EXPECT_EQ(decode_vdi_header(small_map).error().message, "VDI block map is smaller than the disk");
}

// --- The readers over built images -----------------------------------------

constexpr uint64_t kMiB = 1 << 20;

// With 512-byte sectors a chunk is 4096 blocks of 1 MiB: the BAT holds a
// sector-bitmap entry after each, so block 4096 is entry 4097.
TEST(VhdxRead, BlocksPastTheFirstChunkReadTheirOwnData) {
  auto disk = open_disk(built_image_path("shapes/past_chunk.vhdx"), open_device);
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ((*disk)->size().value(), 4100 * kMiB);
  struct Block {
    uint64_t at;
    uint8_t value;
  };
  // Neighbouring blocks hold different values so that an index off by one shows. If the bitmap
  // entry were not skipped, block 4097 would use entry 4097, which is block 4096's, and read 0x5a
  // instead of 0xa5.
  for (const Block& b : {Block{0, 0x33}, Block{4095 * kMiB, 0}, Block{4096 * kMiB, 0x5a},
                         Block{4097 * kMiB, 0xa5}, Block{4098 * kMiB, 0}}) {
    SCOPED_TRACE(b.at);
    std::string error;
    EXPECT_EQ(read_all(**disk, b.at, kMiB, &error), byte_runs({{kMiB, b.value}})) << error;
  }
}

// The child differs from its parent in one sector, the first of block 1:
// its bitmap byte is 0x01. That sector comes from the child, the sectors on
// either side from the parent, in one read.
TEST(VhdxRead, APartlyPresentBlockTakesEachSectorFromWhereItsBitSays) {
  const std::string path = built_image_path("shapes/one_sector.vhdx");
  auto disk = open_disk(path, open_device);
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  // The read starts in block 0's last sector and crosses into block 1: 512 bytes of the parent,
  // the child's 512, then two more parent sectors.
  EXPECT_EQ(read_all(**disk, kMiB - 512, 2048, &error),
            byte_runs({{512, 0x11}, {512, 0x22}, {1024, 0x11}}))
      << error;
  EXPECT_EQ(read_all(**disk, 0, 2 * kMiB, &error),
            file_contents(built_image_path("shapes/one_sector.raw")))
      << error;
}

// A block map entry of 0xFFFFFFFE: a block that reads as zeros, with no
// data in the file.
TEST(VdiRead, ABlockMarkedZeroReadsAsZeros) {
  // The image is changed in memory only; the built file stays as it is for other tests.
  std::vector<uint8_t> image = file_contents(built_image_path("disk_gpt512.vdi"));
  const std::vector<uint8_t> block1 = file_contents(built_image_path("disk_gpt512.img"), kMiB, kMiB);
  ASSERT_GT(image.size(), 0x200u);
  ASSERT_EQ(block1.size(), kMiB);
  const uint32_t map = u32_at(image, 0x154);
  const uint32_t block = u32_at(image, 0x178);
  // The expected bytes are put together in 1 MiB pieces, so they line up with the disk's blocks
  // only at this block size.
  ASSERT_EQ(block, kMiB);
  ASSERT_NE(u32_at(image, map), 0xFFFFFFFFu);  // block 0 (the GPT) is stored
  // The map has one 4-byte entry per block, so its first entry is block 0's. The block's old data
  // stays in the file, and a reader that still followed it would return the GPT instead of zeros.
  put32(image, map, 0xFFFFFFFE);
  const MemoryFiles files = {{"d.vdi", image}};
  auto disk = open_disk("d.vdi", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::vector<uint8_t> want(kMiB, 0);  // then block 1 as the raw disk holds it
  want.insert(want.end(), block1.begin(), block1.end());
  std::string error;
  // Reading both blocks at once also shows that the mark affects block 0 alone and that block 1 is
  // still found through its own entry.
  EXPECT_EQ(read_all(**disk, 0, 2 * kMiB, &error), want) << error;
}

}  // namespace
}  // namespace qm
