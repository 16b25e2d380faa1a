// qcow2: the header's checks and refusals by feature, the L2 entry kinds
// (host, zero, unallocated, compressed with its size field as wide as the
// cluster size asks, subclusters), and small images read whole: clusters
// from the file, zeros, inflated clusters and a backing file shorter than
// the image; then images qemu made (tests/images/make_shapes.sh): a last
// compressed cluster that claims sectors past the end of the file, an
// overlay larger than its backing file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "disk/qcow2_format.h"
#include "disk/qcow2_reader.h"
#include "support/memory_device.h"
#include "platform/device.h"
#include "support/memory_files.h"

namespace qm {
namespace {

// Grows the buffer when the field lies past its end, so a caller can patch a field without sizing
// the image first. The highest byte goes first: 0x1234 with width 4 is stored as 00 00 12 34.
void put_be(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  if (b.size() < at + width) b.resize(at + width);
  for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(value >> (8 * (width - 1 - i)));
}

// A qcow2 image of 512-byte clusters: header in cluster 0, L1 in 1, one L2
// table in 2, data from cluster 3 on. `l2` gives the L2 entries (two words
// each with extended entries).
struct Image {
  uint32_t version = 3;
  // One 512-byte L2 table holds 64 standard entries and maps 32 KiB, so the single L1 entry
  // written below is enough for these 8 clusters.
  uint64_t size = 8 * 512;
  uint64_t incompatible = 0;
  // Entries left out stay zero in the table, which means unallocated. More than 64 words would run
  // past cluster 2 and push the data clusters away from the offsets the tests use.
  std::vector<uint64_t> l2;
  std::vector<std::vector<uint8_t>> data;  // clusters 3, 4, ...
  std::string backing;

  // The three metadata clusters are laid out first at fixed places, and the data is appended after
  // them, so data[i] starts at byte (3 + i) * 512.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(3 * 512);
    std::memcpy(b.data(), "QFI\xfb", 4);
    put_be(b, 4, version, 4);
    // Cluster bits 9, the smallest size used here, keep the images tiny: 1 << 9 = 512.
    put_be(b, 20, 9, 4);
    put_be(b, 24, size, 8);
    put_be(b, 36, 1, 4);
    put_be(b, 40, 512, 8);
    put_be(b, 72, incompatible, 8);
    // A header length of 104 ends just before the compression type byte, so a test that sets that
    // byte must raise the length too.
    put_be(b, 100, 104, 4);
    if (!backing.empty()) {
      // The name sits inside cluster 0, after the header fields, and must be at most 312 bytes
      // long to stay clear of the L1 table at 512.
      put_be(b, 8, 200, 8);
      put_be(b, 16, backing.size(), 4);
      std::memcpy(b.data() + 200, backing.data(), backing.size());
    }
    // The only L1 entry points at the L2 table in cluster 2.
    put_be(b, 512, 1024, 8);
    for (size_t i = 0; i < l2.size(); ++i) put_be(b, 1024 + 8 * i, l2[i], 8);
    for (const auto& cluster : data) {
      b.insert(b.end(), cluster.begin(), cluster.end());
      // Pads a short cluster, such as a compressed one, with zeros to the next multiple of 512, so
      // the following one starts on a cluster boundary.
      b.resize((b.size() + 511) / 512 * 512);
    }
    return b;
  }
};

// Values wrap after 255, so a 512-byte cluster holds the same 256-byte run twice, and different
// first values keep clusters apart.
std::vector<uint8_t> filled(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& in) {
  z_stream z{};
  // Negative window bits make a raw deflate stream, without the zlib header and checksum, with a
  // window of 4 KiB.
  deflateInit2(&z, 9, Z_DEFLATED, -12, 9, Z_DEFAULT_STRATEGY);
  // The 64 spare bytes leave room for input that does not shrink, so that one call with Z_FINISH
  // can complete the stream.
  std::vector<uint8_t> out(in.size() + 64);
  // zlib takes a pointer to non-const input but does not write through it.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One field to overwrite in a valid image. The expected text keeps its own colon, because the
// truncation message has none.
struct HeaderCase {
  const char* name;
  size_t at;
  uint64_t value;
  size_t width;
  std::string err;  // after "q.qcow2"
};

class Qcow2HeaderCheck : public testing::TestWithParam<HeaderCase> {};

TEST_P(Qcow2HeaderCheck, RefusesWhatItCannotRead) {
  const HeaderCase& c = GetParam();
  // Every case starts from an image that is otherwise valid, so the refusal can only come from the
  // one patched field.
  std::vector<uint8_t> b = Image{}.bytes();
  put_be(b, c.at, c.value, c.width);
  auto header = decode_qcow2_header(b, b.size(), "q.qcow2");
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message, "q.qcow2" + c.err);
}

// One L1 entry maps 64 * 512 bytes, so a disk one byte larger no longer fits. Offset 700 lies
// within the 1536-byte image but is no multiple of 512, while 51200 is aligned and past the end.
// The huge L1 must give the size message and not the truncation one, so the limit is checked
// before the file's end.
const HeaderCase kHeaderCases[] = {
    {"Version4", 4, 4, 4, ": qcow2 version 4 images are not read"},
    {"Encrypted", 32, 1, 4, ": encrypted qcow2 images are not read"},
    {"ExternalDataFile", 72, 1 << 2, 8, ": qcow2 images with an external data file are not read"},
    {"UnknownFeature", 72, 1 << 7, 8, ": qcow2 incompatible feature bit 7 is not known"},
    {"ClusterBits8", 20, 8, 4, ": damaged qcow2 header (cluster bits 8)"},
    {"ClusterBits22", 20, 22, 4, ": damaged qcow2 header (cluster bits 22)"},
    {"L1SmallerThanTheDisk", 24, 64ull * 512 + 1, 8,
     ": damaged qcow2 header (L1 table smaller than the disk)"},
    {"L1NotAligned", 40, 700, 8,
     ": damaged qcow2 header (L1 table offset not aligned to a cluster)"},
    {"L1PastTheEnd", 40, 512 * 100, 8, " is truncated"},
    {"L1Huge", 36, 0xffffffff, 4, ": damaged qcow2 header (L1 table larger than 32 MiB)"},
    {"BackingNameTooLong", 16, 1024, 4, ": damaged qcow2 header (backing file name)"},
    {"ExtendedL2WithSmallClusters", 72, 1 << 4, 8,
     ": damaged qcow2 header (extended L2 entries with clusters under 16 KiB)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Qcow2HeaderCheck, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return info.param.name; });

// Compression type 1 lets the image open, since its uncompressed clusters can still be read, and
// only an entry with bit 62 set is refused. Type 2 is refused with the header.
TEST(Qcow2HeaderCheck, ZstdNamedOnlyWhenACompressedClusterIsMet) {
  std::vector<uint8_t> b = Image{}.bytes();
  put_be(b, 72, 1 << 3, 8);
  put_be(b, 100, 112, 4);
  b[104] = 1;
  auto header = decode_qcow2_header(b, b.size(), "q.qcow2");
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_TRUE(header->zstd);
  auto entry = decode_qcow2_entry(*header, 1ull << 62, 0, 0, "q.qcow2");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message, "q.qcow2: zstd-compressed qcow2 clusters are not read");
  b[104] = 2;
  EXPECT_EQ(decode_qcow2_header(b, b.size(), "q.qcow2").error().message,
            "q.qcow2: qcow2 compression type 2 is not read");
}

TEST(Qcow2HeaderCheck, DirtyAndCorruptBitsAreFineForReading) {
  std::vector<uint8_t> b = Image{}.bytes();
  // The value 3 sets bits 0 and 1, which must not end in the refusal that unknown bits get.
  put_be(b, 72, 3, 8);
  EXPECT_TRUE(decode_qcow2_header(b, b.size(), "q.qcow2"));
}

// The compressed size's field starts at bit 62 - (cluster_bits - 8): the
// same entry means another offset and size in another cluster size.
struct CompressedCase {
  uint32_t cluster_bits;
  uint64_t offset;
  // Sectors beyond the first: the field counts 512-byte sectors touched, less one.
  uint64_t extra_sectors;
  uint64_t length;
};

TEST(Qcow2Entry, CompressedSizeFieldFollowsTheClusterSize) {
  // The length is (extra_sectors + 1) * 512 less the offset's place in its first sector. For
  // 0x1234 that place is 0x34, which leaves 460 bytes. With 3 extra sectors and 100 bytes in, 2048
  // - 100 = 1948 remain. The last case fills its 12-bit field and reaches 2 MiB, a whole cluster.
  const CompressedCase cases[] = {
      {9, 0x1234, 0, 512 - 0x34},
      {16, 0x10000 + 100, 3, 4 * 512 - 100},
      {21, (1ull << 40) + 512, 4095, 4096 * 512},
  };
  for (const CompressedCase& c : cases) {
    Qcow2Header h;
    h.version = 3;
    h.cluster_bits = c.cluster_bits;
    h.cluster_size = uint64_t{1} << c.cluster_bits;
    // Gives 61 for 9 cluster bits, 54 for 16 and 49 for 21. The offset takes the bits below, so a
    // wrong shift would corrupt both values.
    const uint32_t shift = 62 - (c.cluster_bits - 8);
    const uint64_t entry = (1ull << 62) | (c.extra_sectors << shift) | c.offset;
    auto e = decode_qcow2_entry(h, entry, 0, 0, "q");
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->where, Qcow2Where::kCompressed) << c.cluster_bits;
    EXPECT_EQ(e->offset, c.offset) << c.cluster_bits;
    EXPECT_EQ(e->length, c.length) << c.cluster_bits;
  }
}

TEST(Qcow2Entry, SubclustersGoByTheirBitmap) {
  Qcow2Header h;
  h.version = 3;
  h.cluster_bits = 16;
  h.cluster_size = 65536;
  h.extended_l2 = true;
  const uint64_t entry = 0x50000;
  // The low 32 bits mark allocated subclusters and the high 32 mark zero ones. Subcluster 3 is
  // allocated, 5 is zero, 7 is both and must read as zero, and 4 is neither, so it is unallocated
  // although the entry has a host cluster.
  const uint64_t bitmap = (1ull << 3) | (1ull << (32 + 5)) | (1ull << 7) | (1ull << (32 + 7));
  EXPECT_EQ(decode_qcow2_entry(h, entry, bitmap, 3, "q")->where, Qcow2Where::kHost);
  // A 64 KiB cluster has 32 subclusters of 2048 bytes each, so number 3 starts 6144 bytes into the
  // host cluster.
  EXPECT_EQ(decode_qcow2_entry(h, entry, bitmap, 3, "q")->offset, 0x50000u + 3 * 2048);
  EXPECT_EQ(decode_qcow2_entry(h, entry, bitmap, 5, "q")->where, Qcow2Where::kZero);
  EXPECT_EQ(decode_qcow2_entry(h, entry, bitmap, 7, "q")->where, Qcow2Where::kZero);
  EXPECT_EQ(decode_qcow2_entry(h, entry, bitmap, 4, "q")->where, Qcow2Where::kUnallocated);
  // The zero flag of a standard entry means nothing here.
  EXPECT_EQ(decode_qcow2_entry(h, 1, 0, 0, "q")->where, Qcow2Where::kUnallocated);
  // Subcluster 0 is marked allocated but the entry has no host offset. Taking it as offset 0 would
  // return the image's own header as data.
  auto orphan = decode_qcow2_entry(h, 0, 1, 0, "q");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message,
            "q: damaged qcow2 L2 entry (allocated subcluster without a cluster)");
}

TEST(Qcow2Entry, ZeroFlagOnlyFromVersion3) {
  Qcow2Header h;
  h.cluster_bits = 9;
  h.cluster_size = 512;
  h.version = 3;
  // The flag in bit 0 wins over the host offset 0x600 that the entry also carries.
  EXPECT_EQ(decode_qcow2_entry(h, 0x600 | 1, 0, 0, "q")->where, Qcow2Where::kZero);
  h.version = 2;
  EXPECT_EQ(decode_qcow2_entry(h, 0x600, 0, 0, "q")->where, Qcow2Where::kHost);
  auto unaligned = decode_qcow2_entry(h, 0x10000 | 0x200, 0, 0, "q");
  h.cluster_bits = 16;
  h.cluster_size = 65536;
  // 0x10200 is 66048, a multiple of 512 but not of 65536, so it is refused once clusters are 64
  // KiB.
  unaligned = decode_qcow2_entry(h, 0x10000 | 0x200, 0, 0, "q");
  ASSERT_FALSE(unaligned);
  EXPECT_EQ(unaligned.error().message,
            "q: qcow2 data cluster at byte 66048 is not aligned to a cluster");
}

// Clusters 0-7 of a small image: data, the zero flag, unallocated (from the
// backing file, which ends inside cluster 2, or zeros), compressed.
TEST(Qcow2Read, EveryKindOfClusterInOneRead) {
  Image image;
  const auto plain = filled(512, 1);
  const auto packed = filled(512, 0x40);
  const auto squeezed = deflated(packed);
  image.data = {plain, squeezed};
  // A size field of 0 means one sector, so the deflated bytes must fit in the 512 bytes from 2048,
  // the start of cluster 4.
  const uint64_t compressed = (1ull << 62) | (0ull << 61) | (4 * 512);
  // Entry 1 names the same host cluster as entry 0 and adds the zero flag, so plain data there
  // would show that the flag was missed. Entry 2 goes to the backing file, as do the last four,
  // which lie past its end.
  image.l2 = {3 * 512, 3 * 512 | 1, 0, compressed, 0, 0, 0, 0};
  image.backing = "base.img";
  // 1124 bytes cover clusters 0 and 1 and the first 100 bytes of cluster 2. Its 0xbb must not show
  // in clusters 0 and 1, which the image maps itself.
  std::vector<uint8_t> base(2 * 512 + 100, 0xbb);
  // The image names its backing file without a directory, so it has to be looked up beside the
  // image, in dir.
  MemoryFiles files = {{"dir/q.qcow2", image.bytes()}, {"dir/base.img", base}};
  auto disk = open_disk("dir/q.qcow2", memory_opener(files));
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  const auto all = read_all(**disk, 0, 8 * 512, &error);
  ASSERT_EQ(error, "");
  std::vector<uint8_t> expected(8 * 512, 0);
  std::copy(plain.begin(), plain.end(), expected.begin());
  std::fill(expected.begin() + 2 * 512, expected.begin() + 2 * 512 + 100, 0xbb);
  std::copy(packed.begin(), packed.end(), expected.begin() + 3 * 512);
  EXPECT_EQ(all, expected);
}

// A window's reads of one compressed cluster, piece by piece, inflate it
// once: the file sees one read of the compressed bytes.
TEST(Qcow2Read, CompressedClusterInflatedOnceForSeveralReads) {
  Image image;
  const auto packed = filled(512, 0x40);
  image.data = {deflated(packed)};
  image.l2 = {(1ull << 62) | (3 * 512)};
  MemoryDeviceLog log;
  const MemoryFiles none;
  ImageChain chain(memory_opener(none), {"q.qcow2"});
  auto disk = open_qcow2(std::make_unique<MemoryDevice>(image.bytes(), &log), "q.qcow2", chain);
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  for (uint64_t at = 0; at < 512; at += 128) {
    const auto part = read_all(**disk, at, 128, &error);
    ASSERT_EQ(error, "");
    EXPECT_TRUE(std::equal(part.begin(), part.end(), packed.begin() + at)) << at;
  }
  EXPECT_EQ(std::count(log.read_offsets.begin(), log.read_offsets.end(), 3 * 512), 1);
}

TEST(Qcow2Read, DamagedTablesAndMissingBackingFile) {
  Image image;
  MemoryFiles files;
  std::string error;
  image.l2 = {(1ull << 62) | (3 * 512)};
  // The first bits of 0xff announce a deflate block of the reserved type 3, so inflating fails at
  // once.
  image.data = {std::vector<uint8_t>(512, 0xff)};
  files["q.qcow2"] = image.bytes();
  // Opening succeeds because no cluster is inflated until it is read.
  auto disk = open_disk("q.qcow2", memory_opener(files));
  ASSERT_TRUE(disk);
  read_all(**disk, 0, 512, &error);
  EXPECT_EQ(error,
            "q.qcow2: compressed cluster at byte 1536 cannot be inflated (invalid deflate data)");

  // A missing backing file already fails the open. The path in the message is the image's
  // directory joined with the name, with ".." kept as written.
  image.backing = "../base.qcow2";
  files["vm/q.qcow2"] = image.bytes();
  auto missing = open_disk("vm/q.qcow2", memory_opener(files));
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()),
            "vm/q.qcow2: backing file vm/../base.qcow2: No such file or directory (os error 2)");
}

TEST(Qcow2Entry, L2TableOffNotAligned) {
  Qcow2Header h;
  h.cluster_bits = 16;
  h.cluster_size = 65536;
  // Bit 63 is a flag and must be masked off before the offset is checked and used.
  EXPECT_EQ(*qcow2_l2_offset(h, (1ull << 63) | 0x30000, "q"), 0x30000u);
  // 0x30200 is 197120, which is 512 bytes past a 64 KiB boundary.
  auto l2 = qcow2_l2_offset(h, 0x30200, "q");
  ASSERT_FALSE(l2);
  EXPECT_EQ(l2.error().message, "q: qcow2 L2 table at byte 197120 is not aligned to a cluster");
}

// --- Images qemu made -------------------------------------------------------

// qemu-io wrote two clusters compressed and the file ends right after the
// second one's stream, inside the last sector its entry counts.
TEST(Qcow2Read, TheLastCompressedClusterMayClaimSectorsPastTheEndOfTheFile) {
  const std::string path = built_image_path("shapes/tail.qcow2");
  ASSERT_NE(file_contents(path).size() % 512, 0u) << path;
  auto disk = open_disk(path, open_device);
  ASSERT_TRUE(disk) << disk.error().message;
  std::string error;
  EXPECT_EQ(read_all(**disk, 0, 1 << 20, &error),
            byte_runs({{65536, 0x41}, {65536, 0x42}, {(1 << 20) - 131072, 0}}))
      << error;
}

// A 4 MiB overlay over a 1 MiB raw file: past the file's end it reads zeros.
TEST(Qcow2Read, AnOverlayLargerThanItsBackingFileReadsZerosPastIt) {
  EXPECT_EQ(overlay_reads_zeros_past_its_base(built_image_path("shapes/over.qcow2")), "");
}

}  // namespace
}  // namespace qm
