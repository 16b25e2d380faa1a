/*
 * Supplies the benchmarks with a file table and a list of file records to build paths for, and
 * opens an image down to its $MFT map. The table comes from the image when one is named, else from
 * a generated tree, and both then go through the same selection of files. A failed step hands its
 * error up in the Result instead of ending the process. The finished sample sits in a
 * function-local static, so its callers share one read-only object.
 */
#include "bench_data.h"

#include <cstdlib>
#include <random>
#include <utility>

#include "ntfs/extension_fold.h"
#include "ntfs/record.h"
#include "ntfs/volume_table.h"

namespace qm::bench {
namespace {

// The synthetic tree: directories 1 to 7 levels below the root, files in
// directories at least 2 levels down, so a file's path has 3 to 8 parts.
constexpr uint64_t kSyntheticDirs = 1000;
constexpr uint64_t kSyntheticFiles = 100000;
constexpr int kMaxDirDepth = 7;
constexpr uint64_t kFirstUserRecord = 64;
// Paths built per benchmark iteration.
constexpr size_t kSampleFiles = 10000;

std::string synthetic_name(std::mt19937_64& rng, bool directory) {
  static constexpr std::string_view kStems[] = {
      "Documents", "photo", "Projekt", "src", "build", "node_modules", "Übersicht",
      "backup", "IMG", "report", "Cache", "données", "video", "lib", "Temp"};
  std::string name(kStems[rng() % std::size(kStems)]);
  name += '_';
  name += std::to_string(rng() % 100000);
  if (!directory) {
    static constexpr std::string_view kExtensions[] = {".jpg", ".DLL", ".txt", ".mp4", ".o",
                                                       ".json", ".vhdx", ""};
    name += kExtensions[rng() % std::size(kExtensions)];
  }
  return name;
}

// Each random choice is a plain modulo on a generator with a fixed seed, so every run builds the
// same tree and timings stay comparable. Directories take records 64 to 1063 and files 1064 to
// 101063, which fills the record_count of 101064 exactly.
SampleTable synthetic_table() {
  std::mt19937_64 rng(20240611);
  const uint64_t record_count = kFirstUserRecord + kSyntheticDirs + kSyntheticFiles;
  SampleTable sample{FileTable(record_count), {}, "synthetic"};

  struct Dir {
    uint64_t record;
    int depth;
  };
  std::vector<Dir> dirs{{kRootRecord, 0}};
  std::vector<uint64_t> deep_dirs;  // at least 2 levels below the root
  DecodedRecord decoded;
  uint64_t record = kFirstUserRecord;
  // The root is already in dirs, so the loop ends at 1001 entries, 1000 of them new.
  while (dirs.size() <= kSyntheticDirs) {
    // Prefer the newest directories, so chains run deep as well as wide.
    const size_t span = std::min<size_t>(dirs.size(), 64);
    Dir parent = dirs[dirs.size() - 1 - rng() % span];
    // A parent already at depth 7 is swapped for one drawn from the whole tree. If that one is
    // also too deep, the round is drawn again without using up a record number.
    if (parent.depth >= kMaxDirDepth) parent = dirs[rng() % dirs.size()];
    if (parent.depth >= kMaxDirDepth) continue;
    decoded = DecodedRecord{};
    decoded.name = synthetic_name(rng, true);
    decoded.parent = parent.record;
    decoded.is_directory = true;
    decoded.name_namespace = 1;
    sample.table.store(record, decoded);
    dirs.push_back({record, parent.depth + 1});
    if (parent.depth + 1 >= 2) deep_dirs.push_back(record);
    ++record;
  }
  for (uint64_t i = 0; i < kSyntheticFiles; ++i, ++record) {
    // Starting from a fresh record keeps the last directory's is_directory flag out of the files.
    decoded = DecodedRecord{};
    decoded.name = synthetic_name(rng, false);
    decoded.parent = deep_dirs[rng() % deep_dirs.size()];
    decoded.file_size = 1 + rng() % (uint64_t{1} << 32);
    decoded.name_namespace = 1;
    sample.table.store(record, decoded);
  }
  fold_extension_records(sample.table);
  return sample;
}

Result<SampleTable> image_table(const std::string& path) {
  auto reader = VolumeReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  auto volume = read_volume_table(*reader, 0);
  if (!volume) return std::unexpected(volume.error());
  return SampleTable{std::move(volume->table), {}, "image"};
}

// Every n-th file of the table, so the list spreads over all of it.
std::vector<uint64_t> spread_files(const FileTable& table) {
  std::vector<uint64_t> all;
  table.for_each_stored([&](uint64_t record, const FileTableEntry& entry) {
    if (entry.present && !entry.is_directory && entry.base_record == 0 && entry.name_length != 0 &&
        record != kRootRecord) {
      all.push_back(record);
    }
  });
  if (all.size() <= kSampleFiles) return all;
  std::vector<uint64_t> picked;
  picked.reserve(kSampleFiles);
  // Multiplying before dividing spreads the rounding: 25000 files give indexes 0, 2, 5, 7 and
  // finally 24997. As all holds more than kSampleFiles entries here, the step exceeds one and no
  // file is picked twice.
  for (size_t i = 0; i < kSampleFiles; ++i) picked.push_back(all[i * all.size() / kSampleFiles]);
  return picked;
}

Result<SampleTable> make_sample_table() {
  const std::optional<std::string> image = bench_image_path();
  Result<SampleTable> sample = image ? image_table(*image) : Result<SampleTable>(synthetic_table());
  if (sample) sample->files = spread_files(sample->table);
  return sample;
}

}  // namespace

std::optional<std::string> bench_image_path() {
  const char* value = std::getenv("QM_BENCH_IMAGE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Result<OpenedVolume> open_volume(const std::string& path) {
  auto reader = VolumeReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  auto geometry = read_boot_geometry(*reader);
  if (!geometry) return std::unexpected(geometry.error());
  auto map = map_mft(*reader, *geometry);
  if (!map) return std::unexpected(map.error());
  // The reader is moved only now because both reads above still needed it.
  return OpenedVolume{std::move(*reader), *geometry, std::move(*map)};
}

const Result<SampleTable>& sample_table() {
  // The first call pays for the build. A failure is kept as well, so later calls return the same
  // error without trying again.
  static const Result<SampleTable> sample = make_sample_table();
  return sample;
}

}  // namespace qm::bench
