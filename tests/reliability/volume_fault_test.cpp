// Volume faults during a scan: a read that fails in the middle of the $MFT,
// a $MFT that runs past the end of the volume, and interrupted or short
// reads, on a real volume made by mkntfs. A failed read must end the scan
// with that read's error unchanged; retried and short reads must give the
// same table as a clean read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/mft_scan.h"
#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"
#include "support/memory_device.h"
#include "reliability/volume_scan.h"
#include "support/scratch_dir.h"

namespace qm {
namespace {

// The threshold of the table scans below: the names of smaller files are
// dropped by the main pass and read again where a path needs them.
constexpr uint64_t kThreshold = 65536;

// One 16 MiB volume formatted by mkntfs, shared by every test of the suite.
class VolumeFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each test runs in a process of its own, several at once: every process
    // formats a volume under a name of its own.
    const std::string path = test::scratch_dir() + "/volume_fault_test." +
                             std::to_string(std::random_device{}()) + ".img";
    const std::string command = "rm -f '" + path + "' && truncate -s 16M '" + path +
                                "' && mkntfs -F -q -Q '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream in(path, std::ios::binary);
    image_ = new std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
  }
  static void TearDownTestSuite() {
    delete image_;
    image_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(image_ != nullptr && !image_->empty()) << "mkntfs could not make a volume";
    VolumeReader reader(std::make_unique<MemoryDevice>(*image_));
    Result<NtfsGeometry> geometry = read_boot_geometry(reader);
    ASSERT_TRUE(geometry.has_value()) << error_text(geometry.error());
    geometry_ = *geometry;
    Result<MftMap> map = map_mft(reader, geometry_);
    ASSERT_TRUE(map.has_value()) << error_text(map.error());
    map_ = *map;
    ASSERT_GE(map_.record_count, 16u);
    ASSERT_FALSE(map_.extents.empty());
  }

  Result<FileTable> table_with(MemoryDeviceFaults faults,
                               std::optional<size_t> cut_image_at = std::nullopt) {
    std::vector<uint8_t> image = *image_;
    if (cut_image_at) image.resize(*cut_image_at);
    VolumeReader reader(std::make_unique<MemoryDevice>(std::move(image), nullptr, faults));
    return build_file_table(reader, geometry_, map_, kThreshold);
  }

  static std::vector<std::string> names_of(const FileTable& table) {
    std::vector<std::string> names;
    for (uint64_t record = 0; record < table.size(); ++record) {
      if (table.at(record).present) names.emplace_back(table.name(record));
    }
    return names;
  }

  uint64_t mft_offset() const { return geometry_.mft_offset; }

  static std::vector<uint8_t>* image_;
  NtfsGeometry geometry_;
  MftMap map_;
};

std::vector<uint8_t>* VolumeFaultTest::image_ = nullptr;

TEST_F(VolumeFaultTest, ReadFailureInsideTheMftEndsTheScanWithThatOsError) {
  MemoryDeviceFaults faults;
  faults.fail_at = mft_offset() + 8 * geometry_.record_size;
  faults.fail_code = 5;
  Result<FileTable> table = table_with(faults);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().kind, ErrorKind::Os);
  EXPECT_EQ(table.error().os_code, 5);
  EXPECT_EQ(error_text(table.error()), "input/output error (os error 5)");
}

TEST_F(VolumeFaultTest, MftRunningPastTheVolumeEndFailsToFillTheBuffer) {
  Result<FileTable> table = table_with({}, mft_offset() + 10 * geometry_.record_size);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(error_text(table.error()), "failed to fill whole buffer");
}

TEST_F(VolumeFaultTest, InterruptedAndShortReadsGiveTheSameTableAsCleanReads) {
  Result<FileTable> clean = table_with({});
  ASSERT_TRUE(clean.has_value()) << error_text(clean.error());
  const std::vector<std::string> expected = names_of(*clean);
  ASSERT_FALSE(expected.empty());

  struct Case {
    const char* what;
    int interrupts;
    size_t max_read;
  };
  const Case cases[] = {
      {"three interrupted reads", 3, SIZE_MAX},
      {"reads of 4096 bytes", 0, 4096},
      {"reads of 1000 bytes after an interruption", 1, 1000},
  };
  for (const Case& c : cases) {
    MemoryDeviceFaults faults;
    faults.interrupts_left = c.interrupts;
    faults.max_read = c.max_read;
    Result<FileTable> table = table_with(faults);
    ASSERT_TRUE(table.has_value()) << c.what << ": " << error_text(table.error());
    EXPECT_EQ(names_of(*table), expected) << c.what;
  }
}

// A damaged record 0 can claim any data size and any extent length; the
// table's memory must follow the records actually on the volume.
TEST_F(VolumeFaultTest, HugeClaimedSizesKeepMemoryToTheRecordsRead) {
  MftMap huge_count = map_;
  huge_count.data_size = ~uint64_t{0};
  huge_count.record_count = ~uint64_t{0} / geometry_.record_size;
  VolumeReader reader(std::make_unique<MemoryDevice>(*image_));
  Result<FileTable> table = build_file_table(reader, geometry_, huge_count, kThreshold);
  ASSERT_TRUE(table.has_value()) << error_text(table.error());
  uint64_t records_on_volume = 0;
  for (const MftExtent& extent : map_.extents) {
    records_on_volume += extent.clusters * geometry_.cluster_size / geometry_.record_size;
  }
  EXPECT_EQ(table->size(), huge_count.record_count);
  EXPECT_LE(table->stored_count(), records_on_volume);

  MftMap huge_extent = map_;
  huge_extent.extents = {{map_.extents.front().lcn, uint64_t{1} << 40}};
  VolumeReader second(std::make_unique<MemoryDevice>(*image_));
  Result<FileTable> past_end = build_file_table(second, geometry_, huge_extent, kThreshold);
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(error_text(past_end.error()), "failed to fill whole buffer");
}

TEST_F(VolumeFaultTest, WholeScanStopsAtTheFirstFailedRead) {
  struct Case {
    const char* what;
    uint64_t fail_at;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"boot sector", 0, ErrorKind::Os},
      {"$MFT record 0", mft_offset(), ErrorKind::Os},
  };
  for (const Case& c : cases) {
    MemoryDeviceFaults faults;
    faults.fail_at = c.fail_at;
    faults.fail_code = 19;
    Result<std::vector<LargeFile>> files =
        scan_device(std::make_unique<MemoryDevice>(*image_, nullptr, faults));
    ASSERT_FALSE(files.has_value()) << c.what;
    EXPECT_EQ(files.error().kind, c.kind) << c.what;
    EXPECT_EQ(files.error().os_code, 19) << c.what;
  }
}

}  // namespace
}  // namespace qm
