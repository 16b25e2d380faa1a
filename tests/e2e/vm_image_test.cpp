// Both programs on VMDK and qcow2 images given with --device: every kind
// (the VMDK kinds of a disk whose NTFS partition lies across the 2 GiB
// extent boundary, qcow2 compat 0.10 and 1.1, compressed, extended L2
// entries, a streamOptimized VMDK with its grain directory found from the
// footer, chains of three layers whose overlays change, add and delete
// files) reports, shows and exports exactly what its raw image does; damaged
// images, chains that loop and missing parents or extents end with one
// message naming what is wrong, in bounded memory.
//
// The images are made by vm_images.cmake (images/make_vm_images.sh) with
// qemu-img from the raw test volumes and checked there against qemu-img's
// own reading of them. The Windows program gets them as paths on Wine's
// drive Z:.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/built_images.h"
#include "e2e/e2e_params.h"
#include "e2e/programs.h"
#include "support/scratch_dir.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kEverything = {"--min-bytes", "1", "--limit", "0"};

RunResult scan(Target target, const std::string& image, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--device", "E:=" + device_path(target, image)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("E:");
  switch (target) {
    case Target::kNative: return run_native(args);
    case Target::kArm64: return run_arm64(args);
    case Target::kWindows: break;
  }
  return run_windows(args);
}

std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(length);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  if (!in) bytes.clear();
  return bytes;
}

uint64_t le_at(const std::string& path, uint64_t offset, size_t width) {
  const auto b = file_bytes(path, offset, width);
  uint64_t v = 0;
  for (size_t i = b.size(); i > 0; --i) v = (v << 8) | b[i - 1];
  return v;
}

uint64_t be_at(const std::string& path, uint64_t offset, size_t width) {
  uint64_t v = 0;
  for (uint8_t byte : file_bytes(path, offset, width)) v = (v << 8) | byte;
  return v;
}

std::vector<uint8_t> le_bytes(uint64_t value, size_t width) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

std::vector<uint8_t> be_bytes(uint64_t value, size_t width) {
  std::vector<uint8_t> out = le_bytes(value, width);
  return {out.rbegin(), out.rend()};
}

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// --- Images that read as their raw image ---

struct SameCase {
  const char* name;
  const char* image;  // under the image directory
  const char* raw;
};

const std::vector<SameCase> kSameCases = {
    {"VmdkMonolithicSparse", "vm/straddle-monolithicSparse.vmdk", "vm/straddle.img"},
    {"VmdkMonolithicFlat", "vm/straddle-monolithicFlat.vmdk", "vm/straddle.img"},
    {"VmdkTwoGbMaxExtentSparse", "vm/straddle-twoGbMaxExtentSparse.vmdk", "vm/straddle.img"},
    {"VmdkTwoGbMaxExtentFlat", "vm/straddle-twoGbMaxExtentFlat.vmdk", "vm/straddle.img"},
    {"VmdkStreamOptimized", "vm/straddle-streamOptimized.vmdk", "vm/straddle.img"},
    {"VmdkSparseVolume", "vm/basic-sparse.vmdk", "vm/basic.img"},
    {"VmdkStreamOptimizedVolume", "vm/basic-stream.vmdk", "vm/basic.img"},
    {"VmdkStreamOptimizedFooter", "vm/basic-stream-footer.vmdk", "vm/basic.img"},
    {"Qcow2Disk", "vm/straddle.qcow2", "vm/straddle.img"},
    {"Qcow2Compat010", "vm/basic-v2.qcow2", "vm/basic.img"},
    {"Qcow2Compat11", "vm/basic-v3.qcow2", "vm/basic.img"},
    {"Qcow2Compressed", "vm/basic-compressed.qcow2", "vm/basic.img"},
    {"Qcow2ExtendedL2", "vm/basic-extended.qcow2", "vm/basic.img"},
    {"Qcow2CompressedExtendedL2", "vm/basic-compressed-extended.qcow2", "vm/basic.img"},
    {"VmdkChainBase", "vm/chain1.vmdk", "vm/chain1.img"},
    {"Qcow2OverRawBase", "vm/chain2.qcow2", "vm/chain2.img"},
    {"Qcow2ChainOfThree", "vm/chain3.qcow2", "vm/chain3.img"},
    {"VmdkChildOfBase", "vm/chain2.vmdk", "vm/chain2.img"},
    {"VmdkChainOfThree", "vm/chain3.vmdk", "vm/chain3.img"},
};

struct ViewCase {
  const char* name;
  std::vector<std::string> options;
  bool is_export;
};

const std::vector<ViewCase> kViews = {
    {"Report", kEverything, false},
    {"Text", {"--format", "text", "--min-bytes", "1", "--limit", "0"}, false},
    {"Export", {"--format", "ncdu"}, true},
};

struct SameParam {
  Target target;
  SameCase c;
  ViewCase view;
};

void PrintTo(const SameParam& p, std::ostream* os) {
  *os << target_name(p.target) << " " << p.c.name << " " << p.view.name;
}

std::vector<SameParam> same_params() {
  std::vector<SameParam> out;
  for (Target target : all_targets()) {
    for (const SameCase& c : kSameCases) {
      for (const ViewCase& view : kViews) out.push_back({target, c, view});
    }
  }
  return out;
}

class VmImage : public testing::TestWithParam<SameParam> {};

TEST_P(VmImage, ReadsAsItsRawImage) {
  const auto& [target, c, view] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  const BuiltImage raw = built_image(c.raw);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(raw.error, "");
  const RunResult expected = scan(target, raw.path, view.options);
  ASSERT_EQ(expected.exit_code, 0) << expected;
  ASSERT_NE(expected.out, "") << expected;
  const RunResult run = scan(target, image.path, view.options);
  EXPECT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.err, "") << run;
  if (view.is_export) {
    EXPECT_EQ(without_timestamp(run.out), without_timestamp(expected.out));
  } else {
    EXPECT_EQ(run.out, expected.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, VmImage, testing::ValuesIn(same_params()),
                         [](const testing::TestParamInfo<SameParam>& info) {
                           return std::string(target_name(info.param.target)) + "_" +
                                  info.param.c.name + "_" + info.param.view.name;
                         });

// The threads that inflate compressed chunks ahead change nothing the
// program prints: every compressed kind reports the same with one thread,
// two and the default (one a core), alone and as one of two roots.
struct ThreadsCase {
  const char* name;
  const char* image;  // under the image directory
  // Whether the damage below is an error: a VMDK grain's zlib stream is
  // inflated as far as the grain, so its checksum is seldom reached.
  bool damage_fails = true;
};

class InflateThreads : public testing::TestWithParam<ThreadsCase> {};

TEST_P(InflateThreads, SameOutputWithOneTwoOrEveryCore) {
  const BuiltImage image = built_image(GetParam().image);
  ASSERT_EQ(image.error, "");
  const BuiltImage other = built_image("vm/basic-v3.qcow2");
  ASSERT_EQ(other.error, "");
  std::optional<RunResult> first;
  for (const std::vector<std::string>& threads :
       {std::vector<std::string>{"--threads", "1"}, {"--threads", "2"}, {}}) {
    std::vector<std::string> args = {"--device", "E:=" + image.path, "--device",
                                     "F:=" + other.path};
    args.insert(args.end(), kEverything.begin(), kEverything.end());
    args.insert(args.end(), threads.begin(), threads.end());
    for (const char* root : {"E:", "F:"}) args.push_back(root);
    const RunResult run = run_native(args);
    EXPECT_EQ(run.exit_code, 0) << run;
    EXPECT_EQ(run.err, "") << run;
    if (!first) {
      EXPECT_NE(run.out, "") << run;
      first = run;
    } else {
      EXPECT_EQ(run.out, first->out) << (threads.empty() ? "default" : threads[1]) << " threads";
    }
  }
}

// Damage past the image's first 128 KiB (a byte in every 32 KiB) stops
// the scan with the same message, at the same point, with one thread or many.
TEST_P(InflateThreads, DamageIsTheSameMessageWithOneOrManyThreads) {
  const BuiltImage image = built_image(GetParam().image);
  ASSERT_EQ(image.error, "");
  const fs::path folder = fs::path(scratch_dir()) / (std::string("threads-") + GetParam().name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path copy = folder / fs::path(image.path).filename();
  {
    std::ifstream in(image.path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (size_t at = 131072; at < bytes.size(); at += 32768) bytes[at] ^= 0x5A;
    std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::optional<RunResult> first;
  for (const char* threads : {"1", "2", "8"}) {
    const RunResult run = run_native({"--device", "E:=" + copy.string(), "--min-bytes", "1",
                                      "--limit", "0", "--threads", threads, "E:"});
    if (!first) {
      if (GetParam().damage_fails) {
        EXPECT_NE(run.exit_code, 0) << run;
        EXPECT_NE(run.err, "") << run;
      }
      first = run;
    } else {
      EXPECT_EQ(run.exit_code, first->exit_code) << threads << " threads";
      EXPECT_EQ(run.err, first->err) << threads << " threads";
      EXPECT_EQ(run.out, first->out) << threads << " threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, InflateThreads,
                         testing::Values(ThreadsCase{"Qcow2Compressed", "vm/basic-compressed.qcow2"},
                                         ThreadsCase{"Qcow2CompressedExtendedL2",
                                                     "vm/basic-compressed-extended.qcow2"},
                                         ThreadsCase{"VmdkStreamOptimizedDisk",
                                                     "vm/straddle-streamOptimized.vmdk", false},
                                         ThreadsCase{"VmdkStreamOptimizedVolume",
                                                     "vm/basic-stream.vmdk", false},
                                         ThreadsCase{"E01Best", "ewf/basic_best.E01"}),
                         [](const testing::TestParamInfo<ThreadsCase>& info) {
                           return std::string(info.param.name);
                         });

// Each layer of a chain shows its own changes: the overlays are not read
// through to their base alone.
TEST(VmImageChain, LayersDiffer) {
  std::vector<std::string> reports;
  for (const char* raw : {"vm/chain1.img", "vm/chain2.img", "vm/chain3.img"}) {
    const BuiltImage image = built_image(raw);
    ASSERT_EQ(image.error, "");
    const RunResult run = scan(Target::kNative, image.path, kEverything);
    ASSERT_EQ(run.exit_code, 0) << run;
    reports.push_back(run.out);
  }
  EXPECT_NE(reports[0], reports[1]);
  EXPECT_NE(reports[1], reports[2]);
}

// The CID a VMDK descriptor gives for KEY ("CID" or "parentCID"), as
// written: the sparse extent keeps its descriptor in its first 64 KiB.
std::string descriptor_value(const std::string& path, const std::string& key) {
  const auto bytes = file_bytes(path, 0, 65536);
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// The parent was written after the child was made, so its CID changed (as
// qemu does it): the child is refused, as qemu refuses it, rather than read
// over a disk it was not made of. Its unchanged chain still reads.
TEST(VmImageChain, AChildOverAChangedParentIsRefused) {
  const BuiltImage child = built_image("vm/stale2.vmdk");
  const BuiltImage parent = built_image("vm/stale1.vmdk");
  ASSERT_EQ(child.error, "");
  ASSERT_EQ(parent.error, "");
  const std::string cid = descriptor_value(parent.path, "CID");
  const std::string expected = descriptor_value(child.path, "parentCID");
  // Both ids as qemu writes them: hexadecimal without leading zeros, so up
  // to 8 digits (a random id below 0x10000000 has 7 or fewer).
  auto is_id = [](const std::string& id) {
    return !id.empty() && id.size() <= 8 &&
           id.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  ASSERT_TRUE(is_id(cid)) << cid;
  ASSERT_TRUE(is_id(expected)) << expected;
  ASSERT_NE(cid, expected);
  for (Target target : all_targets()) {
    ASSERT_NO_FATAL_FAILURE(require_target(target));
    const RunResult run = scan(target, child.path, kEverything);
    const std::string given = device_path(target, child.path);
    const std::string parent_given = device_path(target, parent.path);
    EXPECT_EQ(run.exit_code, 1) << run;
    EXPECT_EQ(run.out, "") << run;
    EXPECT_EQ(run.err, given + ": parent " + parent_given +
                           " has changed since this disk was made (CID " + cid +
                           ", the child expects " + expected + ")\n")
        << run;
  }
  const BuiltImage unchanged = built_image("vm/chain2.vmdk");
  ASSERT_EQ(unchanged.error, "");
  ASSERT_EQ(descriptor_value(unchanged.path, "parentCID"),
            descriptor_value(built_image("vm/chain1.vmdk").path, "CID"));
  EXPECT_EQ(scan(Target::kNative, unchanged.path, kEverything).exit_code, 0);
}

// --- Damaged images, loops and missing files ---

// A copy of `image` made for one case; `patches` are worked out from the
// image itself (where its tables are) by the case.
struct DamageCase {
  const char* name;
  const char* image;
  // Builds the patches and the length for the copy; may name a scratch file
  // name of its own (for the loop cases, whose copy names itself).
  std::vector<Patch> (*patches)(const std::string& image, const std::string& copy_name);
  std::optional<uint64_t> (*length)(const std::string& image);
  // With PATH for the copy as given to the program, DIR for its folder and
  // N for what `number` finds in the image.
  std::string err;
  // The copy's name in the scratch folder, after "vm" and a letter for the
  // program.
  const char* copy;
  uint64_t (*number)(const std::string& image) = nullptr;
  Applies applies = Applies::kBoth;
};

std::vector<Patch> no_patches(const std::string&, const std::string&) { return {}; }
std::optional<uint64_t> same_length(const std::string&) { return std::nullopt; }

// The first grain table's first entry points at the grain table itself.
std::vector<Patch> grain_table_into_itself(const std::string& image, const std::string&) {
  const uint64_t gd = le_at(image, 56, 8);
  const uint64_t gt = le_at(image, gd * 512, 4);
  return {{PatchBase::kVolume, gt * 512, le_bytes(gt, 4)}};
}

uint64_t first_grain_table(const std::string& image) {
  return le_at(image, le_at(image, 56, 8) * 512, 4);
}

// The first L1 entry's L2 table offset moved off its cluster boundary.
std::vector<Patch> l2_not_aligned(const std::string& image, const std::string&) {
  const uint64_t l1 = be_at(image, 40, 8);
  const uint64_t entry = be_at(image, l1, 8);
  return {{PatchBase::kVolume, l1, be_bytes(entry + 512, 8)}};
}

// The backing file's name (chain2.qcow2) replaced by the copy's own name.
std::vector<Patch> qcow2_backs_itself(const std::string& image, const std::string& copy_name) {
  const uint64_t name = be_at(image, 8, 8);
  return {{PatchBase::kVolume, name, text_bytes(copy_name)}};
}

uint64_t moved_l2_offset(const std::string& image) {
  return (be_at(image, be_at(image, 40, 8), 8) & 0x00fffffffffffe00ull) + 512;
}

// Cut inside the first data cluster (qcow2: after the header, the refcount
// table and block and the L1 table) or the first grain (VMDK: just past the
// overhead), which the boot sector's read reaches.
std::optional<uint64_t> qcow2_cut(const std::string& image) {
  return 5 * (uint64_t{1} << be_at(image, 20, 4));
}
std::optional<uint64_t> vmdk_cut(const std::string& image) {
  return le_at(image, 64, 8) * 512 + 600;
}

const std::string kNoFile = "No such file or directory (os error 2)";

const std::vector<DamageCase> kDamageCases = {
    {"VmdkGrainTableIntoItself", "vm/basic-sparse.vmdk", grain_table_into_itself, same_length,
     "PATH: VMDK grain table at sector N points into itself", "gt.vmdk", first_grain_table},
    {"Qcow2L2NotAligned", "vm/basic-v3.qcow2", l2_not_aligned, same_length,
     "PATH: qcow2 L2 table at byte N is not aligned to a cluster", "l2.qcow2", moved_l2_offset},
    // The copy's whole name is as long as "chain2.qcow2", which it replaces.
    {"Qcow2ChainLoops", "vm/chain3.qcow2", qcow2_backs_itself, same_length,
     "PATH: image chain loops", "loop.qcow"},
    {"Qcow2Truncated", "vm/basic-v3.qcow2", no_patches, qcow2_cut, "PATH is truncated",
     "cut.qcow2"},
    {"VmdkTruncated", "vm/basic-sparse.vmdk", no_patches, vmdk_cut, "PATH is truncated",
     "cut.vmdk"},
    {"VmdkStreamTruncated", "vm/basic-stream.vmdk", no_patches, vmdk_cut, "PATH is truncated",
     "cut-stream.vmdk"},
    {"Qcow2BackingMissing", "vm/chain3.qcow2", no_patches, same_length,
     "PATH: backing file DIRchain2.qcow2: " + kNoFile, "alone.qcow2", nullptr,
     Applies::kNativeOnly},
    {"VmdkParentMissing", "vm/chain3.vmdk", no_patches, same_length,
     "PATH: parent DIRchain2.vmdk: " + kNoFile, "alone.vmdk", nullptr, Applies::kNativeOnly},
    {"VmdkExtentMissing", "vm/straddle-twoGbMaxExtentSparse.vmdk", no_patches, same_length,
     "PATH: extent DIRstraddle-twoGbMaxExtentSparse-s001.vmdk: " + kNoFile, "alone-2gb.vmdk",
     nullptr, Applies::kNativeOnly},
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class VmImageDamage : public testing::TestWithParam<OnTarget<DamageCase>> {};

TEST_P(VmImageDamage, EndsWithOneMessage) {
  const auto& [target, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(require_target(target));
  const BuiltImage image = built_image(c.image);
  ASSERT_EQ(image.error, "");
  const std::string copy_name =
      std::string("vm") + target_name(target)[0] + c.copy;
  const DamagedImage copy =
      damaged_copy(image.path, copy_name, c.patches(image.path, copy_name), c.length(image.path));
  ASSERT_EQ(copy.error, "");
  const RunResult run = scan(target, copy.path, kEverything);
  std::string err = c.err;
  const std::string given = device_path(target, copy.path);
  replace_all(err, "PATH", given);
  replace_all(err, "DIR", given.substr(0, given.size() - copy_name.size()));
  if (c.number) replace_all(err, "N", std::to_string(c.number(image.path)));
  EXPECT_EQ(run.exit_code, 1) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.err, err + "\n") << run;
  if (target == Target::kNative) {
    EXPECT_LT(run.peak_rss_kib, 64 * 1024) << run;
  }
  if (!HasFailure()) fs::remove(copy.path);
}

INSTANTIATE_TEST_SUITE_P(Programs, VmImageDamage, testing::ValuesIn(on_targets(kDamageCases)),
                         on_target_name<DamageCase>);

}  // namespace
}  // namespace qm::e2e
