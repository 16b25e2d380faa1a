// A scan for large files keeps only the names a reported path can need; the
// names it drops must never change a report. These tests scan the same
// volumes keeping every name and keeping only the needed ones, and compare
// what the selection makes of both, on healthy and on damaged volumes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntfs/mft_scan.h"
#include "select/path_builder.h"
#include "select/ranking.h"
#include "support/record_builder.h"

namespace qm {
namespace {

using test::RecordBuilder;
using test::VolumeImage;

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kRecord = 1024;
constexpr uint64_t kThreshold = 1000000000;
constexpr uint64_t kGB = 1000000000;

NtfsGeometry geometry() { return test::small_volume_geometry(); }

// The $MFT: records 0-7 at cluster 10 (first 1 MiB of the volume), 8-11 in a
// sparse extent, 12-23 at cluster 300 (second 1 MiB), so that a record of the
// first extent read again after the scan costs a read of the device.
const MftMap kMap{{{10, 2}, {-8, 1}, {300, 3}}, 24 * kRecord, 24};

void put_record(VolumeImage& image, uint64_t record, const std::vector<uint8_t>& bytes) {
  const uint64_t offset = record < 8 ? 10 * kCluster + record * kRecord
                                     : 300 * kCluster + (record - 12) * kRecord;
  image.put(offset, bytes);
}

std::vector<uint8_t> dir(const std::u16string& name, uint64_t parent) {
  return RecordBuilder().directory(true).file_name(name, parent).build();
}

std::vector<uint8_t> file(const std::u16string& name, uint64_t parent, uint64_t size) {
  return RecordBuilder().file_name(name, parent).non_resident_data(size).build();
}

struct Scan {
  FileTable table;
  size_t device_reads = 0;
};

Scan scan(const VolumeImage& image, uint64_t min_bytes) {
  MemoryDeviceLog log;
  VolumeReader reader = image.reader(&log);
  Result<FileTable> table = build_file_table(reader, geometry(), kMap, min_bytes);
  EXPECT_TRUE(table.has_value());
  return Scan{table ? std::move(*table) : FileTable(), log.read_offsets.size()};
}

std::vector<LargeFile> report(const FileTable& table) {
  return select_files(table, "C:\\", gather_candidates(table, kThreshold), 0, false, {});
}

// Records 6 (directory Data) and 13 (a large file in it), plus small files
// whose names no path needs.
VolumeImage healthy_volume() {
  VolumeImage image(2 << 20);
  put_record(image, 6, dir(u"Data", kRootRecord));
  put_record(image, 7, file(u"notes.txt", 6, 100));
  put_record(image, 13, file(u"big.bin", 6, 5 * kGB));
  put_record(image, 14, file(u"tiny.txt", 6, 10));
  return image;
}

TEST(KeptNamesTest, HealthyVolumeIsReadOnceAndReportsTheSame) {
  const VolumeImage image = healthy_volume();
  const Scan all = scan(image, 0);
  const Scan kept = scan(image, kThreshold);
  EXPECT_EQ(report(kept.table), (std::vector<LargeFile>{{"C:\\Data\\big.bin", 5 * kGB}}));
  EXPECT_EQ(report(kept.table), report(all.table));
  // Nothing is read again, and the names of small files are not kept.
  EXPECT_EQ(kept.device_reads, all.device_reads);
  EXPECT_EQ(all.table.name(7), "notes.txt");
  EXPECT_EQ(kept.table.name(7), "");
  EXPECT_TRUE(kept.table.at(7).present);
  EXPECT_EQ(kept.table.at(7).file_size, 100u);
  EXPECT_EQ(kept.table.name(6), "Data");
  EXPECT_EQ(kept.table.name(13), "big.bin");
}

// On a damaged volume a regular small file can be named as a parent; the
// path then runs through its name, whether it lies in an earlier extent, in
// the same extent or after the child.
TEST(KeptNamesTest, SmallFilesNamedAsParentsGiveThePathsOfAFullScan) {
  VolumeImage image = healthy_volume();
  put_record(image, 13, file(u"big.bin", 7, 5 * kGB));    // parent: notes.txt, first extent
  put_record(image, 15, file(u"later.txt", kRootRecord, 50));
  put_record(image, 16, file(u"huge.iso", 15, 6 * kGB));  // parent: earlier in the extent
  put_record(image, 17, file(u"film.mkv", 18, 7 * kGB));  // parent: after the child
  put_record(image, 18, file(u"small.txt", 6, 20));
  // A file of exactly the threshold is reported, so its chain is read too.
  put_record(image, 19, file(u"exact.bin", 20, kThreshold));
  put_record(image, 20, file(u"memo.txt", 6, 30));
  // A chain that ends at a record that is not in use: no path either way.
  put_record(image, 21, file(u"lost.bin", 22, 9 * kGB));
  put_record(image, 22, RecordBuilder().in_use(false).file_name(u"gone.txt", 6).build());

  const Scan all = scan(image, 0);
  const Scan kept = scan(image, kThreshold);
  const std::vector<LargeFile> expected{{"C:\\Data\\small.txt\\film.mkv", 7 * kGB},
                                        {"C:\\later.txt\\huge.iso", 6 * kGB},
                                        {"C:\\Data\\notes.txt\\big.bin", 5 * kGB},
                                        {"C:\\Data\\memo.txt\\exact.bin", kThreshold}};
  EXPECT_EQ(report(all.table), expected);
  EXPECT_EQ(report(kept.table), expected);
  EXPECT_GT(kept.device_reads, all.device_reads);  // notes.txt was read again
  // Names off every reported chain stay dropped.
  EXPECT_EQ(kept.table.name(14), "");
  EXPECT_EQ(all.table.name(14), "tiny.txt");
}

TEST(KeptNamesTest, NamesThatTheFoldOrAFileOfTheThresholdNeedAreKept) {
  VolumeImage image = healthy_volume();
  // A nameless small base; one extension record carries its name, another
  // its size.
  put_record(image, 19, RecordBuilder().non_resident_data(4096).build());
  put_record(image, 20, RecordBuilder().base_record(19).file_name(u"movie.mkv", 6).build());
  put_record(image, 21, RecordBuilder().base_record(19).non_resident_data(8 * kGB).build());
  // A small base with an attribute list: its size may come from elsewhere.
  put_record(image, 23, RecordBuilder()
                            .file_name(u"listed.bin", 6)
                            .raw_attribute(0x20, std::vector<uint8_t>(32, 0))
                            .non_resident_data(100)
                            .build());
  put_record(image, 12, file(u"exact.bin", 6, kThreshold));

  const Scan all = scan(image, 0);
  const Scan kept = scan(image, kThreshold);
  EXPECT_EQ(report(kept.table), (std::vector<LargeFile>{{"C:\\Data\\movie.mkv", 8 * kGB},
                                                        {"C:\\Data\\big.bin", 5 * kGB},
                                                        {"C:\\Data\\exact.bin", kThreshold}}));
  EXPECT_EQ(report(kept.table), report(all.table));
  EXPECT_EQ(kept.device_reads, all.device_reads);
  EXPECT_EQ(kept.table.name(23), "listed.bin");
  EXPECT_EQ(kept.table.name(12), "exact.bin");
}

}  // namespace
}  // namespace qm
