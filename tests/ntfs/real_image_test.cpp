// The file table of real volumes against the ntfs-3g library's own view.
//
// The images are made at build time: volumes formatted by mkntfs and filled
// through the library from the descriptions in tests/images, and volumes
// formatted by Windows. Beside each image lies its dump (ntfs_image_dump: one
// line per in-use record as the library reads it, following attribute lists)
// and, for built images, its manifest (the record number of every path the
// builder made). Every in-use record of the dump is checked against the table
// our reader builds, and a few records are checked for the reason they were
// put there.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_runs.h"
#include "ntfs/file_table.h"
#include "ntfs/fixup.h"
#include "ntfs/mft_map.h"
#include "ntfs/mft_pieces.h"
#include "ntfs/record.h"
#include "ntfs/volume_reader.h"
#include "ntfs/volume_table.h"
#include "platform/device.h"

namespace qm {
namespace {

#ifdef QM_IMAGE_DIR
constexpr const char* kImageDir = QM_IMAGE_DIR;
#else
constexpr const char* kImageDir = nullptr;
#endif

// One line of a dump; see tools/image_builder/dump_main.cpp.
struct DumpLine {
  uint64_t record = 0;
  uint64_t base = 0;
  std::string name;
  uint64_t parent = 0;
  uint64_t size = 0;
  bool is_directory = false;
  bool is_reparse = false;
  int64_t name_record = -1;
  int64_t data_record = -1;
};

struct Dump {
  bool found = false;     // the file could be opened
  bool readable = false;  // the library could read the volume
  uint64_t mft_extents = 0;
  std::vector<MftExtent> mft_runs;  // the library's runs of the $MFT's $DATA
  std::map<uint64_t, DumpLine> lines;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

Dump read_dump(const std::string& path) {
  Dump dump;
  std::ifstream in(path);
  dump.found = in.is_open();
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# mft_extents ", 0) == 0) {
      dump.readable = true;
      dump.mft_extents = std::stoull(line.substr(14));
    }
    if (line.rfind("# mft_runs ", 0) == 0) {
      std::istringstream runs(line.substr(11));
      std::string run;
      while (runs >> run) {
        const size_t plus = run.find('+');
        dump.mft_runs.push_back(
            MftExtent{std::stoll(run.substr(0, plus)), std::stoull(run.substr(plus + 1))});
      }
    }
    if (line.empty() || line[0] == '#') continue;
    const auto f = split_tabs(line);
    if (f.size() != 9) {
      ADD_FAILURE() << path << ": malformed line: " << line;
      continue;
    }
    DumpLine d{std::stoull(f[0]), std::stoull(f[1]), f[2],           std::stoull(f[3]),
               std::stoull(f[4]), f[5] == "1",       f[6] == "1",    std::stoll(f[7]),
               std::stoll(f[8])};
    dump.lines[d.record] = d;
  }
  return dump;
}

// verb -> path -> record, from a builder manifest.
using Manifest = std::map<std::string, std::map<std::string, uint64_t>>;

Manifest read_manifest(const std::string& path) {
  Manifest manifest;
  std::ifstream in(path);
  if (!in.is_open()) ADD_FAILURE() << path << ": cannot be read";
  std::string line;
  while (std::getline(in, line)) {
    const auto f = split_tabs(line);
    if (f.size() == 3) manifest[f[0]][f[1]] = std::stoull(f[2]);
  }
  return manifest;
}

// The scan as the program runs it, up to the finished table, keeping every
// name so that each can be compared.
Result<VolumeTable> scan_image(const std::string& path) {
  auto reader = VolumeReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  return read_volume_table(*reader, 0);
}

std::string image_path(const std::string& name) { return std::string(kImageDir) + "/" + name; }

// ---- every record against the library's view ----------------------------

struct ImageCase {
  const char* label;
  const char* image;  // relative to the image directory
  const char* dump;
  const char* source;  // what the build makes both from, in the source tree
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.label; }

class RealImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RealImageTest, EveryInUseRecordMatchesTheLibrary) {
  if (kImageDir == nullptr) GTEST_FAIL() << "built without the ntfs-3g image tools";
  const ImageCase& c = GetParam();
  const Dump dump = read_dump(image_path(c.dump));
  ASSERT_TRUE(dump.found) << image_path(c.dump)
                          << " is missing or unreadable; the build makes it from " << c.source;
  ASSERT_TRUE(dump.readable) << image_path(c.dump) << ": the library could not read "
                             << image_path(c.image);
  ASSERT_FALSE(dump.lines.empty());

  auto scan = scan_image(image_path(c.image));
  ASSERT_TRUE(scan) << image_path(c.image) << ": " << error_text(scan.error());
  const FileTable& table = scan->table;

  for (const auto& [record, d] : dump.lines) {
    SCOPED_TRACE("record " + std::to_string(record) + " (" + d.name + ")");
    ASSERT_LT(record, table.size());
    const FileTableEntry& e = table.at(record);
    if (d.base != 0) {
      // Extension records are folded away; one that holds only a name may
      // stay, belonging to its base and without a size.
      if (e.present) {
        EXPECT_EQ(e.base_record, d.base);
        EXPECT_EQ(e.file_size, 0u);
      }
      continue;
    }
    if (record == kRootRecord) {
      EXPECT_TRUE(e.present);
      EXPECT_TRUE(e.is_directory);
      EXPECT_EQ(e.parent, kRootRecord);
      continue;
    }
    if (d.name.empty()) {
      // A base record without any name anywhere is nothing a path can lead to.
      EXPECT_FALSE(e.present);
      continue;
    }
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.base_record, 0u);
    EXPECT_EQ(table.name(e), d.name);
    EXPECT_EQ(e.parent, d.parent);
    EXPECT_EQ(e.file_size, d.size);
    EXPECT_EQ(e.is_directory, d.is_directory);
    EXPECT_EQ(e.is_reparse, d.is_reparse);
  }

  // Nothing the library does not see as in use is present, bar the root.
  for (uint64_t r = 0; r < table.stored_count(); ++r) {
    if (r == kRootRecord || !table.at(r).present) continue;
    EXPECT_TRUE(dump.lines.contains(r)) << "record " << r << " (" << table.name(r)
                                        << ") is present but not in use";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, RealImageTest,
    ::testing::Values(
        ImageCase{"basic", "basic.img", "basic.dump", "tests/images/basic.desc"},
        ImageCase{"clusters512", "clusters512.img", "clusters512.dump",
                  "tests/images/clusters512.desc"},
        ImageCase{"clusters64k", "clusters64k.img", "clusters64k.dump",
                  "tests/images/clusters64k.desc"},
        ImageCase{"sectors4k", "sectors4k.img", "sectors4k.dump", "tests/images/sectors4k.desc"},
        ImageCase{"mft_extents", "mft_extents.img", "mft_extents.dump",
                  "tests/images/mft_extents.desc"},
        ImageCase{"mft_attribute_list", "mft_attribute_list.img", "mft_attribute_list.dump",
                  "tests/images/mft_attribute_list.desc"},
        ImageCase{"mft_odd_pieces", "mft_odd_pieces.img", "mft_odd_pieces.dump",
                  "tests/images/mft_odd_pieces.desc"},
        ImageCase{"windows_lastaccess", "windows/ntfs-lastaccess.vol",
                  "windows/ntfs-lastaccess.dump",
                  "tests/fixtures/windows/ntfs-lastaccess.vol.gz"},
        ImageCase{"windows_si_vs_fn", "windows/ntfs-si-vs-fn.vol", "windows/ntfs-si-vs-fn.dump",
                  "tests/fixtures/windows/ntfs-si-vs-fn.vol.gz"},
        // 2 MiB clusters, written as a sectors-per-cluster byte of 0xF4.
        ImageCase{"windows_2m", "windows/ntfs-2m.vol", "windows/ntfs-2m.dump",
                  "tests/fixtures/windows/ntfs-2m.vol.gz"}),
    [](const auto& info) { return std::string(info.param.label); });

// The third Windows volume has 2 MiB clusters, written as a sectors-per-
// cluster byte of 0xF4: 2^12 sectors of 512 bytes, as the library reads it.
TEST(RealWindowsVolume, SectorsPerClusterByteF4IsAPowerOfTwo) {
  if (kImageDir == nullptr) GTEST_FAIL() << "built without the ntfs-3g image tools";
  const std::string path = image_path("windows/ntfs-2m.vol");
  auto reader = VolumeReader::open(path);
  ASSERT_TRUE(reader) << path << " (made from tests/fixtures/windows/ntfs-2m.vol.gz): "
                      << error_text(reader.error());
  auto geometry = read_boot_geometry(*reader);
  ASSERT_TRUE(geometry) << error_text(geometry.error());
  EXPECT_EQ(geometry->sectors_per_cluster, 4096u);
  EXPECT_EQ(geometry->cluster_size, 2u << 20);
}

// ---- records put there for a reason -------------------------------------

class BuiltImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kImageDir == nullptr) GTEST_FAIL() << "built without the ntfs-3g image tools";
  }

  void load(const std::string& name) {
    dump_ = read_dump(image_path(name + ".dump"));
    ASSERT_TRUE(dump_.found) << image_path(name + ".dump") << " is missing or unreadable";
    manifest_ = read_manifest(image_path(name + ".manifest"));
    auto scan = scan_image(image_path(name + ".img"));
    ASSERT_TRUE(scan) << image_path(name + ".img") << ": " << error_text(scan.error());
    scan_ = std::move(*scan);
  }

  uint64_t record_of(const std::string& verb, const std::string& path) {
    const auto verb_it = manifest_.find(verb);
    if (verb_it == manifest_.end() || !verb_it->second.contains(path)) {
      ADD_FAILURE() << "manifest has no '" << verb << "' of " << path;
      return 0;
    }
    return verb_it->second.at(path);
  }

  const FileTable& table() const { return scan_->table; }

  Dump dump_;
  Manifest manifest_;
  std::optional<VolumeTable> scan_;
};

TEST_F(BuiltImage, FragmentedFileIsReportedInFullUnderItsBase) {
  ASSERT_NO_FATAL_FAILURE(load("basic"));
  const uint64_t base = record_of("fragmented", "Data/fragmented.bin");
  std::vector<uint64_t> extensions;
  for (const auto& [record, d] : dump_.lines) {
    if (d.base == base) extensions.push_back(record);
  }
  // The image is what it claims to be: runs in several extension records and
  // the only $FILE_NAME in one of them.
  ASSERT_GE(extensions.size(), 2u);
  ASSERT_NE(dump_.lines.at(base).name_record, static_cast<int64_t>(base));

  const FileTableEntry& e = table().at(base);
  ASSERT_TRUE(e.present);
  EXPECT_EQ(e.file_size, 6u << 20);
  EXPECT_EQ(table().name(e), "fragmented.bin");
  EXPECT_EQ(e.parent, record_of("dir", "Data"));
  for (uint64_t ext : extensions) {
    EXPECT_FALSE(table().at(ext).present && table().at(ext).file_size != 0) << ext;
  }
}

TEST_F(BuiltImage, NameChoiceAmongSeveralNames) {
  ASSERT_NO_FATAL_FAILURE(load("basic"));
  const uint64_t data = record_of("dir", "Data");
  const uint64_t sub = record_of("dir", "Data/Sub Dir");
  struct Case {
    const char* why;
    uint64_t record;
    const char* name;
    uint64_t parent;
  };
  const Case cases[] = {
      {"long name beats its DOS alias", record_of("dosname", "Data/Long Name Document.txt"),
       "Long Name Document.txt", data},
      {"Win32 name beats a POSIX hard link",
       record_of("dosname", "Data/Sub Dir/Multi Link Name.bin"), "Multi Link Name.bin", sub},
      {"two POSIX names: the first one", record_of("file", "Data/written.bin"), "written.bin",
       data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FileTableEntry& e = table().at(c.record);
    ASSERT_TRUE(e.present);
    EXPECT_EQ(table().name(e), c.name);
    EXPECT_EQ(e.parent, c.parent);
  }
  EXPECT_EQ(record_of("link", "Data/Sub Dir/hardlink.bin"), record_of("file", "Data/written.bin"));
}

TEST_F(BuiltImage, NamesBeyondAsciiComeOutAsUtf8) {
  ASSERT_NO_FATAL_FAILURE(load("basic"));
  EXPECT_EQ(table().name(record_of("file", "Data/Grüße Ωμέγα 日本 😀.txt")),
            "Grüße Ωμέγα 日本 😀.txt");
  EXPECT_EQ(table().name(record_of("file", "Data/Ünïcødé/naïve.txt")), "naïve.txt");
}

TEST_F(BuiltImage, SymlinkIsAReparsePointAndSparseFileHasItsFullSize) {
  ASSERT_NO_FATAL_FAILURE(load("basic"));
  EXPECT_TRUE(table().at(record_of("symlink", "Data/link-to-written")).is_reparse);
  EXPECT_FALSE(table().at(record_of("file", "Data/written.bin")).is_reparse);
  EXPECT_EQ(table().at(record_of("file", "Data/sparse.img")).file_size, uint64_t{2} << 30);
  EXPECT_EQ(table().at(record_of("file", "Data/tiny.txt")).file_size, 300u);
}

TEST_F(BuiltImage, DeletedFilesAreNotPresent) {
  struct Case {
    const char* image;
    const char* path;
  };
  for (const Case& c : {Case{"basic", "Data/doomed.bin"}, Case{"clusters512", "Files/doomed.bin"},
                        Case{"sectors4k", "Data/doomed.bin"}}) {
    SCOPED_TRACE(c.image);
    ASSERT_NO_FATAL_FAILURE(load(c.image));
    const uint64_t record = record_of("delete", c.path);
    ASSERT_FALSE(dump_.lines.contains(record)) << "the slot was reused";
    EXPECT_FALSE(table().at(record).present);
    for (uint64_t r = 0; r < table().stored_count(); ++r) {
      EXPECT_FALSE(table().at(r).present && table().name(r) == "doomed.bin") << r;
    }
  }
}

std::string long_name() {
  std::string name;
  for (int i = 0; i < 20; ++i) name += "0123456789";
  return name + ".txt";
}

// Where the name of the first $FILE_NAME of a raw record starts, from the
// record's own layout: first attribute, then the one after it.
uint64_t first_name_offset(Bytes record) {
  uint64_t p = u16_at(record, 20);
  while (fits(record.size(), p, 24) && u32_at(record, p) != 0x30) {
    const uint32_t length = u32_at(record, p + 4);
    if (length == 0) return 0;
    p += length;
  }
  return p + u16_at(record, p + 20) + 66;
}

TEST_F(BuiltImage, NameAcrossTheFirst512BytesSurvivesFourKSectors) {
  ASSERT_NO_FATAL_FAILURE(load("sectors4k"));
  ASSERT_EQ(scan_->geometry.bytes_per_sector, 4096u);
  ASSERT_EQ(scan_->geometry.record_size, 4096u);
  const std::string name = long_name();
  const uint64_t record = record_of("file", "Data/" + name);

  // The raw record really has the name's bytes over offsets 510-511.
  auto reader = VolumeReader::open(image_path("sectors4k.img"));
  ASSERT_TRUE(reader);
  std::vector<uint8_t> raw(scan_->geometry.record_size);
  ASSERT_TRUE(reader->read_exact_at(scan_->geometry.mft_offset + record * raw.size(), raw));
  const uint64_t start = first_name_offset(raw);
  ASSERT_LE(start, 510u);
  ASSERT_GE(start + 2 * name.size(), 512u);

  const FileTableEntry& e = table().at(record);
  ASSERT_TRUE(e.present);
  EXPECT_EQ(table().name(e), name);
  EXPECT_EQ(e.file_size, 10000u);
}

TEST_F(BuiltImage, MftInSeveralExtentsIsReadWhole) {
  ASSERT_NO_FATAL_FAILURE(load("mft_extents"));
  uint64_t read_extents = 0;
  for (const MftExtent& x : scan_->map.extents) read_extents += x.lcn >= 0 ? 1 : 0;
  ASSERT_GE(dump_.mft_extents, 3u);
  EXPECT_EQ(read_extents, dump_.mft_extents);
  // The last file made lies beyond the first extent.
  const uint64_t last = record_of("file", "Third/f000300");
  ASSERT_GE(last * scan_->geometry.record_size,
            scan_->map.extents.front().clusters * scan_->geometry.cluster_size);
  EXPECT_EQ(table().name(last), "f000300");
  EXPECT_EQ(table().at(last).file_size, 2000u);
  EXPECT_EQ(table().at(last).parent, record_of("dir", "Third"));
}

std::vector<MftExtent> read_extents(const MftMap& map) {
  std::vector<MftExtent> extents;
  for (const MftExtent& x : map.extents) {
    if (x.lcn >= 0) extents.push_back(x);
  }
  return extents;
}

TEST_F(BuiltImage, MftContinuedThroughItsAttributeListIsReadWhole) {
  ASSERT_NO_FATAL_FAILURE(load("mft_attribute_list"));
  const NtfsGeometry& g = scan_->geometry;
  const uint64_t big = record_of("file", "e/big.vhdx");

  // The image is what it claims: record 0 holds an attribute list, and the
  // runs it holds itself end long before the big file's record.
  auto reader = VolumeReader::open(image_path("mft_attribute_list.img"));
  ASSERT_TRUE(reader);
  std::vector<uint8_t> record0(g.record_size);
  ASSERT_TRUE(reader->read_exact_at(g.mft_offset, record0));
  ASSERT_TRUE(apply_fixup(record0, fixup_stride(record0, g.bytes_per_sector)));
  ASSERT_TRUE(find_attribute_list(record0).found);
  auto own = decode_data_runs(record0);
  ASSERT_TRUE(own);
  uint64_t own_clusters = 0;
  for (const MftExtent& x : own->extents) own_clusters += x.clusters;
  ASSERT_LT(own_clusters * g.cluster_size, big * g.record_size / 2);

  // Every run the library sees, in its order, and the file far past them.
  EXPECT_EQ(read_extents(scan_->map), dump_.mft_runs);
  EXPECT_GE(scan_->map.extents.size(), 3 * own->extents.size());
  const FileTableEntry& e = table().at(big);
  ASSERT_TRUE(e.present);
  EXPECT_EQ(table().name(e), "big.vhdx");
  EXPECT_EQ(e.file_size, uint64_t{2} << 30);
  EXPECT_EQ(e.parent, record_of("dir", "e"));
  // Record 0 is the $MFT, named from the extension record that holds its name.
  EXPECT_EQ(table().name(0), "$MFT");
  EXPECT_EQ(table().at(0).file_size, dump_.lines.at(0).size);
}

TEST_F(BuiltImage, RecordsAcrossMftPiecesOfOddLengthsAreReadWhole) {
  ASSERT_NO_FATAL_FAILURE(load("mft_odd_pieces"));
  const NtfsGeometry& g = scan_->geometry;
  ASSERT_EQ(g.cluster_size, 512u);
  ASSERT_EQ(g.record_size, 1024u);
  EXPECT_EQ(read_extents(scan_->map), dump_.mft_runs);

  // The records that begin in one piece and end in the next.
  std::vector<uint64_t> spanning;
  uint64_t logical = 0;
  for (const MftExtent& x : scan_->map.extents) {
    logical += x.clusters * g.cluster_size;
    if (logical % g.record_size != 0) spanning.push_back(logical / g.record_size);
  }
  ASSERT_GE(spanning.size(), 10u) << "the image is not what it claims";
  uint64_t files = 0;
  for (uint64_t r : spanning) {
    if (!dump_.lines.contains(r) || dump_.lines.at(r).name.empty()) continue;
    SCOPED_TRACE("record " + std::to_string(r));
    ++files;
    ASSERT_TRUE(table().at(r).present);
    EXPECT_EQ(table().name(r), dump_.lines.at(r).name);
    EXPECT_EQ(table().at(r).file_size, dump_.lines.at(r).size);
  }
  EXPECT_GE(files, 10u);
}

}  // namespace
}  // namespace qm
