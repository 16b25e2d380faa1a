// The whole scan of one volume built in memory: boot sector, a $MFT in two
// extents a window apart, and a large file whose parent chain runs through
// the name of a small file, which the main pass drops and the scan reads
// again after it. A read that fails then ends the scan with its error.
#include "cli/scan_volume.h"

#include <gtest/gtest.h>

#include <vector>

#include "ntfs/record.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::RecordBuilder;
using test::VolumeImage;

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kRecord = 1024;
constexpr uint64_t kGB = 1000000000;

// Records 0-7 at cluster 10 (in the first 1 MiB window, with the boot
// sector), records 8-19 at cluster 300 (in the second).
void put_record(VolumeImage& image, uint64_t record, const std::vector<uint8_t>& bytes) {
  const uint64_t offset = record < 8 ? 10 * kCluster + record * kRecord
                                     : 300 * kCluster + (record - 8) * kRecord;
  image.put(offset, bytes);
}

VolumeImage damaged_volume() {
  VolumeImage image(2 << 20);
  test::BootSector boot;
  boot.mft_lcn = 10;
  image.put(0, boot.bytes());
  put_record(image, 0,
             RecordBuilder()
                 .standard_information()
                 .file_name(u"$MFT", kRootRecord)
                 .non_resident_data(20 * kRecord, test::encode_runs({{10, 2}, {300, 3}}))
                 .build());
  put_record(image, 6, RecordBuilder().directory(true).file_name(u"Data", kRootRecord).build());
  put_record(image, 7, RecordBuilder().file_name(u"notes.txt", 6).non_resident_data(100).build());
  put_record(image, 13, RecordBuilder().file_name(u"big.bin", 7).non_resident_data(5 * kGB).build());
  return image;
}

ScanOptions options() {
  ScanOptions options;
  options.min_bytes = kGB;
  options.limit = 0;
  return options;
}

TEST(ScanVolumeTest, NameDroppedByTheMainPassIsReadAgainForThePath) {
  const VolumeImage image = damaged_volume();
  MemoryDeviceLog log;
  VolumeReader reader = image.reader(&log);
  Result<std::vector<LargeFile>> files = scan_volume(reader, "C:\\", options());
  ASSERT_TRUE(files.has_value()) << error_text(files.error());
  EXPECT_EQ(*files, (std::vector<LargeFile>{{"C:\\Data\\notes.txt\\big.bin", 5 * kGB}}));
  // Boot sector and first extent, second extent, then the first window again
  // for notes.txt.
  EXPECT_EQ(log.read_offsets, (std::vector<uint64_t>{0, 1 << 20, 0}));
}

TEST(ScanVolumeTest, ReadFailingDuringTheNameReReadEndsTheScanWithItsError) {
  const VolumeImage image = damaged_volume();
  MemoryDeviceLog clean_log;
  VolumeReader clean = image.reader(&clean_log);
  ASSERT_TRUE(scan_volume(clean, "C:\\", options()).has_value());
  ASSERT_GE(clean_log.read_offsets.size(), 2u);

  MemoryDeviceFaults faults;
  faults.fail_from_read = clean_log.read_offsets.size() - 1;  // the re-read
  faults.fail_code = 5;
  VolumeReader reader = image.reader(nullptr, faults);
  Result<std::vector<LargeFile>> files = scan_volume(reader, "C:\\", options());
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().kind, ErrorKind::Os);
  EXPECT_EQ(files.error().os_code, 5);
  EXPECT_EQ(error_text(files.error()), "input/output error (os error 5)");
}

}  // namespace
}  // namespace qm
