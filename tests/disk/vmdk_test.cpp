// VMDK: the descriptor's lines (extent kinds in order, quoted names, the
// parent hint, refused kinds, damaged lines), the sparse header's checks,
// and small disks read whole: FLAT, ZERO and SPARSE extents in one
// descriptor, grains from the parent, zeroed grains, a grain table that
// points into itself, and a missing extent named by its path; then images
// qemu made (tests/images/make_shapes.sh): a streamOptimized disk with a
// grain table missing and with a grain's stream cut short, a child larger
// than its parent.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "disk/vmdk_descriptor.h"
#include "disk/vmdk_sparse.h"
#include "base/little_endian.h"
#include "platform/device.h"
#include "support/memory_files.h"
#include "support/put_bytes.h"

namespace qm {
namespace {

TEST(VmdkDescriptor, ExtentsInOrderWithTheirFilesAndTheParent) {
  const std::string text =
      "# Disk DescriptorFile\r\nversion=1\r\nCID=fffffffe\r\nparentCID=12345678\r\n"
      "createType=\"twoGbMaxExtentFlat\"\r\nparentFileNameHint=\"..\\base dir\\base.vmdk\"\r\n"
      "# Extent description\r\n"
      "RW 4194304 FLAT \"disk f001.vmdk\" 0\r\n"
      "RDONLY 100 VMFS \"raw.bin\" 2048\r\n"
      "NOACCESS 8 ZERO\r\n"
      "RW 64 SPARSE \"s.vmdk\"\r\n"
      "RW 16 VMFSRDM \"rdm.bin\"\r\n"
      "\r\n#DDB\r\nddb.virtualHWVersion = \"4\"\r\n";
  auto d = parse_vmdk_descriptor(text, "d.vmdk");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->create_type, "twoGbMaxExtentFlat");
  EXPECT_EQ(d->parent_hint, "..\\base dir\\base.vmdk");
  EXPECT_EQ(d->cid, "fffffffe");
  EXPECT_EQ(d->parent_cid, "12345678");
  ASSERT_EQ(d->extents.size(), 5u);
  EXPECT_EQ(d->extents[0].kind, VmdkExtentKind::kFlat);
  EXPECT_EQ(d->extents[0].sectors, 4194304u);
  EXPECT_EQ(d->extents[0].file, "disk f001.vmdk");
  EXPECT_EQ(d->extents[1].kind, VmdkExtentKind::kFlat);
  EXPECT_EQ(d->extents[1].first_sector, 2048u);
  EXPECT_EQ(d->extents[2].kind, VmdkExtentKind::kZero);
  EXPECT_EQ(d->extents[2].sectors, 8u);
  EXPECT_EQ(d->extents[3].kind, VmdkExtentKind::kSparse);
  EXPECT_EQ(d->extents[3].file, "s.vmdk");
  EXPECT_EQ(d->extents[4].first_sector, 0u);
}

// The ids compare as numbers, in either case; a child that kept no parent
// id (ffffffff) or ids that are missing or not hex say nothing.
TEST(VmdkDescriptor, ParentCidMatchesAsAHexNumber) {
  struct Case {
    const char* parent;
    const char* child;
    bool matches;
  };
  for (const Case& c : {Case{"70e1058c", "70e1058c", true}, Case{"70E1058C", "70e1058c", true},
                        Case{"70e1058c", "51fd96f0", false}, Case{"0", "00000000", true},
                        Case{"1", "00000002", false}, Case{"70e1058c", "ffffffff", true},
                        Case{"", "51fd96f0", true}, Case{"70e1058c", "", true},
                        Case{"zz", "51fd96f0", true}, Case{"70e1058c", "1ffffffff", true}}) {
    EXPECT_EQ(vmdk_parent_cid_matches(c.parent, c.child), c.matches) << c.parent << " " << c.child;
  }
}

TEST(VmdkDescriptor, TextEndsAtItsFirstNul) {
  std::string text = "createType=\"monolithicSparse\"\nRW 10 SPARSE \"a.vmdk\"\n";
  // The NULs are added as a counted string because a literal would stop at the first one. If
  // parsing went on past them, the ZERO line would become a second extent.
  text += std::string(3, '\0') + "RW 5 ZERO\n";
  auto d = parse_vmdk_descriptor(text, "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->extents.size(), 1u);
}

struct BadLine {
  const char* name;
  std::string line;
  std::string err;  // after "d.vmdk: "
};

class VmdkDescriptorRefuses : public testing::TestWithParam<BadLine> {};

TEST_P(VmdkDescriptorRefuses, NamingTheLineOrTheKind) {
  const BadLine& c = GetParam();
  auto d = parse_vmdk_descriptor("# Disk DescriptorFile\n\n" + c.line + "\n", "d.vmdk");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "d.vmdk: " + c.err);
}

// The size 99999999999999999999 has valid digits only but exceeds the largest 64-bit value,
// 18446744073709551615, so it must be refused rather than wrapped. The start sector may be left
// out, but when something stands in its place it has to be a number.
const BadLine kBadLines[] = {
    {"VmfsSparse", "RW 10 VMFSSPARSE \"a.vmdk\"", "VMDK extents of type VMFSSPARSE are not read"},
    {"SeSparse", "RW 10 SESPARSE \"a.vmdk\"", "VMDK extents of type SESPARSE are not read"},
    {"NoType", "RW 10", "damaged VMDK descriptor (line 3)"},
    {"SizeNotANumber", "RW 1x0 FLAT \"a\"", "damaged VMDK descriptor (line 3)"},
    {"NameNotQuoted", "RW 10 FLAT a.vmdk", "damaged VMDK descriptor (line 3)"},
    {"NameNotClosed", "RW 10 SPARSE \"a.vmdk", "damaged VMDK descriptor (line 3)"},
    {"OffsetNotANumber", "RW 10 FLAT \"a\" zz", "damaged VMDK descriptor (line 3)"},
    {"SizeTooLarge", "RW 99999999999999999999 ZERO", "damaged VMDK descriptor (line 3)"},
};

INSTANTIATE_TEST_SUITE_P(Lines, VmdkDescriptorRefuses, testing::ValuesIn(kBadLines),
                         [](const auto& info) { return info.param.name; });

// Writes the low `width` bytes of `value`, lowest first, and grows the buffer with zeros when the
// field ends past it. `width` may be at most 8, the size of the value being shifted.
void put_le(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  if (b.size() < at + width) b.resize(at + width);
  for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

// A sparse extent of 1-sector grains: header, grain directory at sector 1,
// one grain table of `table.size()` entries at sector 2, grains from sector
// 3 on (the overhead).
std::vector<uint8_t> sparse_extent(const std::vector<uint32_t>& table,
                                   const std::vector<std::vector<uint8_t>>& grains,
                                   uint32_t flags = 1u << 2, const std::string& descriptor = "") {
  std::vector<uint8_t> b(512);
  std::memcpy(b.data(), "KDMV", 4);
  put_le(b, 4, 1, 4);
  // With the default, bit 2, a table entry of 1 stands for a zeroed grain. With flags of 0 the
  // same entry is an ordinary sector number, which the damage cases below rely on.
  put_le(b, 8, flags, 4);
  put_le(b, 12, table.size(), 8);  // capacity
  put_le(b, 20, 1, 8);             // grain
  put_le(b, 44, table.size(), 4);
  put_le(b, 56, 1, 8);
  put_le(b, 64, 3, 8);
  // The header, directory and table get their three sectors before any grain is appended, which
  // puts the first grain at sector 3, the number the tests write in their tables. The table has to
  // fit its one sector, so it can hold at most 128 entries.
  b.resize(3 * 512);
  put_le(b, 512, 2, 4);
  for (size_t i = 0; i < table.size(); ++i) put_le(b, 1024 + 4 * i, table[i], 4);
  for (const auto& grain : grains) {
    b.insert(b.end(), grain.begin(), grain.end());
    b.resize((b.size() + 511) / 512 * 512);
  }
  if (!descriptor.empty()) {
    // The descriptor's sector is taken from the size before the text is appended: with one grain
    // the file is 2048 bytes long, so the descriptor starts at sector 4. Its size is fixed at one
    // sector, so the text must not exceed 512 bytes.
    put_le(b, 28, b.size() / 512, 8);
    put_le(b, 36, 1, 8);
    b.insert(b.end(), descriptor.begin(), descriptor.end());
    b.resize((b.size() + 511) / 512 * 512);
  }
  return b;
}

std::vector<uint8_t> sector(uint8_t value) { return std::vector<uint8_t>(512, value); }

// One field of a valid header to overwrite: `width` bytes at `at`. `err` carries its own colon
// because " is truncated" follows the name without one.
struct HeaderCase {
  const char* name;
  size_t at;
  uint64_t value;
  size_t width;
  std::string err;  // after "s.vmdk"
};

class VmdkSparseHeaderCheck : public testing::TestWithParam<HeaderCase> {};

// The decoder gets just the first sector, plus the length of the whole file, here three sectors.
// It needs that length to tell that a directory or descriptor lies past the end.
TEST_P(VmdkSparseHeaderCheck, RefusesWhatItCannotRead) {
  const HeaderCase& c = GetParam();
  std::vector<uint8_t> b = sparse_extent({0, 0}, {});
  put_le(b, c.at, c.value, c.width);
  auto h = decode_vmdk_sparse_header(Bytes(b).first(512), b.size(), "s.vmdk");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "s.vmdk" + c.err);
}

// HugeDirectory claims 2^40 sectors in 1-sector grains; at two entries per table that takes 2^39
// directory entries of 4 bytes, far above 16 MiB. CompressionUnknown sets flag bit 16 while the
// compression field stays 0, hence "compression 0". A grain of 8192 is a power of two, so it is
// the upper limit that refuses it.
const HeaderCase kHeaderCases[] = {
    {"Version4", 4, 4, 4, ": VMDK sparse version 4 is not read"},
    {"GrainNotAPowerOfTwo", 20, 3, 8, ": damaged VMDK sparse header (grain size 3)"},
    {"GrainTooLarge", 20, 8192, 8, ": damaged VMDK sparse header (grain size 8192)"},
    {"NoGrainTableEntries", 44, 0, 4, ": damaged VMDK sparse header (grain table size 0)"},
    {"CompressionUnknown", 8, 1u << 16, 4, ": VMDK compression 0 is not read"},
    {"DirectoryPastTheEnd", 56, 1000, 8, " is truncated"},
    {"DirectoryAtSector0", 56, 0, 8, ": damaged VMDK sparse header (grain directory at sector 0)"},
    {"DescriptorPastTheEnd", 36, 100, 8, " is truncated"},
    {"HugeDirectory", 12, 1ull << 40, 8,
     ": damaged VMDK sparse header (grain directory larger than 16 MiB)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VmdkSparseHeaderCheck, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return info.param.name; });

// A descriptor of a FLAT extent (from sector 1 of its file), a ZERO extent
// and a SPARSE one whose grains are: written, zeroed, from the parent.
TEST(VmdkRead, ExtentsOneAfterAnother) {
  std::vector<uint8_t> flat(3 * 512);
  std::iota(flat.begin(), flat.end(), uint8_t(0));
  const std::string descriptor =
      "# Disk DescriptorFile\ncreateType=\"custom\"\nparentFileNameHint=\"p.img\"\n"
      "RW 2 FLAT \"f.bin\" 1\nRW 1 ZERO\nRW 3 SPARSE \"s.vmdk\"\n";
  // The sparse extent covers disk sectors 3 to 5: entry 3 points at the stored grain, entry 1 is a
  // zeroed grain, and entry 0 falls through to the parent. The parent is read at the offset in the
  // whole disk, not in the extent: sector 5 spans bytes 2560 to 3071, and the parent ends at 2972,
  // so 412 bytes are 0x77 and the last 100 are zero.
  MemoryFiles files = {
      {"vm/d.vmdk", std::vector<uint8_t>(descriptor.begin(), descriptor.end())},
      {"vm/f.bin", flat},
      {"vm/s.vmdk", sparse_extent({3, 1, 0}, {sector(0x5a)})},
      {"vm/p.img", std::vector<uint8_t>(6 * 512 - 100, 0x77)},
  };
  auto disk = open_disk("vm/d.vmdk", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ(*(*disk)->size(), 6u * 512);
  std::string error;
  const auto all = read_all(**disk, 0, 6 * 512, &error);
  ASSERT_EQ(error, "");
  std::vector<uint8_t> expected(flat.begin() + 512, flat.end());
  expected.resize(3 * 512, 0);
  const auto grain = sector(0x5a);
  expected.insert(expected.end(), grain.begin(), grain.end());
  expected.resize(5 * 512, 0);           // the zeroed grain
  expected.resize(6 * 512 - 100, 0x77);  // the parent's bytes
  expected.resize(6 * 512, 0);           // past the parent's end
  EXPECT_EQ(all, expected);
}

TEST(VmdkRead, MonolithicSparseWithItsParent) {
  const std::string descriptor =
      "# Disk DescriptorFile\ncreateType=\"monolithicSparse\"\nparentFileNameHint=\"base.vmdk\"\n"
      "RW 2 SPARSE \"child.vmdk\"\n";
  // The child's embedded descriptor names the child itself as its extent, which is not a loop. Its
  // first sector has no grain and comes from the base; its second is its own grain at sector 3.
  MemoryFiles files = {
      {"child.vmdk", sparse_extent({0, 3}, {sector(0x11)}, 0, descriptor)},
      {"base.vmdk", sparse_extent({3, 0}, {sector(0x22)})},
  };
  auto disk = open_disk("child.vmdk", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  auto all = read_all(**disk, 0, 1024, &error);
  ASSERT_EQ(error, "");
  // Bytes 511 and 512 lie on either side of the grain boundary, where the source changes from the
  // base to the child.
  EXPECT_EQ(all[0], 0x22);
  EXPECT_EQ(all[511], 0x22);
  EXPECT_EQ(all[512], 0x11);
}

struct DamageCase {
  const char* name;
  std::vector<uint32_t> table;
  uint32_t flags;
  std::string err;
};

class VmdkReadDamage : public testing::TestWithParam<DamageCase> {};

// The damage sits in grain table entries, so opening must still succeed and the error arrives with
// the read that needs the entry.
TEST_P(VmdkReadDamage, OneMessage) {
  const DamageCase& c = GetParam();
  MemoryFiles files = {{"s.vmdk", sparse_extent(c.table, {sector(1)}, c.flags)}};
  auto disk = open_disk("s.vmdk", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  read_all(**disk, 0, c.table.size() * 512, &error);
  EXPECT_EQ(error, c.err);
}

// The file has four sectors: header, directory, table at 2 and a grain at 3. Entry 2 is thus the
// table itself, entry 1 lies below the three sectors of overhead, and entry 9 is past the end.
// Sector 2 is below the overhead as well, yet the message must be the one about the table.
const DamageCase kDamageCases[] = {
    {"GrainOnItsTable", {3, 2}, 0, "s.vmdk: VMDK grain table at sector 2 points into itself"},
    {"GrainInTheHeader",
     {1},
     0,
     "s.vmdk: VMDK grain table at sector 2 points into the image's header"},
    {"GrainPastTheEnd", {3, 9}, 0, "s.vmdk is truncated"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VmdkReadDamage, testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return info.param.name; });

// Names in a descriptor are looked up beside the file that holds it, so the message shows
// a/gone-flat.vmdk. Both failures must come from opening, before any read.
TEST(VmdkRead, MissingExtentAndParentNameThePathLookedFor) {
  const std::string descriptor = "# Disk DescriptorFile\nRW 2 FLAT \"gone-flat.vmdk\" 0\n";
  MemoryFiles files = {{"a/d.vmdk", std::vector<uint8_t>(descriptor.begin(), descriptor.end())}};
  auto disk = open_disk("a/d.vmdk", memory_opener(files));
  ASSERT_FALSE(disk);
  EXPECT_EQ(error_text(disk.error()),
            "a/d.vmdk: extent a/gone-flat.vmdk: No such file or directory (os error 2)");

  const std::string child = "parentFileNameHint=\"gone.vmdk\"\nRW 1 SPARSE \"c.vmdk\"\n";
  files = {{"c.vmdk", sparse_extent({0}, {}, 0, child)}};
  disk = open_disk("c.vmdk", memory_opener(files));
  ASSERT_FALSE(disk);
  EXPECT_EQ(error_text(disk.error()),
            "c.vmdk: parent gone.vmdk: No such file or directory (os error 2)");
}

// The chain has to be checked while it is opened, since following a parent that leads back to the
// same file would never end.
TEST(VmdkRead, ParentThatIsItselfLoops) {
  const std::string child = "parentFileNameHint=\"c.vmdk\"\nRW 1 SPARSE \"c.vmdk\"\n";
  MemoryFiles files = {{"c.vmdk", sparse_extent({0}, {}, 0, child)}};
  auto disk = open_disk("c.vmdk", memory_opener(files));
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message, "c.vmdk: image chain loops");
}

// --- Images qemu made -------------------------------------------------------

// holes.vmdk: 96 MiB in three grain tables of 32 MiB; 1 MiB of 0x61 at 0
// and of 0x62 at 64 MiB. Its grain directory's sector, from the header or,
// when that says "at the end", from the footer.
uint64_t directory_offset(const std::vector<uint8_t>& image) {
  uint64_t sector = u64_at(image, 56);
  if (sector == ~uint64_t{0}) sector = u64_at(image, image.size() - 1024 + 56);
  return sector * 512;
}

// Without a table for 32 to 64 MiB, a read from inside that span into the
// next table's (as a partition that starts off a table's boundary reads)
// gives zeros up to the span's end, then the next table's data.
TEST(VmdkRead, AMissingGrainTableReadsZerosUpToTheNextTable) {
  std::vector<uint8_t> image = file_contents(built_image_path("shapes/holes.vmdk"));
  ASSERT_GT(image.size(), 1024u);
  const uint64_t directory = directory_offset(image);
  ASSERT_NE(u32_at(image, directory + 4), 0u);  // qemu wrote the empty table
  test::put32(image, directory + 4, 0);
  const MemoryFiles files = {{"h.vmdk", image}};
  auto disk = open_disk("h.vmdk", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  EXPECT_EQ(read_all(**disk, (64 << 20) - 1536, 4096, &error),
            byte_runs({{1536, 0}, {2560, 0x62}}))
      << error;
  EXPECT_EQ(read_all(**disk, (32 << 20) + 512, 32 << 20, &error),
            byte_runs({{(32 << 20) - 512, 0}, {512, 0x62}}))
      << error;
}

// The first grain's marker says its stream is half as long as it is: the
// grain cannot be inflated, and the read says so instead of giving zeros.
TEST(VmdkRead, AGrainWhoseStreamIsCutShortIsAnError) {
  std::vector<uint8_t> image = file_contents(built_image_path("shapes/holes.vmdk"));
  ASSERT_GT(image.size(), 1024u);
  const uint64_t table = uint64_t{u32_at(image, directory_offset(image))} * 512;
  const uint64_t grain = uint64_t{u32_at(image, table)} * 512;
  const uint32_t stored = u32_at(image, grain + 8);
  ASSERT_GT(stored, 16u);
  test::put32(image, grain + 8, stored / 2);
  const MemoryFiles files = {{"h.vmdk", image}};
  auto disk = open_disk("h.vmdk", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  for (const size_t length : {size_t{65536}, size_t{512}}) {  // the grain whole, and a part
    std::string error;
    EXPECT_EQ(read_all(**disk, 0, length, &error), std::vector<uint8_t>{});
    EXPECT_EQ(error, "h.vmdk: compressed grain at byte " + std::to_string(grain) +
                         " cannot be inflated (compressed data ends too soon)");
  }
}

// A 4 MiB child over a 1 MiB parent: past the parent's end it reads zeros.
TEST(VmdkRead, AChildLargerThanItsParentReadsZerosPastIt) {
  EXPECT_EQ(overlay_reads_zeros_past_its_base(built_image_path("shapes/over.vmdk")), "");
}

}  // namespace
}  // namespace qm
