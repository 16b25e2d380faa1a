// The Expert Witness reader's parts: segment names, the section, volume,
// table and hash decoders on hand-made bytes (each field and checksum that
// can be wrong), and the whole reader over in-memory copies of the E01
// images the build made with ewfacquire: the media it reads is the raw
// image's, each chunk is read from its segment once in a sequential read,
// at most three segment files are open at a time, and verification
// compares with the stored hashes; a segment of two sectors/table pairs
// (tests/images/make_shapes.sh), and copies changed in memory: chunks
// before a table without a sectors section, a table entry that leaves a
// chunk too little room.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/adler32.h"
#include "base/md5.h"
#include "disk/ewf_disk.h"
#include "disk/ewf_sections.h"
#include "disk/ewf_segment_names.h"
#include "disk/device_io.h"
#include "disk/open_disk.h"
#include "platform/device.h"
#include "support/memory_device.h"
#include "support/memory_files.h"
#include "support/put_bytes.h"

namespace qm {
namespace {

using test::put32;
using test::put64;

// --- Segment names -------------------------------------------------------

struct NameCase {
  const char* first;
  uint32_t number;
  const char* path;  // "" for none
};

class SegmentNames : public testing::TestWithParam<NameCase> {};

// An empty result and an empty expected path compare equal, so "" asks that no name be given. The
// letter case of the extension carries over: case.e01 leads to case.eaa.
TEST_P(SegmentNames, FollowTheFirstInItsCase) {
  const NameCase& c = GetParam();
  const auto path = ewf_segment_path(c.first, c.number);
  EXPECT_EQ(path.value_or(""), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SegmentNames,
    testing::Values(NameCase{"case.E01", 1, "case.E01"}, NameCase{"case.E01", 2, "case.E02"},
                    NameCase{"d/case.E01", 99, "d/case.E99"},
                    NameCase{"case.E01", 100, "case.EAA"}, NameCase{"case.E01", 101, "case.EAB"},
                    NameCase{"case.E01", 126, "case.EBA"}, NameCase{"case.E01", 775, "case.EZZ"},
                    NameCase{"case.E01", 776, "case.FAA"},
                    NameCase{"case.E01", kEwfMaxSegments, "case.ZZZ"},
                    NameCase{"case.E01", kEwfMaxSegments + 1, ""},
                    NameCase{"case.e01", 100, "case.eaa"}, NameCase{"case.e01", 7, "case.e07"},
                    NameCase{"case.s01", 2, "case.s02"}, NameCase{"case.S01", 99, "case.S99"},
                    NameCase{"case.s01", 100, "case.saa"},
                    NameCase{"case.S01", 99 + 8 * 676, "case.ZZZ"},
                    NameCase{"case.S01", 100 + 8 * 676, ""}, NameCase{"case.S02", 3, ""},
                    NameCase{"case.img", 2, ""}, NameCase{"case.E02", 3, ""},
                    NameCase{"E01", 2, ""}));

// --- Decoders ------------------------------------------------------------

void seal(std::vector<uint8_t>& b, size_t covered) {
  // Stores the Adler-32 of the first `covered` bytes right behind them. It has to run after those
  // bytes are final, and b needs at least four bytes more than it covers.
  put32(b, covered, adler32_of(Bytes(b).first(covered)));
}

// Lays out 76 bytes: type from 0, next at 16, size at 24, checksum at 72. A type has to fit in the
// first 16 bytes, or next overwrites its end.
std::vector<uint8_t> descriptor(const std::string& type, uint64_t next, uint64_t size) {
  std::vector<uint8_t> b(76);
  std::copy(type.begin(), type.end(), b.begin());
  put64(b, 16, next);
  put64(b, 24, size);
  seal(b, 72);
  return b;
}

TEST(EwfSections, DescriptorGivesTypeNextAndSize) {
  const auto section = decode_ewf_section(descriptor("sectors", 1000, 900));
  ASSERT_TRUE(section);
  EXPECT_EQ(section->type, "sectors");
  EXPECT_EQ(section->next, 1000u);
  EXPECT_EQ(section->size, 900u);
  auto damaged = descriptor("sectors", 1000, 900);
  // Byte 20 lies within next, so the stored checksum no longer fits the 72 bytes it covers.
  damaged[20] ^= 1;
  EXPECT_EQ(decode_ewf_section(damaged).error().message,
            "section descriptor fails its Adler-32 check");
  EXPECT_FALSE(decode_ewf_section(Bytes(damaged).first(75)));
}

TEST(EwfSections, FileHeaderGivesTheSegmentNumber) {
  std::vector<uint8_t> h = {'E', 'V', 'F', 9, 13, 10, 0xff, 0, 1, 7, 0, 0, 0};
  EXPECT_EQ(decode_ewf_file_header(h).value(), 7);
  h[0] = 'L';
  EXPECT_EQ(decode_ewf_file_header(h).error().message, "is not an Expert Witness (E01) segment");
}

// The length chooses the layout: 1052 bytes hold a 64-bit sector count at 16, the 94-byte form a
// 32-bit one. Both end in a checksum over everything before it.
std::vector<uint8_t> volume(uint32_t chunks, uint32_t sectors_per_chunk, uint32_t bps,
                            uint64_t sectors, size_t length = 1052) {
  std::vector<uint8_t> b(length);
  put32(b, 4, chunks);
  put32(b, 8, sectors_per_chunk);
  put32(b, 12, bps);
  if (length == 1052) put64(b, 16, sectors); else put32(b, 16, static_cast<uint32_t>(sectors));
  seal(b, length - 4);
  return b;
}

struct VolumeCase {
  const char* name;
  std::vector<uint8_t> data;
  const char* error;  // "" for a good one
  uint64_t media_size = 0;
};

class EwfVolumes : public testing::TestWithParam<VolumeCase> {};

TEST_P(EwfVolumes, GeometryIsWholeOrRefused) {
  const VolumeCase& c = GetParam();
  const auto v = decode_ewf_volume(c.data);
  if (*c.error) {
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, c.error);
  } else {
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->media_size, c.media_size);
  }
}

const std::vector<VolumeCase> kVolumes = {
    {"Encase", volume(3, 64, 512, 130), "", 130 * 512},
    {"Smart", volume(2, 8, 4096, 16, 94), "", 16 * 4096},
    // A disk over 2 TiB: more sectors than 32 bits count.
    {"MoreThan2To32Sectors", volume(67108865, 64, 512, (uint64_t{1} << 32) + 64), "",
     ((uint64_t{1} << 32) + 64) * 512},
    {"SectorOf520Bytes", volume(3, 64, 520, 130), "volume section gives 520 bytes per sector"},
    {"NoSectorsPerChunk", volume(3, 0, 512, 130), "volume section gives no sectors per chunk"},
    {"ChunkAbove64MiB", volume(1, 262144, 512, 10),
     "chunk size of 134217728 bytes is above 64 MiB: not read"},
    {"FewerChunksThanTheMedia", volume(2, 64, 512, 130),
     "volume section gives 2 chunks for 3 chunks of media"},
    {"CutShort", std::vector<uint8_t>(93), "volume section is cut short"},
    {"ChecksumWrong", [] { auto b = volume(3, 64, 512, 130); b[5] ^= 1; return b; }(),
     "volume section fails its Adler-32 check"},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, EwfVolumes, testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a 24-byte header with the count at 0 and the base at 8, then four bytes for each entry.
// The header has its own checksum at 20; the one after the entries is optional.
std::vector<uint8_t> table(std::vector<uint32_t> entries, uint64_t base, bool footer = true) {
  std::vector<uint8_t> b(24 + entries.size() * 4 + (footer ? 4 : 0));
  put32(b, 0, static_cast<uint32_t>(entries.size()));
  put64(b, 8, base);
  seal(b, 20);
  for (size_t i = 0; i < entries.size(); ++i) put32(b, 24 + i * 4, entries[i]);
  if (footer) {
    put32(b, 24 + entries.size() * 4,
          adler32_of(Bytes(b).subspan(24, entries.size() * 4)));
  }
  return b;
}

// The top bit of an entry marks compression and is not part of the offset: 0x80000000 | 32856 with
// base 1000 gives 33856, compressed, while 76 gives 1076, not compressed.
TEST(EwfTables, EntriesGiveOffsetsFromTheBaseAndTheCompressedBit) {
  const auto data = table({76, 0x80000000u | 32856, 40000}, 1000);
  const auto header = decode_ewf_table_header(data, data.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->entry_count, 3u);
  EXPECT_TRUE(header->has_entry_checksum);
  EXPECT_TRUE(check_ewf_table_entries(data, *header));
  EXPECT_EQ(ewf_table_entry(data, *header, 0).offset, 1076u);
  EXPECT_FALSE(ewf_table_entry(data, *header, 0).compressed);
  EXPECT_EQ(ewf_table_entry(data, *header, 1).offset, 33856u);
  EXPECT_TRUE(ewf_table_entry(data, *header, 1).compressed);
}

TEST(EwfTables, DamageIsTold) {
  auto data = table({76, 200}, 0);
  // Byte 24 opens the first entry, outside the header's checksum: the header still decodes and the
  // damage shows in the entry check.
  data[24] ^= 1;
  auto header = decode_ewf_table_header(data, data.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(check_ewf_table_entries(data, *header).error().message,
            "table entries fail their Adler-32 check");
  // 28 bytes leave room for one entry where the header counts two.
  EXPECT_EQ(decode_ewf_table_header(data, 24 + 4).error().message,
            "table section holds fewer entries than its header says");
  data[1] ^= 1;
  EXPECT_EQ(decode_ewf_table_header(data, data.size()).error().message,
            "table header fails its Adler-32 check");
  // Old writers keep no checksum after the entries.
  const auto bare = table({76}, 0, false);
  // The single entry uses up the 24 + 4 bytes, so the header reports no entry checksum and the
  // entry check passes with nothing to compare.
  header = decode_ewf_table_header(bare, bare.size());
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->has_entry_checksum);
  EXPECT_TRUE(check_ewf_table_entries(bare, *header));
}

// Where the chunks lie, told by the first entry: past the entries (and the
// checksum EnCase 1 keeps there) in the same section, or before it.
TEST(EwfTables, ChunksInsideTheTableSectionCutTheTableToItsEntries) {
  constexpr uint64_t kData = 1000;  // where the section's data starts
  struct Case {
    const char* name;
    uint32_t first;       // entry 0, from the file's start
    uint64_t data_size;   // of the section's data
    uint64_t table_size;  // expected
    bool within;
  };
  // Two entries: the table is 24 + 8 bytes, 36 with a checksum.
  for (const Case& c : {Case{"smart", kData + 32, 50000, 32, true},
                        Case{"encase1", 0x80000000u | (kData + 36), 50000, 36, true},
                        Case{"sectors before", 76, 36, 36, false},
                        Case{"points into the entries", kData + 30, 50000, 50000, false},
                        Case{"points past the section", kData + 60000, 50000, 50000, false}}) {
    const auto data = table({c.first, c.first + 100}, 0, false);
    const auto header = decode_ewf_table_header(data, c.data_size);
    ASSERT_TRUE(header) << c.name;
    const EwfTableExtent extent =
        ewf_table_extent(*header, kData, c.data_size, ewf_table_entry(data, *header, 0));
    EXPECT_EQ(extent.table_size, c.table_size) << c.name;
    EXPECT_EQ(extent.chunks_within, c.within) << c.name;
  }
}

// A hash section keeps the MD5 in bytes 0 to 15 and its checksum at 32; a digest section has the
// MD5 there too, the SHA-1 in 16 to 35 and the checksum at 76.
TEST(EwfHashSections, GiveTheStoredHashesOrNoneWhenZero) {
  std::vector<uint8_t> hash(36);
  for (int i = 0; i < 16; ++i) hash[i] = static_cast<uint8_t>(i + 1);
  seal(hash, 32);
  EXPECT_EQ(hex_digits(*decode_ewf_hash(hash)->md5), "0102030405060708090a0b0c0d0e0f10");
  std::vector<uint8_t> digest(80);
  for (int i = 16; i < 36; ++i) digest[i] = 0xab;
  seal(digest, 76);
  const auto both = decode_ewf_digest(digest);
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->md5);  // all zeros: not computed
  std::string abs;
  for (int i = 0; i < 20; ++i) abs += "ab";
  EXPECT_EQ(hex_digits(*both->sha1), abs);
  digest[0] = 1;
  EXPECT_EQ(decode_ewf_digest(digest).error().message, "digest section fails its Adler-32 check");
}

// --- The reader over built images ----------------------------------------

#ifdef QM_IMAGE_DIR
namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A memory device that counts how many of its kind are open.
struct OpenCount {
  int now = 0;
  int most = 0;
  // Keyed by path, so a segment opened again gets the same log. Map elements keep their address
  // while others are added, which the log pointers handed to the devices need.
  std::map<std::string, MemoryDeviceLog> logs;
};

class CountedDevice : public MemoryDevice {
 public:
  CountedDevice(std::vector<uint8_t> bytes, MemoryDeviceLog* log, OpenCount& count)
      : MemoryDevice(std::move(bytes), log), count_(count) {
    count_.most = std::max(count_.most, ++count_.now);
  }
  ~CountedDevice() override { --count_.now; }

 private:
  OpenCount& count_;
};

// Every segment of ewf/NAME.E01 in memory, opened by its path "mem/NAME.E01".
struct MemoryImage {
  std::map<std::string, std::vector<uint8_t>> files;
  OpenCount count;
  // The function returned keeps a pointer to this image, so the image must stay in place and alive
  // while that function is in use. Each opening copies the segment's bytes into a new device, and
  // an unknown path is an error.
  OpenFile opener() {
    return [this](const std::string& path) -> Result<std::unique_ptr<Device>> {
      auto found = files.find(path);
      if (found == files.end()) return fail(ErrorKind::Os, "not found");
      return std::make_unique<CountedDevice>(found->second, &count.logs[path], count);
    };
  }
};

MemoryImage load(const std::string& name) {
  MemoryImage image;
  for (const auto& entry : fs::directory_iterator(fs::path(QM_IMAGE_DIR) / "ewf")) {
    const std::string file = entry.path().filename().string();
    // A prefix test: rfind from position 0 matches at the start or not at all. The .E keeps out
    // images whose longer names begin alike.
    if (file.rfind(name + ".E", 0) == 0) image.files["mem/" + file] = file_bytes(entry.path());
  }
  return image;
}

std::vector<uint8_t> read_all(Device& disk) {
  std::vector<uint8_t> media(static_cast<size_t>(disk.size().value()));
  EXPECT_TRUE(disk.seek(0));
  for (size_t at = 0; at < media.size();) {
    const size_t n = std::min<size_t>(1 << 20, media.size() - at);
    auto got = disk.read(std::span<uint8_t>(media).subspan(at, n));
    EXPECT_TRUE(got) << got.error().message;
    // A failed or empty read would otherwise repeat without end; the rest of media stays zero.
    if (!got || *got == 0) break;
    at += *got;
  }
  return media;
}

TEST(EwfReader, SeventeenSegmentsReadAsTheRawVolumeEachChunkOnce) {
  MemoryImage image = load("windows_segments");
  ASSERT_EQ(image.files.size(), 17u);
  uint64_t stored = 0;
  for (const auto& [path, bytes] : image.files) stored += bytes.size();
  auto disk = open_disk("mem/windows_segments.E01", image.opener());
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ((*disk)->logical_sector_size(), 512u);
  const auto raw = file_bytes(fs::path(QM_IMAGE_DIR) / "disk_windows.img");
  EXPECT_TRUE(read_all(**disk) == raw);
  // Adds up the sizes of the reads over all segments. The limit below is 5 % above the stored
  // bytes, while reading the chunks twice would come near double.
  uint64_t read = 0;
  for (const auto& [path, log] : image.count.logs) {
    for (uint64_t n : log.read_sizes) read += n;
  }
  // The chunks once each, the tables and the section walk: a little over
  // the segments' size.
  EXPECT_LT(read, stored + stored / 20);
  EXPECT_LE(image.count.most, 3);
}

TEST(EwfReader, VerifiesAgainstTheStoredHashes) {
  MemoryImage image = load("gpt512_fast");
  auto disk = open_disk("mem/gpt512_fast.E01", image.opener());
  ASSERT_TRUE(disk) << disk.error().message;
  Md5 md5;
  md5.update(file_bytes(fs::path(QM_IMAGE_DIR) / "disk_gpt512.img"));
  const std::string expected = hex_digits(md5.finish());
  // The outer value says whether the disk is an image of this kind, the inner result whether its
  // hash matched. The plain memory device further down gets no outer value.
  const auto verified = verify_ewf_disk(**disk);
  ASSERT_TRUE(verified);
  ASSERT_TRUE(*verified) << verified->error().message;
  EXPECT_EQ(verified->value().substr(0, 51),
            "mem/gpt512_fast.E01: image verified (MD5 " + expected.substr(0, 10));
  MemoryDevice raw(std::vector<uint8_t>(512));
  EXPECT_FALSE(verify_ewf_disk(raw));
}

TEST(EwfReader, FourKibSectorsAreTheDisksSectors) {
  MemoryImage image = load("gpt4k_stream");
  auto disk = open_disk("mem/gpt4k_stream.E01", image.opener());
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_EQ((*disk)->logical_sector_size(), 4096u);
  EXPECT_TRUE(read_all(**disk) == file_bytes(fs::path(QM_IMAGE_DIR) / "disk_gpt4k.img"));
}

// EnCase 5 lists at most 16375 chunks in a table: the one segment of
// clusters512.img in 8 KiB chunks holds two sectors/table pairs, and chunk
// 16375 is the second table's first.
TEST(EwfReader, TheSecondTableOfASegmentReadsFromItsFirstChunk) {
  auto disk = open_disk(built_image_path("shapes/two_tables.E01"), open_device);
  ASSERT_TRUE(disk) << disk.error().message;
  ASSERT_EQ((*disk)->size().value(), 128u << 20);
  // The last chunk of the first table, then every chunk of the second.
  constexpr size_t kFrom = 16374 * 8192;
  const auto raw = file_contents(built_image_path("clusters512.img"), kFrom, (128 << 20) - kFrom);
  std::string error;
  EXPECT_TRUE(read_all(**disk, kFrom, (128 << 20) - kFrom, &error) == raw) << error;
}

// Where the first section of `type` lies in a segment in memory, with the
// sections before and after it; 0 for none.
struct FoundSection {
  size_t before = 0;
  size_t at = 0;
  size_t after = 0;
};
FoundSection find_section(const std::vector<uint8_t>& segment, const std::string& type) {
  FoundSection found;
  for (size_t at = 13; at + 76 <= segment.size();) {
    const auto* text = reinterpret_cast<const char*>(segment.data() + at);
    const uint64_t next = u64_at(segment, at + 16);
    if (std::string(text, strnlen(text, 16)) == type) {
      found.at = at;
      found.after = static_cast<size_t>(next);
      return found;
    }
    if (next <= at) break;
    found.before = at;
    at = static_cast<size_t>(next);
  }
  return {};
}

// Old writers keep the chunks before their table without a sectors
// section: the last chunk of the table then ends where the table begins.
// Here the first segment's sectors section is taken out of the chain (the
// section before it leads to the table).
TEST(EwfReader, ChunksBeforeATableWithoutASectorsSectionReadToTheLast) {
  MemoryImage image = load("windows_segments");
  std::vector<uint8_t>& first = image.files["mem/windows_segments.E01"];
  const FoundSection sectors = find_section(first, "sectors");
  ASSERT_NE(sectors.before, 0u);
  ASSERT_EQ(find_section(first, "table").at, sectors.after);
  std::vector<uint8_t> before(first.begin() + static_cast<std::ptrdiff_t>(sectors.before),
                              first.begin() + static_cast<std::ptrdiff_t>(sectors.before + 76));
  put64(before, 16, sectors.after);
  seal(before, 72);
  std::copy(before.begin(), before.end(), first.begin() + static_cast<std::ptrdiff_t>(sectors.before));
  auto disk = open_disk("mem/windows_segments.E01", image.opener());
  ASSERT_TRUE(disk) << disk.error().message;
  EXPECT_TRUE(read_all(**disk) == file_bytes(fs::path(QM_IMAGE_DIR) / "disk_windows.img"));
}

// An uncompressed chunk needs its bytes and their Adler-32: a next entry
// that leaves only the bytes is damage, though the file holds the rest.
TEST(EwfReader, ATableWhoseNextOffsetLeavesLessThanTheChunkIsAnError) {
  MemoryImage image = load("windows_segments");
  std::vector<uint8_t>& first = image.files["mem/windows_segments.E01"];
  const size_t data = find_section(first, "table").at + 76;
  ASSERT_GT(data, 76u);
  const uint32_t count = u32_at(first, data);
  ASSERT_GE(count, 2u);
  const uint32_t chunk0 = u32_at(first, data + 24);
  ASSERT_EQ(u32_at(first, data + 28), chunk0 + 32768 + 4);  // 64 sectors and the sum
  put32(first, data + 28, chunk0 + 32768);
  put32(first, data + 24 + 4 * count, adler32_of(Bytes(first).subspan(data + 24, 4 * count)));
  auto disk = open_disk("mem/windows_segments.E01", image.opener());
  ASSERT_TRUE(disk) << disk.error().message;
  std::vector<uint8_t> chunk(32768);
  auto got = read_exact_at(**disk, 0, chunk);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "mem/windows_segments.E01: chunk 0 is stored shorter than the chunk");
}

TEST(EwfReader, ALaterSegmentIsNotTheImage) {
  MemoryImage image = load("windows_segments");
  image.files["mem/x.E01"] = image.files["mem/windows_segments.E03"];
  auto disk = open_disk("mem/x.E01", image.opener());
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message,
            "mem/x.E01 is segment 3 of its image: open its first segment (.E01)");
  image.files["mem/x.img"] = image.files["mem/windows_segments.E01"];
  disk = open_disk("mem/x.img", image.opener());
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().message,
            "mem/x.img: segment 2 has no name: the first segment's name does not end in .E01");
}
// With the pool the media reads the same, whether read forward (the pool
// inflates ahead), backward (every read a jump: nothing ahead is used) or
// through a chain of 17 segments.
TEST(EwfReader, ThreadsReadTheSameMedia) {
  for (const auto& [name, raw_name] :
       {std::pair{"windows_segments", "disk_windows.img"}, {"gpt512_fast", "disk_gpt512.img"},
        {"gpt4k_stream", "disk_gpt4k.img"}}) {
    const auto raw = file_bytes(fs::path(QM_IMAGE_DIR) / raw_name);
    for (unsigned threads : {1u, 2u, 8u}) {
      MemoryImage image = load(name);
      const std::string path = std::string("mem/") + name + ".E01";
      auto disk = open_disk(path, image.opener(), threads);
      ASSERT_TRUE(disk) << disk.error().message;
      EXPECT_TRUE(read_all(**disk) == raw) << name << " with " << threads << " threads";
      std::vector<uint8_t> backward(raw.size());
      constexpr size_t kStep = 96 * 1024;
      for (size_t at = (raw.size() - 1) / kStep * kStep;; at -= kStep) {
        const size_t n = std::min(kStep, raw.size() - at);
        ASSERT_TRUE((*disk)->seek(at));
        ASSERT_EQ((*disk)->read(std::span<uint8_t>(backward).subspan(at, n)).value_or(0), n);
        if (at == 0) break;
      }
      EXPECT_TRUE(backward == raw) << name << " backward with " << threads << " threads";
    }
  }
}

// A damaged chunk fails the read that reaches it, with the same message,
// whether it was inflated ahead on a worker or by the read itself; the
// reads before it succeed.
TEST(EwfReader, ADamagedChunkFailsAtTheSameReadWithOneOrManyThreads) {
  struct Failure {
    uint64_t at = 0;
    std::string message;
  };
  auto first_failure = [](unsigned threads) {
    MemoryImage image = load("gpt512_fast");
    std::vector<uint8_t>& file = image.files["mem/gpt512_fast.E01"];
    // Halfway through the file lie the sectors of a chunk well into the media.
    for (size_t i = file.size() / 2; i < file.size() / 2 + 64; ++i) file[i] ^= 0x5A;
    Failure failure;
    auto disk = open_disk("mem/gpt512_fast.E01", image.opener(), threads);
    if (!disk) return Failure{0, disk.error().message};
    std::vector<uint8_t> window(1 << 16);
    const uint64_t size = (*disk)->size().value();
    for (uint64_t at = 0; at < size; at += window.size()) {
      EXPECT_TRUE((*disk)->seek(at));
      auto got = (*disk)->read(window);
      if (!got) return Failure{at, got.error().message};
    }
    return Failure{size, "none"};
  };
  const Failure alone = first_failure(1);
  EXPECT_THAT(alone.message, testing::HasSubstr("mem/gpt512_fast.E01: chunk "));
  EXPECT_GT(alone.at, 0u);
  for (unsigned threads : {2u, 8u}) {
    const Failure pooled = first_failure(threads);
    EXPECT_EQ(pooled.at, alone.at) << threads << " threads";
    EXPECT_EQ(pooled.message, alone.message) << threads << " threads";
  }
}
#endif

TEST(EwfKinds, Ewf2AndLogicalEvidenceAreRefusedByName) {
  // The explicit length 8 keeps the zero byte that ends each signature; a plain literal would stop
  // there.
  for (const auto& [signature, kind] :
       {std::pair{std::string("EVF2\x0d\x0a\x81\x00", 8), "EWF2 (Ex01)"},
        std::pair{std::string("LVF\x09\x0d\x0a\xff\x00", 8), "logical evidence (L01)"}}) {
    std::vector<uint8_t> bytes(8192);
    std::copy(signature.begin(), signature.end(), bytes.begin());
    // Ignores the path, so both byte patterns open as c.Ex01 and the kind in the message can come
    // only from the content.
    OpenFile open = [&](const std::string&) -> Result<std::unique_ptr<Device>> {
      return std::make_unique<MemoryDevice>(bytes);
    };
    auto disk = open_disk("c.Ex01", open);
    ASSERT_FALSE(disk);
    EXPECT_EQ(disk.error().message, std::string("c.Ex01: ") + kind + " images are not read");
  }
}

}  // namespace
}  // namespace qm
