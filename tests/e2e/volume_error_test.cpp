// Both programs on volumes they cannot scan: another file system, a volume
// too short for a boot sector, boot sectors and $MFT record 0 damaged one
// field at a time, a $MFT too small to hold a file, and a volume whose
// records are claimed to be 64 KiB long. Each failure is one message line on
// standard error, nothing on standard output and exit status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

// The damage image's one file, as the undamaged copy reports it.
const std::string kKept = R"({"size":419430400,"path":"E:\\Data\\kept.bin"})" "\n";

// The record size of the damage image, 1024 bytes (mkntfs's default).
constexpr uint64_t kRecordSize = 1024;

std::vector<uint8_t> u64_bytes(uint64_t value) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

Patch at_volume(uint64_t offset, std::vector<uint8_t> bytes) {
  return {PatchBase::kVolume, offset, std::move(bytes)};
}
Patch at_data_attribute(uint64_t offset, std::vector<uint8_t> bytes) {
  return {PatchBase::kRecord0Data, offset, std::move(bytes)};
}

struct DamageCase {
  const char* name;
  std::vector<Patch> patches;
  std::optional<uint64_t> length;  // cut the copy to this many bytes
  int exit_code;
  std::string out;
  std::string err;
  bool touches_sector_ends = false;
  Applies applies = Applies::kBoth;
};

class DamagedVolume : public testing::TestWithParam<OnTarget<DamageCase>> {};

TEST_P(DamagedVolume, FailsWithItsMessage) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage base = built_image("e2e_damage.img");
  ASSERT_EQ(base.error, "");
  const DamagedImage copy =
      damaged_copy(base.path, std::string("damaged-") + c.name + "-" + target_name(target) + ".img",
                   c.patches, c.length, c.touches_sector_ends);
  ASSERT_EQ(copy.error, "");
  const RunResult run =
      run_target(target, {"--min-bytes", "1", "--limit", "0", "E:"}, {{'E', copy.path}});
  EXPECT_EQ(run.exit_code, c.exit_code) << run;
  EXPECT_EQ(run.out, c.out) << run;
  EXPECT_EQ(run.err, c.err) << run;
  // A failing case keeps its copy for a look at the bytes.
  if (!HasFailure()) std::filesystem::remove(copy.path);
}

const std::vector<DamageCase> kDamageCases = {
    // The copy itself is sound: what the other cases see comes from their damage.
    {"Undamaged", {}, std::nullopt, 0, kKept, ""},
    // Too short for a boot sector.
    {"ShorterThanABootSector", {}, 511, 1, "", "failed to fill whole buffer\n"},
    {"EmptyVolume", {}, 0, 1, "", "failed to fill whole buffer\n"},
    // Boot sector fields.
    {"LowerCaseIdentifier", {at_volume(0x03, {'n', 't', 'f', 's'})}, std::nullopt, 1, "",
     "volume is not NTFS\n"},
    {"ZeroSectorsPerCluster", {at_volume(0x0D, {0})}, std::nullopt, 1, "",
     "invalid NTFS boot sector\n"},
    {"ZeroBytesPerSector", {at_volume(0x0B, {0, 0})}, std::nullopt, 1, "",
     "invalid NTFS boot sector\n"},
    // Above 0x80 the byte is 2^(256 - byte) sectors: 0xF3 asks for 4 MiB
    // clusters of 512-byte sectors, more than Windows makes.
    {"ClustersOverTwoMegabytes", {at_volume(0x0D, {0xF3})}, std::nullopt, 1, "",
     "invalid NTFS boot sector\n"},
    {"ZeroBytesPerSectorBeforeRecordSize", {at_volume(0x0B, {0, 0}), at_volume(0x40, {0})},
     std::nullopt, 1, "", "invalid NTFS boot sector\n"},
    {"ZeroClustersPerRecord", {at_volume(0x40, {0})}, std::nullopt, 1, "",
     "invalid MFT record size\n"},
    {"RecordOfTwoToThe64", {at_volume(0x40, {0xC0})}, std::nullopt, 1, "",
     "invalid MFT record size\n"},
    // Two-byte records pass the boot-sector rules but cannot hold a record
    // header; the program refuses them with the same message.
    {"RecordOfTwoBytes", {at_volume(0x40, {0xFF})}, std::nullopt, 1, "",
     "invalid MFT record size\n"},
    {"NegativeMftCluster", {at_volume(0x37, {0x80})}, std::nullopt, 1, "",
     "invalid MFT LCN\n"},
    {"RecordSizeBeforeMftCluster", {at_volume(0x40, {0x80}), at_volume(0x37, {0xFF})},
     std::nullopt, 1, "", "invalid MFT record size\n"},
    // $MFT record 0.
    // The sector ends are restored from the array without being compared
    // with the update sequence number, so a stale one goes unnoticed.
    {"Record0StaleSectorEnd", {{PatchBase::kRecord0, 510, {0xAB, 0xCD}}}, std::nullopt, 0, kKept,
     "", true},
    {"Record0UpdateSequenceCountZero", {{PatchBase::kRecord0, 0x06, {0, 0}}}, std::nullopt, 1, "",
     "invalid update sequence array\n"},
    {"Record0UpdateSequenceBeyondRecord", {{PatchBase::kRecord0, 0x04, {0xFC, 0x03}}},
     std::nullopt, 1, "", "invalid update sequence array\n"},
    {"Record0WithoutDataAttribute", {at_data_attribute(0x00, {0x81})}, std::nullopt, 1, "",
     "$MFT unnamed non-resident data attribute not found\n"},
    {"Record0DataNamed", {at_data_attribute(0x09, {1})}, std::nullopt, 1, "",
     "$MFT unnamed non-resident data attribute not found\n"},
    {"Record0RunListBeyondAttribute", {at_data_attribute(0x20, {0xFF, 0x7F})}, std::nullopt, 1,
     "", "invalid $MFT data run offset\n"},
    // A $MFT of fewer than 6 records holds no file to report: an empty
    // report, not an error.
    {"MftOfFiveRecords", {at_data_attribute(0x30, u64_bytes(5 * kRecordSize))}, std::nullopt, 0,
     "", ""},
    {"MftOfNoRecords", {at_data_attribute(0x30, u64_bytes(0))}, std::nullopt, 0, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Programs, DamagedVolume, testing::ValuesIn(on_targets(kDamageCases)),
                         on_target_name<DamageCase>);

// Volumes as something other than mkntfs left them.
struct VolumeCase {
  const char* name;
  const char* image;
  int exit_code;
  std::string out;
  std::string err;
  Applies applies = Applies::kBoth;
};

class ForeignVolume : public testing::TestWithParam<OnTarget<VolumeCase>> {};

TEST_P(ForeignVolume, FailsWithOneLine) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  ASSERT_EQ(image.error, "");
  // The report and the whole-volume export fail alike.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--min-bytes", "1", "--limit", "0", "E:"},
        std::vector<std::string>{"--format", "ncdu", "E:"}}) {
    const RunResult run = run_target(target, args, {{'E', image.path}});
    EXPECT_EQ(run.exit_code, c.exit_code) << args[0] << ": " << run;
    EXPECT_EQ(run.out, c.out) << args[0] << ": " << run;
    EXPECT_EQ(run.err, c.err) << args[0] << ": " << run;
  }
}

const std::vector<VolumeCase> kVolumeCases = {
    {"Fat", "e2e_fat.img", 1, "", "volume is not NTFS\n"},
};

INSTANTIATE_TEST_SUITE_P(Programs, ForeignVolume, testing::ValuesIn(on_targets(kVolumeCases)),
                         on_target_name<VolumeCase>);

// One damaged boot-sector byte on a volume of 64 KiB clusters makes every
// record a whole cluster, and record 0 claims a $MFT of 0x4000 such records
// (1 GiB, one run at cluster 2) on a volume of 512 MiB. The program reads
// the $MFT in chunks of bounded size until the volume ends and fails with
// one line: with memory far below the 1 GiB that 16384 records of 64 KiB
// would take, and the same way in an address space too small for them.
class LargeRecordVolume : public testing::TestWithParam<Target> {};

TEST_P(LargeRecordVolume, FailsWithOneLineInBoundedMemory) {
  const Target target = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage base = built_image("clusters64k.img");
  ASSERT_EQ(base.error, "");
  // mkntfs puts the run list of record 0's $DATA at 0x40 of the attribute,
  // with room for these five bytes; 0x30 is the attribute's data size.
  const DamagedImage copy = damaged_copy(
      base.path, std::string("large-records-") + target_name(target) + ".img",
      {at_volume(0x40, {0x01}), at_data_attribute(0x40, {0x12, 0x00, 0x40, 0x02, 0x00}),
       at_data_attribute(0x30, u64_bytes(uint64_t{0x4000} << 16))});
  ASSERT_EQ(copy.error, "");

  struct Run {
    const char* what;
    uint64_t address_space_limit;
    std::string err;
  };
  std::vector<Run> runs = {{"without a limit", 0, "failed to fill whole buffer\n"}};
  // Wine needs more address space than these for itself. In 12 MB the
  // program starts but cannot have its 16 MiB chunk buffer.
  if (target == Target::kNative) {
    runs.push_back({"in 800 MB of address space", 800'000'000, "failed to fill whole buffer\n"});
    runs.push_back({"in 12 MB of address space", 12'000'000, "out of memory reading the MFT\n"});
  }
  // The report and the whole-volume export, which reads the $MFT the same way.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--min-bytes", "1", "E:"},
                                               std::vector<std::string>{"--format", "ncdu", "E:"}}) {
    for (const Run& r : runs) {
      RunOptions options;
      options.address_space_limit = r.address_space_limit;
      const RunResult run = run_target(target, args, {{'E', copy.path}}, options);
      EXPECT_EQ(run.exit_code, 1) << r.what << " " << args[0] << ": " << run;
      EXPECT_EQ(run.out, "") << r.what << " " << args[0] << ": " << run;
      EXPECT_EQ(run.err, r.err) << r.what << " " << args[0] << ": " << run;
      // Under Wine the figure is the loader's, not the program's own.
      if (target == Target::kNative && r.address_space_limit == 0) {
        EXPECT_LT(run.peak_rss_kib, 64 * 1024) << r.what << " " << args[0] << ": " << run;
      }
    }
  }
  if (!HasFailure()) std::filesystem::remove(copy.path);
}

INSTANTIATE_TEST_SUITE_P(Programs, LargeRecordVolume, testing::ValuesIn(all_targets()),
                         target_test_name);

}  // namespace
}  // namespace qm::e2e
