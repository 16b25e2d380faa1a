// Data shared by the micro-benchmarks: the NTFS image named by QM_BENCH_IMAGE
// (scripts/bench points it at its cached 1M-file image), opened the way the
// scan opens a volume, and a file table with a fixed list of file records to
// build paths for. Without an image the table is a synthetic tree of the same
// shape as a user's volume. Everything is built once per process and then
// only read, so the timed loops see no setup work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_table.h"
#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"

namespace qm::bench {

// The value of QM_BENCH_IMAGE; nullopt when it is unset or empty.
std::optional<std::string> bench_image_path();

struct OpenedVolume {
  VolumeReader reader;
  NtfsGeometry geometry;
  MftMap map;
};

// Opens `path` and reads its boot sector and $MFT map.
Result<OpenedVolume> open_volume(const std::string& path);

struct SampleTable {
  FileTable table;
  std::vector<uint64_t> files;  // present, named, non-directory base records
  std::string source;           // "image" or "synthetic"
};

// The table over the image when QM_BENCH_IMAGE is set, else the synthetic
// tree; the error of opening or scanning the image otherwise.
const Result<SampleTable>& sample_table();

// The root prefix paths are built under.
inline constexpr const char* kRootPrefix = "E:\\";

}  // namespace qm::bench
