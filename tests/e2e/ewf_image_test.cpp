// Both programs on Expert Witness (E01) images that ewfacquire and
// ewfacquirestream made of the project's volumes and disks (tests/images),
// of the EnCase kinds and of the oldest ones (EnCase 1, and SMART as .e01
// and .s01):
// the report, the text view and the export equal those of the raw image;
// --verify-image agrees with ewfverify, on a good image and on one with a
// chunk changed; the raw image ewfexport writes reports the same; and
// damaged images (a segment missing or renamed, a section loop, a chunk
// table entry past its segment, a chunk that does not inflate or fails its
// Adler-32) end with one message and exit status 1, in bounded memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kEverything = {"--min-bytes", "1", "--limit", "0"};

// Runs `target` on `image` given as drive E: with --device.
RunResult scan(Target target, const std::string& image, const std::vector<std::string>& options,
               const std::vector<std::string>& tail) {
  std::vector<std::string> args = {"--device", "E:=" + device_path(target, image)};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), tail.begin(), tail.end());
  args.push_back("E:");
  return target == Target::kNative ? run_native(args) : run_windows(args);
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct EwfCase {
  const char* name;
  const char* image;  // ewf/NAME.E01
  const char* raw;    // the built image it was made of
  std::vector<std::string> options = {};
  Applies applies = Applies::kBoth;
};

class EwfImage : public testing::TestWithParam<OnTarget<EwfCase>> {};

TEST_P(EwfImage, ReportsTextAndExportAreThoseOfTheRawImage) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  const BuiltImage raw = built_image(c.raw);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(raw.error, "");
  const std::vector<std::vector<std::string>> views = {
      kEverything, with({"--format", "text"}, kEverything), {"--format", "ncdu"}};
  for (const auto& view : views) {
    const RunResult expected = scan(target, raw.path, c.options, view);
    ASSERT_EQ(expected.exit_code, 0) << expected;
    ASSERT_NE(expected.out, "") << expected;
    const RunResult run = scan(target, image.path, c.options, view);
    EXPECT_EQ(run.exit_code, 0) << run;
    EXPECT_EQ(run.err, "") << run;
    EXPECT_EQ(without_timestamp(run.out), without_timestamp(expected.out)) << view.front();
  }
}

const std::vector<EwfCase> kImages = {
    {"UncompressedInSeventeenSegments", "ewf/windows_segments.E01", "disk_windows.img"},
    {"FastWholeDisk", "ewf/gpt512_fast.E01", "disk_gpt512.img", {"--partition", "E:=3"}},
    {"BestVolume", "ewf/basic_best.E01", "basic.img"},
    {"StreamedDiskOf4096ByteSectors", "ewf/gpt4k_stream.E01", "disk_gpt4k.img",
     {"--partition", "E:=4"}},
    {"VolumeOf4096ByteSectors", "ewf/sectors4k_fast.E01", "sectors4k.img"},
    {"EnCase1InSegments", "ewf/encase1_segments.E01", "disk_windows.img"},
    {"EwfKind", "ewf/ewf_best.e01", "basic.img"},
    {"SmartInSegments", "ewf/smart_segments.s01", "disk_windows.img"},
};

INSTANTIATE_TEST_SUITE_P(Programs, EwfImage, testing::ValuesIn(on_targets(kImages)),
                         on_target_name<EwfCase>);

// --- Copies and patches --------------------------------------------------

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t get32(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t{b.at(at)} | (uint32_t{b.at(at + 1)} << 8) | (uint32_t{b.at(at + 2)} << 16) |
         (uint32_t{b.at(at + 3)} << 24);
}
uint64_t get64(const std::vector<uint8_t>& b, uint64_t at) {
  return get32(b, at) | (uint64_t{get32(b, at + 4)} << 32);
}
void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t adler32(const std::vector<uint8_t>& b, uint64_t at, uint64_t length) {
  uint32_t a = 1, s = 0;
  for (uint64_t i = 0; i < length; ++i) {
    a = (a + b.at(at + i)) % 65521;
    s = (s + a) % 65521;
  }
  return (s << 16) | a;
}

// The section descriptors of a segment, by their offsets.
struct Section {
  std::string type;
  uint64_t offset;
};

std::vector<Section> sections_of(const std::vector<uint8_t>& b) {
  std::vector<Section> found;
  uint64_t at = 13;
  while (at + 76 <= b.size()) {
    std::string type(reinterpret_cast<const char*>(&b[at]));
    found.push_back({type, at});
    if (type == "done" || type == "next") break;
    at = get64(b, at + 16);
  }
  return found;
}

uint64_t section_at(const std::vector<uint8_t>& b, const std::string& type) {
  for (const Section& s : sections_of(b)) {
    if (s.type == type) return s.offset;
  }
  ADD_FAILURE() << "no " << type << " section";
  return 0;
}

void fix_descriptor(std::vector<uint8_t>& b, uint64_t at) { put32(b, at + 72, adler32(b, at, 72)); }

// Sets entry `index` of the table section at `at` and its entries' checksum.
void set_table_entry(std::vector<uint8_t>& b, uint64_t at, uint32_t index, uint32_t value) {
  const uint64_t data = at + 76;
  const uint32_t count = get32(b, data);
  put32(b, data + 24 + uint64_t{index} * 4, value);
  put32(b, data + 24 + uint64_t{count} * 4, adler32(b, data + 24, uint64_t{count} * 4));
}

// The file offset of chunk `index` of the first table of a segment, and
// whether it is compressed.
std::pair<uint64_t, bool> chunk_at(const std::vector<uint8_t>& b, uint32_t index) {
  const uint64_t data = section_at(b, "table") + 76;
  const uint32_t entry = get32(b, data + 24 + uint64_t{index} * 4);
  return {get64(b, data + 8) + (entry & 0x7fffffff), (entry & 0x80000000u) != 0};
}

// Copies every segment of ewf/NAME.E01 into a folder of its own; returns the
// path of the copy's first segment.
std::string copy_segments(const std::string& name, const std::string& copy) {
  const BuiltImage first = built_image("ewf/" + name + ".E01");
  EXPECT_EQ(first.error, "");
  const fs::path folder = fs::path(scratch_dir()) / ("ewf-" + copy);
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(fs::path(first.path).parent_path())) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(name + ".E", 0) == 0 && file.size() == name.size() + 4) {
      fs::copy_file(entry.path(), folder / file);
    }
  }
  return (folder / (name + ".E01")).string();
}

std::string segment(const std::string& first, const std::string& extension) {
  return first.substr(0, first.size() - 3) + extension;
}

// A damage done to the copy of an image's segments.
using Damage = void (*)(const std::string& first);

struct DamageCase {
  const char* name;
  const char* image;
  Damage damage;
  // The message; SEG stands for the path of the segment named in it, E05
  // and so on for its extension.
  const char* err;
  const char* seg;
  Applies applies = Applies::kBoth;
};

void patch(const std::string& path, void (*change)(std::vector<uint8_t>&)) {
  std::vector<uint8_t> b = read_file(path);
  change(b);
  write_file(path, b);
}

const std::vector<DamageCase> kDamages = {
    {"SegmentMissing", "windows_segments",
     [](const std::string& f) { fs::remove(segment(f, "E05")); }, "SEG: segment 5 is missing",
     "E05"},
    {"SegmentRenamed", "windows_segments",
     [](const std::string& f) {
       fs::remove(segment(f, "E05"));
       fs::rename(segment(f, "E06"), segment(f, "E05"));
     },
     "SEG holds segment 6, not segment 5", "E05"},
    {"SectionLoop", "windows_segments",
     [](const std::string& f) {
       patch(segment(f, "E03"), [](std::vector<uint8_t>& b) {
         const uint64_t table = section_at(b, "table");
         put64(b, table + 16, 13);
         fix_descriptor(b, table);
       });
     },
     "SEG: sections loop (section at offset 1017149 points back to 13)", "E03"},
    {"TableEntryPastTheSegment", "windows_segments",
     [](const std::string& f) {
       patch(segment(f, "E01"), [](std::vector<uint8_t>& b) {
         set_table_entry(b, section_at(b, "table"), 0, 0x7ffffff0);
         set_table_entry(b, section_at(b, "table2"), 0, 0x7ffffff0);
       });
     },
     "SEG: chunk 0 lies past the end of the segment", "E01"},
    {"ChunkDoesNotInflate", "basic_best",
     [](const std::string& f) {
       patch(f, [](std::vector<uint8_t>& b) {
         const auto [at, compressed] = chunk_at(b, 0);
         EXPECT_TRUE(compressed);
         for (uint64_t i = 2; i < 40; ++i) b.at(at + i) ^= 0x5a;
       });
     },
     "SEG: chunk 0 does not inflate", "E01"},
    {"ChunkFailsItsAdler32", "windows_segments",
     [](const std::string& f) {
       patch(f, [](std::vector<uint8_t>& b) {
         const auto [at, compressed] = chunk_at(b, 0);
         EXPECT_FALSE(compressed);
         b.at(at + 3) ^= 1;  // inside the boot sector's OEM name
       });
     },
     "SEG: chunk 0 fails its Adler-32 check", "E01"},
};

class EwfDamage : public testing::TestWithParam<OnTarget<DamageCase>> {};

TEST_P(EwfDamage, OneMessageAndExitStatusOne) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const std::string first =
      copy_segments(c.image, std::string(c.name) + "-" + target_name(target));
  c.damage(first);
  ASSERT_FALSE(HasFailure());
  const RunResult run = scan(target, first, {}, kEverything);
  std::string err = c.err;
  err.replace(err.find("SEG"), 3, device_path(target, segment(first, c.seg)));
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.err, err + "\n") << run;
  if (target == Target::kNative) {
    EXPECT_LT(run.peak_rss_kib, 64 * 1024) << run;
  }
  if (!HasFailure()) fs::remove_all(fs::path(first).parent_path());
}

INSTANTIATE_TEST_SUITE_P(Programs, EwfDamage, testing::ValuesIn(on_targets(kDamages)),
                         on_target_name<DamageCase>);

// A table whose checksum fails is read from its table2 copy.
TEST(EwfTables, DamagedTableFallsBackToTable2) {
  const std::string first = copy_segments("windows_segments", "table-fallback");
  patch(segment(first, "E02"), [](std::vector<uint8_t>& b) {
    const uint64_t table = section_at(b, "table");
    b.at(table + 76 + 24) ^= 0x40;  // an entry; the entries' checksum now fails
  });
  const BuiltImage raw = built_image("disk_windows.img");
  const RunResult expected = scan(Target::kNative, raw.path, {}, kEverything);
  const RunResult run = scan(Target::kNative, first, {}, kEverything);
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.out, expected.out) << run;
  if (!HasFailure()) fs::remove_all(fs::path(first).parent_path());
}

// Segments written in lower case (.e01, .e02 ...) are found in lower case.
TEST(EwfSegments, LowerCaseNamesFollowTheFirst) {
  const std::string upper = copy_segments("windows_segments", "lower-case");
  const fs::path folder = fs::path(upper).parent_path();
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    name[name.size() - 3] = 'e';
    fs::rename(entry.path(), folder / name);
  }
  const BuiltImage raw = built_image("disk_windows.img");
  const RunResult expected = scan(Target::kNative, raw.path, {}, kEverything);
  const RunResult run = scan(Target::kNative, segment(upper, "e01"), {}, kEverything);
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.out, expected.out) << run;
  if (!HasFailure()) fs::remove_all(folder);
}

// --- Against ewfverify and ewfexport --------------------------------------

// The hash ewfverify computes over the media ("MD5 hash calculated over
// data:"), and its exit status.
struct Verified {
  std::string md5;
  std::string sha1;
  int exit_code = -1;
};

Verified ewfverify(const std::string& image) {
  const RunResult run = run_program(QM_EWFVERIFY, {"-q", "-d", "sha1", image});
  Verified v;
  v.exit_code = run.exit_code;
  std::smatch m;
  if (std::regex_search(run.out, m, std::regex("MD5 hash calculated over data:\\s+([0-9a-f]{32})"))) {
    v.md5 = m[1];
  }
  if (std::regex_search(run.out, m, std::regex("SHA1 hash calculated over data:\\s+([0-9a-f]{40})"))) {
    v.sha1 = m[1];
  }
  EXPECT_NE(v.md5, "") << run;
  return v;
}

TEST(EwfVerify, AgreesWithEwfverifyOnAGoodImage) {
  const BuiltImage image = built_image("ewf/gpt512_fast.E01");
  const BuiltImage raw = built_image("disk_gpt512.img");
  ASSERT_EQ(image.error, "");
  const Verified v = ewfverify(image.path);
  ASSERT_EQ(v.exit_code, 0);
  ASSERT_NE(v.sha1, "");
  for (Target target : {Target::kNative, Target::kWindows}) {
    ASSERT_NO_FATAL_FAILURE(require_target(target));
    const std::vector<std::string> partition = {"--partition", "E:=3"};
    const RunResult expected = scan(target, raw.path, partition, kEverything);
    const RunResult run = scan(target, image.path, with({"--verify-image"}, partition), kEverything);
    EXPECT_EQ(run.exit_code, 0) << run;
    EXPECT_EQ(run.err, device_path(target, image.path) + ": image verified (MD5 " + v.md5 +
                           ", SHA-1 " + v.sha1 + ")\n")
        << run;
    EXPECT_EQ(run.out, expected.out) << run;
  }
}

// A changed byte in a plainly stored chunk, its Adler-32 made to match: the
// chunk reads, and only the hash of the whole media tells.
TEST(EwfVerify, AgreesWithEwfverifyOnAChangedChunk) {
  const std::string first = copy_segments("windows_segments", "changed-chunk");
  patch(segment(first, "E07"), [](std::vector<uint8_t>& b) {
    const auto [at, compressed] = chunk_at(b, 3);
    ASSERT_FALSE(compressed);
    b.at(at + 100) ^= 0xff;
    put32(b, at + 32768, adler32(b, at, 32768));
  });
  const Verified v = ewfverify(first);
  EXPECT_NE(v.exit_code, 0);
  const std::vector<uint8_t> hash = [&] {
    std::vector<uint8_t> b = read_file(segment(first, "E17"));
    const uint64_t at = section_at(b, "hash") + 76;
    return std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 16);
  }();
  std::string stored;
  for (uint8_t x : hash) {
    static const char* digits = "0123456789abcdef";
    stored += digits[x >> 4];
    stored += digits[x & 15];
  }
  for (Target target : {Target::kNative, Target::kWindows}) {
    ASSERT_NO_FATAL_FAILURE(require_target(target));
    const RunResult run = scan(target, first, {"--verify-image"}, kEverything);
    EXPECT_EQ(run.exit_code, 1) << run;
    EXPECT_EQ(run.out, "") << run;
    EXPECT_EQ(run.err, device_path(target, first) + ": the media's MD5 is " + v.md5 +
                           ", the image records " + stored + "\n")
        << run;
  }
  // Without --verify-image the changed byte (in free space) goes unnoticed.
  const RunResult plain = scan(Target::kNative, first, {}, kEverything);
  EXPECT_EQ(plain.exit_code, 0) << plain;
  if (!HasFailure()) fs::remove_all(fs::path(first).parent_path());
}

TEST(EwfVerify, ARawVolumeHasNoHashToVerify) {
  const BuiltImage raw = built_image("disk_windows.img");
  const RunResult run = scan(Target::kNative, raw.path, {"--verify-image"}, kEverything);
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.err, raw.path + " keeps no hash of its media to verify\n") << run;
}

// Writes the raw image ewfexport makes of `image` into a fresh scratch
// folder `folder`; its path, or empty (with the failure recorded).
std::string ewfexport_raw(const std::string& image, const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string target = (folder / "exported").string();
  const RunResult exported =
      run_program(QM_EWFEXPORT, {"-u", "-q", "-f", "raw", "-t", target, image});
  EXPECT_EQ(exported.exit_code, 0) << exported;
  return exported.exit_code == 0 ? target + ".raw" : "";
}

// The raw image ewfexport writes of the E01 reports as the E01 does.
TEST(EwfExport, RawWrittenByEwfexportReportsTheSame) {
  const BuiltImage image = built_image("ewf/gpt4k_stream.E01");
  ASSERT_EQ(image.error, "");
  const fs::path folder = fs::path(scratch_dir()) / "ewf-ewfexport";
  const std::string raw = ewfexport_raw(image.path, folder);
  ASSERT_NE(raw, "");
  const std::vector<std::string> partition = {"--partition", "E:=4"};
  const RunResult expected = scan(Target::kNative, raw, partition, kEverything);
  const RunResult run = scan(Target::kNative, image.path, partition, kEverything);
  ASSERT_EQ(expected.exit_code, 0) << expected;
  EXPECT_NE(expected.out, "");
  EXPECT_EQ(run.out, expected.out) << run;
  if (!HasFailure()) fs::remove_all(folder);
}

// The oldest kinds, whose chunks lie in the table sections (EnCase 1, and
// the SMART kinds without a checksum of the entries): --verify-image finds
// the MD5 ewfverify computes, and the image reports as the raw image
// ewfexport writes of it.
TEST(EwfOldKinds, VerifyAndReportAsEwfverifyAndEwfexportReadThem) {
  for (const char* name :
       {"ewf/encase1_segments.E01", "ewf/ewf_best.e01", "ewf/smart_segments.s01"}) {
    SCOPED_TRACE(name);
    const BuiltImage image = built_image(name);
    ASSERT_EQ(image.error, "");
    const Verified v = ewfverify(image.path);
    EXPECT_EQ(v.exit_code, 0);
    const fs::path folder = fs::path(scratch_dir()) / "ewf-old-kinds";
    const std::string raw = ewfexport_raw(image.path, folder);
    ASSERT_NE(raw, "");
    const RunResult expected = scan(Target::kNative, raw, {}, kEverything);
    ASSERT_EQ(expected.exit_code, 0) << expected;
    EXPECT_NE(expected.out, "");
    for (Target t : {Target::kNative, Target::kWindows}) {
      ASSERT_NO_FATAL_FAILURE(require_target(t));
      const RunResult run = scan(t, image.path, {"--verify-image"}, kEverything);
      EXPECT_EQ(run.exit_code, 0) << run;
      EXPECT_EQ(run.err, device_path(t, image.path) + ": image verified (MD5 " + v.md5 + ")\n")
          << run;
      EXPECT_EQ(run.out, expected.out) << run;
    }
    if (!HasFailure()) fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace qm::e2e
