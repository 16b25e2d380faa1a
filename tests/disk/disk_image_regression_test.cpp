// The inputs of the disk-image fuzz target that once failed it
// (fuzz/regressions/disk_image/), replayed as the target replays them, each
// within 256 MiB of memory: the peak resident size of the process may grow
// by no more while it runs. A chain whose levels each read a table its
// header alone sizes (a qcow2 L1 table of 32 MiB under a 0-byte disk, 64
// levels deep) grows it by 2 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reliability/disk_image_replay.h"

namespace qm {
namespace {

constexpr uint64_t kLimitKib = 256 * 1024;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
uint64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// Resets the peak resident size to the present one.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

TEST(DiskImageRegressions, EachReplaysWithin256MiB) {
  const std::filesystem::path folder =
      std::filesystem::path(QM_FUZZ_REGRESSIONS_DIR) / "disk_image";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    reset_peak();
    const uint64_t before = status_kib("VmRSS");
    auto result = replay_disk_image(input);
    const uint64_t peak = status_kib("VmHWM");
    EXPECT_LT(peak - std::min(peak, before), kLimitKib)
        << "peak " << peak << " KiB, before " << before << " KiB";
    if (!result) {
      EXPECT_EQ(result.error().message.find("out of memory"), std::string::npos)
          << result.error().message;
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace qm
