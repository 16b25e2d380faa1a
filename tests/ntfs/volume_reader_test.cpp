#include "ntfs/volume_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/memory_device.h"
#include "support/scratch_dir.h"

namespace qm {
namespace {

constexpr uint64_t kMiB = VolumeReader::kWindowSize;

// Bytes that differ from one offset to the next and between windows, so that
// a copy from the wrong place shows.
uint8_t pattern_byte(uint64_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 8) ^ (i >> 20)); }

std::vector<uint8_t> pattern_image(uint64_t size) {
  std::vector<uint8_t> image(size);
  for (uint64_t i = 0; i < size; ++i) image[i] = pattern_byte(i);
  return image;
}

MemoryDeviceFaults failing_at(uint64_t offset, int64_t code, size_t max_read = SIZE_MAX) {
  MemoryDeviceFaults faults;
  faults.fail_at = offset;
  faults.fail_code = code;
  faults.max_read = max_read;
  return faults;
}

MemoryDeviceFaults interrupting(int reads) {
  MemoryDeviceFaults faults;
  faults.interrupts_left = reads;
  return faults;
}

MemoryDeviceFaults capped_at(size_t max_read) {
  MemoryDeviceFaults faults;
  faults.max_read = max_read;
  return faults;
}

struct Request {
  uint64_t offset;
  size_t size;
};

// Whether `bytes` equal the image at `offset` for their first `count` bytes.
bool matches_image(const std::vector<uint8_t>& bytes, uint64_t offset, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != pattern_byte(offset + i)) return false;
  }
  return true;
}

// Every physical read lies inside one aligned window and asks for the rest
// of it: it never crosses a 1 MiB boundary and never asks for more than 1 MiB.
void expect_aligned_reads(const MemoryDeviceLog& log) {
  ASSERT_EQ(log.read_offsets.size(), log.read_sizes.size());
  for (size_t i = 0; i < log.read_offsets.size(); ++i) {
    const uint64_t offset = log.read_offsets[i];
    EXPECT_LE(log.read_sizes[i], kMiB) << "read " << i;
    EXPECT_EQ((offset + log.read_sizes[i]) % kMiB, 0u) << "read " << i << " at " << offset;
  }
}

struct SuccessCase {
  const char* name;
  uint64_t image_size;
  std::vector<Request> requests;
  std::vector<uint64_t> device_reads;  // offsets of the physical reads, in order
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class ReadSucceeds : public testing::TestWithParam<SuccessCase> {};

TEST_P(ReadSucceeds, ServesBytesThroughAlignedWindows) {
  const SuccessCase& c = GetParam();
  MemoryDeviceLog log;
  VolumeReader reader(std::make_unique<MemoryDevice>(pattern_image(c.image_size), &log));
  for (const Request& r : c.requests) {
    std::vector<uint8_t> out(r.size, 0xEE);
    ASSERT_TRUE(reader.read_exact_at(r.offset, out)) << "offset " << r.offset;
    EXPECT_TRUE(matches_image(out, r.offset, r.size)) << "offset " << r.offset;
    EXPECT_EQ(reader.position(), r.offset + r.size);
  }
  EXPECT_EQ(log.read_offsets, c.device_reads);
  expect_aligned_reads(log);
}

INSTANTIATE_TEST_SUITE_P(
    VolumeReader, ReadSucceeds,
    testing::Values(
        SuccessCase{"TwoReadsInOneWindowFillItOnce", 3 * kMiB, {{0, 512}, {4096, 512}}, {0}},
        SuccessCase{"ReadAcrossBoundaryFillsBothWindowsAndKeepsTheSecond",
                    3 * kMiB,
                    {{0x0FFFFC, 8}, {0x100010, 16}},
                    {0, kMiB}},
        SuccessCase{"ReturningToAnEarlierWindowRefillsIt",
                    3 * kMiB,
                    {{16, 4}, {kMiB + 16, 4}, {32, 4}},
                    {0, kMiB, 0}},
        // Once a read has come back to a window given up, both are kept: the
        // small extents of a $MFT that alternate between distant places. A
        // third place takes the least recently used one's window; when that
        // comes back too, a third window is kept.
        SuccessCase{"AlternatingWindowsAreKeptOnceOneComesBack",
                    3 * kMiB,
                    {{16, 4}, {2 * kMiB + 16, 4}, {32, 4}, {2 * kMiB + 32, 4}, {48, 4},
                     {kMiB, 4}, {2 * kMiB + 48, 4}, {64, 4}, {kMiB + 8, 4}, {2 * kMiB + 64, 4}},
                    {0, 2 * kMiB, 0, kMiB, 2 * kMiB}},
        // Reads that go forward give each window up for the next: one window.
        SuccessCase{"ForwardReadsNeverKeepASecondWindow",
                    3 * kMiB,
                    {{16, 4}, {kMiB + 16, 4}, {2 * kMiB + 16, 4}, {2 * kMiB + 64, 4}},
                    {0, kMiB, 2 * kMiB}},
        // A request that covers whole windows from a window boundary (a chunk
        // of records) is read straight into place, window by window; only its
        // short end passes through the window, so a later read of the first
        // window fills it again.
        SuccessCase{"WholeWindowsOfALargeReadGoStraightIntoIt",
                    3 * kMiB,
                    {{0, 2 * kMiB + 8}, {2 * kMiB + 64, 4}, {16, 4}},
                    {0, kMiB, 2 * kMiB, 0}},
        SuccessCase{"ReadSpanningThreeWindows", 3 * kMiB, {{kMiB - 1, kMiB + 2}},
                    {0, kMiB, 2 * kMiB}},
        // The last stretch is short: the fill asks for a whole window, gets
        // what is left, and stops at the 0-byte read that follows.
        SuccessCase{"LastBytesOfAShortFinalWindow",
                    kMiB + 100,
                    {{kMiB + 60, 40}},
                    {kMiB, kMiB + 100}},
        SuccessCase{"WholeVolumeInOneRequest", 2 * kMiB, {{0, 2 * kMiB}}, {0, kMiB}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  uint64_t image_size;
  MemoryDeviceFaults faults;
  Request request;
  ErrorKind kind;
  std::string message;
  int64_t os_code;
  size_t bytes_placed;  // leading bytes of the destination that hold volume data
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFails : public testing::TestWithParam<FailureCase> {};

TEST_P(ReadFails, ReturnsTheErrorAndKeepsWhatWasPlaced) {
  const FailureCase& c = GetParam();
  MemoryDeviceLog log;
  VolumeReader reader(std::make_unique<MemoryDevice>(pattern_image(c.image_size), &log, c.faults));
  std::vector<uint8_t> out(c.request.size, 0xEE);
  auto status = reader.read_exact_at(c.request.offset, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, c.kind);
  EXPECT_EQ(status.error().message, c.message);
  EXPECT_EQ(status.error().os_code, c.os_code);
  EXPECT_TRUE(matches_image(out, c.request.offset, c.bytes_placed));
  expect_aligned_reads(log);
}

const std::string kEof = "failed to fill whole buffer";

INSTANTIATE_TEST_SUITE_P(
    VolumeReader, ReadFails,
    testing::Values(
        FailureCase{"RunsPastTheEndWithPartAvailable", kMiB + 100, {}, {kMiB + 60, 80},
                    ErrorKind::UnexpectedEof, kEof, 0, 40},
        FailureCase{"RunsPastTheEndAtAWindowBoundary", 2 * kMiB, {}, {2 * kMiB - 4, 8},
                    ErrorKind::UnexpectedEof, kEof, 0, 4},
        FailureCase{"StartsAtTheEnd", 2 * kMiB, {}, {2 * kMiB, 1}, ErrorKind::UnexpectedEof,
                    kEof, 0, 0},
        FailureCase{"StartsFarPastTheEnd", kMiB, {}, {10 * kMiB + 3, 1},
                    ErrorKind::UnexpectedEof, kEof, 0, 0},
        FailureCase{"DeviceFailureInsideTheFirstWindow", 2 * kMiB, failing_at(0, 5),
                    {0, 512}, ErrorKind::Os, "input/output error", 5, 0},
        FailureCase{"DeviceFailureInTheSecondWindowKeepsTheFirstBytes",
                    3 * kMiB,
                    failing_at(kMiB + 7, 23),
                    {kMiB - 4, 8},
                    ErrorKind::Os,
                    "input/output error",
                    23,
                    4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeReader, ZeroByteReadTouchesNothing) {
  MemoryDeviceLog log;
  VolumeReader reader(std::make_unique<MemoryDevice>(pattern_image(kMiB), &log));
  std::vector<uint8_t> none;
  EXPECT_TRUE(reader.read_exact_at(5 * kMiB, none));
  EXPECT_EQ(reader.position(), 5 * kMiB);
  EXPECT_TRUE(log.read_offsets.empty());
  EXPECT_EQ(log.seeks, 0);
}

TEST(VolumeReader, InterruptedReadsAreRetried) {
  MemoryDeviceLog log;
  VolumeReader reader(std::make_unique<MemoryDevice>(pattern_image(2 * kMiB), &log,
                                                     interrupting(3)));
  std::vector<uint8_t> out(512);
  ASSERT_TRUE(reader.read_exact_at(100, out));
  EXPECT_TRUE(matches_image(out, 100, out.size()));
  // Three interrupted attempts and the one that filled the window, each from
  // the start of the window.
  EXPECT_EQ(log.read_offsets, (std::vector<uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(log.seeks, 4);
}

TEST(VolumeReader, ShortDeviceReadsAreAssembledIntoOneWindow) {
  MemoryDeviceLog log;
  VolumeReader reader(std::make_unique<MemoryDevice>(pattern_image(3 * kMiB), &log,
                                                     capped_at(300000)));
  std::vector<uint8_t> out(8);
  ASSERT_TRUE(reader.read_exact_at(kMiB - 4, out));
  EXPECT_TRUE(matches_image(out, kMiB - 4, out.size()));
  // Each window is filled by ceil(1 MiB / 300000) = 4 reads that follow on
  // from one another; only the first of each starts on the boundary.
  EXPECT_EQ(log.seeks, 2);
  EXPECT_EQ(log.read_offsets, (std::vector<uint64_t>{0, 300000, 600000, 900000, kMiB,
                                                     kMiB + 300000, kMiB + 600000,
                                                     kMiB + 900000}));
  expect_aligned_reads(log);
}

TEST(VolumeReader, FailedFillLeavesTheWindowInvalid) {
  MemoryDeviceLog log;
  VolumeReader reader(std::make_unique<MemoryDevice>(
      pattern_image(2 * kMiB), &log, failing_at(5000, 5, 1000)));
  std::vector<uint8_t> out(4);
  // The fill gets 5000 bytes, which hold the request, before the device fails.
  ASSERT_FALSE(reader.read_exact_at(2000, out));
  // Those bytes must not be taken for a window of the first stretch.
  ASSERT_FALSE(reader.read_exact_at(2000, out));
  EXPECT_EQ(log.seeks, 2);
}

// A reader narrowed to a partition of a whole disk: the partition's bytes,
// windows aligned to 1 MiB of the partition, and nothing of the disk outside
// the partition read.
struct PartitionCase {
  const char* name;
  uint64_t disk_size;
  uint64_t offset;  // of the partition on the disk
  uint64_t length;
  std::vector<Request> requests;
  std::vector<uint64_t> device_reads;  // disk offsets of the physical reads
  std::vector<uint64_t> device_sizes;  // bytes each asked for
  std::optional<Request> failing;      // a last request that runs past the end
};

void PrintTo(const PartitionCase& c, std::ostream* os) { *os << c.name; }

class PartitionRead : public testing::TestWithParam<PartitionCase> {};

TEST_P(PartitionRead, ServesThePartitionAlone) {
  const PartitionCase& c = GetParam();
  MemoryDeviceLog log;
  auto disk = VolumeReader(std::make_unique<MemoryDevice>(pattern_image(c.disk_size), &log));
  VolumeReader reader = std::move(disk).narrowed_to(c.offset, c.length);
  for (const Request& r : c.requests) {
    std::vector<uint8_t> out(r.size, 0xEE);
    ASSERT_TRUE(reader.read_exact_at(r.offset, out)) << "offset " << r.offset;
    EXPECT_TRUE(matches_image(out, c.offset + r.offset, r.size)) << "offset " << r.offset;
    EXPECT_EQ(reader.position(), r.offset + r.size);
  }
  if (c.failing) {
    std::vector<uint8_t> out(c.failing->size);
    auto status = reader.read_exact_at(c.failing->offset, out);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, ErrorKind::UnexpectedEof);
    EXPECT_EQ(status.error().message, kEof);
  }
  EXPECT_EQ(log.read_offsets, c.device_reads);
  EXPECT_EQ(log.read_sizes, c.device_sizes);
  for (size_t i = 0; i < log.read_offsets.size(); ++i) {
    EXPECT_GE(log.read_offsets[i], c.offset) << "read " << i;
    EXPECT_LE(log.read_offsets[i] + log.read_sizes[i], c.offset + c.length) << "read " << i;
  }
}

constexpr uint64_t kAt64K = 0x10000;

INSTANTIATE_TEST_SUITE_P(
    VolumeReader, PartitionRead,
    testing::Values(
        PartitionCase{"BootSectorFillsTheFirstWindowOfThePartition",
                      8 * kMiB, kAt64K, 4 * kMiB, {{0, 512}, {4096, 512}}, {kAt64K}, {kMiB}, std::nullopt},
        PartitionCase{"WindowsAreAlignedToThePartition",
                      8 * kMiB, kAt64K, 4 * kMiB, {{kMiB - 4, 8}},
                      {kAt64K, kAt64K + kMiB}, {kMiB, kMiB}, std::nullopt},
        // The last window asks for what is left of the partition, not of the
        // disk, and a read past the partition's end fails without a read.
        PartitionCase{"TheEndOfThePartitionBoundsTheLastWindow",
                      8 * kMiB, kAt64K, 2 * kMiB + 4096, {{2 * kMiB + 4000, 96}},
                      {kAt64K + 2 * kMiB}, {4096}, Request{2 * kMiB + 4000, 97}},
        PartitionCase{"AReadWhollyPastTheEndReadsNothing",
                      8 * kMiB, 3 * kMiB, kMiB, {}, {}, {}, Request{kMiB, 1}},
        // The whole partition is read straight into the request, which
        // leaves no window: the read past its end fills its last one.
        PartitionCase{"APartitionOnTheLastBytesOfTheDisk",
                      3 * kMiB + 512, kMiB + 512, 2 * kMiB, {{0, 2 * kMiB}},
                      {kMiB + 512, 2 * kMiB + 512, 2 * kMiB + 512}, {kMiB, kMiB, kMiB},
                      Request{2 * kMiB - 1, 2}},
        // A partition the disk is too short for ends where the disk does.
        PartitionCase{"ADiskShorterThanThePartition",
                      2 * kMiB, kMiB, 4 * kMiB, {{kMiB - 8, 8}},
                      {kMiB, 2 * kMiB}, {kMiB, kMiB}, Request{kMiB - 8, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeReader, NarrowingForgetsTheWindowOfTheWholeDisk) {
  MemoryDeviceLog log;
  VolumeReader disk(std::make_unique<MemoryDevice>(pattern_image(4 * kMiB), &log));
  std::vector<uint8_t> out(512);
  ASSERT_TRUE(disk.read_exact_at(0, out));
  VolumeReader part = std::move(disk).narrowed_to(512, 2 * kMiB);
  EXPECT_EQ(part.position(), 0u);
  ASSERT_TRUE(part.read_exact_at(0, out));
  EXPECT_TRUE(matches_image(out, 512, out.size()));
  EXPECT_EQ(log.read_offsets, (std::vector<uint64_t>{0, 512}));
}

// The reader over this platform's real device, on a file.
class VolumeReaderOnFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::path(test::scratch_dir()) /
            ("volume_reader_" + std::to_string(::getpid()) + ".img");
    const std::vector<uint8_t> image = pattern_image(kMiB + 4096);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(VolumeReaderOnFile, ReadsAcrossAWindowAndStopsAtTheEnd) {
  auto reader = VolumeReader::open(path_.string());
  ASSERT_TRUE(reader) << reader.error().message;
  std::vector<uint8_t> out(4096);
  ASSERT_TRUE(reader->read_exact_at(kMiB - 2048, out));
  EXPECT_TRUE(matches_image(out, kMiB - 2048, out.size()));
  auto past_end = reader->read_exact_at(kMiB + 2048, out);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().kind, ErrorKind::UnexpectedEof);
}

TEST_F(VolumeReaderOnFile, DeviceSizeIsTheFileLength) {
  auto reader = VolumeReader::open(path_.string());
  ASSERT_TRUE(reader) << reader.error().message;
  auto size = reader->device_size();
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(*size, kMiB + 4096);
}

TEST(VolumeReaderOpen, MissingDeviceIsAnOsError) {
  auto reader = VolumeReader::open("/nonexistent/quillmoss-volume");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind, ErrorKind::Os);
  EXPECT_EQ(reader.error().os_code, ENOENT);
  EXPECT_EQ(error_text(reader.error()), "No such file or directory (os error 2)");
}

// A virtual disk that decodes a read's blocks side by side asks for larger
// reads: a request of whole windows no window holds goes to it in reads of
// that many whole windows, straight into place; a raw device still sees one
// window per read. Either way the bytes are the volume's.
class PreferringDevice : public Device {
 public:
  PreferringDevice(std::vector<uint8_t> image, MemoryDeviceLog* log, uint64_t preferred)
      : inner_(std::move(image), log), preferred_(preferred) {}
  Status seek(uint64_t offset) override { return inner_.seek(offset); }
  Result<size_t> read(std::span<uint8_t> out) override { return inner_.read(out); }
  Result<uint64_t> size() override { return inner_.size(); }
  uint64_t preferred_read_bytes() override { return preferred_; }

 private:
  MemoryDevice inner_;
  uint64_t preferred_;
};

TEST(VolumeReaderTest, ADeviceThatPrefersLargerReadsGetsThemForWholeWindows) {
  struct Case {
    uint64_t preferred;
    uint64_t offset;
    uint64_t length;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> sizes;
  };
  for (const Case& c : {
           // 9.5 MiB from 1 MiB on: 4 + 4 + 1 whole windows, then the half
           // through a window.
           Case{4 * kMiB, kMiB, 9 * kMiB + kMiB / 2, {kMiB, 5 * kMiB, 9 * kMiB, 10 * kMiB},
                {4 * kMiB, 4 * kMiB, kMiB, kMiB}},
           // From inside a window: its rest through the window first.
           Case{4 * kMiB, kMiB / 2, 5 * kMiB, {0, kMiB, 5 * kMiB}, {kMiB, 4 * kMiB, kMiB}},
           // A preference that is not a whole number of windows is cut down.
           Case{3 * kMiB + 7, 0, 6 * kMiB, {0, 3 * kMiB}, {3 * kMiB, 3 * kMiB}},
           // None: a window at a time.
           Case{0, 0, 3 * kMiB, {0, kMiB, 2 * kMiB}, {kMiB, kMiB, kMiB}},
       }) {
    MemoryDeviceLog log;
    VolumeReader reader(std::make_unique<PreferringDevice>(pattern_image(12 * kMiB), &log,
                                                           c.preferred));
    std::vector<uint8_t> out(c.length);
    ASSERT_TRUE(reader.read_exact_at(c.offset, out));
    for (uint64_t i = 0; i < c.length; ++i) {
      ASSERT_EQ(out[i], pattern_byte(c.offset + i)) << c.preferred << " at " << i;
    }
    EXPECT_EQ(log.read_offsets, c.offsets) << c.preferred;
    EXPECT_EQ(log.read_sizes, c.sizes) << c.preferred;
  }
}

// Read past the caches, a request of whole windows goes through the window
// one read at a time, whatever the device prefers, and leaves the last
// window held.
TEST(VolumeReaderTest, ReadsPastTheCachesGoThroughTheWindow) {
  for (uint64_t preferred : {uint64_t{0}, 4 * kMiB}) {
    MemoryDeviceLog log;
    VolumeReader reader(
        std::make_unique<PreferringDevice>(pattern_image(8 * kMiB), &log, preferred));
    std::vector<uint8_t> out(3 * kMiB + 100);
    ASSERT_TRUE(reader.read_exact_at_past_caches(kMiB, out));
    for (uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pattern_byte(kMiB + i)) << i;
    EXPECT_EQ(log.read_offsets, (std::vector<uint64_t>{kMiB, 2 * kMiB, 3 * kMiB, 4 * kMiB}));
    EXPECT_EQ(log.read_sizes, std::vector<uint64_t>(4, kMiB));
    std::vector<uint8_t> again(100);
    ASSERT_TRUE(reader.read_exact_at(4 * kMiB, again));
    EXPECT_EQ(log.read_offsets.size(), 4u) << "the last window is held";
  }
}

}  // namespace
}  // namespace qm
