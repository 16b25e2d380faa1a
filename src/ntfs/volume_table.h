// The file table of an open volume: the boot sector's geometry, the map of
// the $MFT and the table built from every record, read in that order from one
// VolumeReader. This is the reading half of every scan (the program's, the
// fuzz target's, the tests' and the benchmarks'); the first failed read ends
// it with that read's error.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_table.h"
#include "ntfs/mft_map.h"
#include "ntfs/mft_progress.h"
#include "ntfs/mft_scan.h"

namespace qm {

class VolumeReader;

struct VolumeTable {
  NtfsGeometry geometry;
  MftMap map;
  FileTable table;
};

// Keeps the names that paths of files of at least `min_bytes` bytes can need
// (0: every name). A $MFT of fewer than kMinRecordCount records holds no
// files: its table is left empty (size 0) and nothing more is read.
// `progress`, when given, hears how the read of the $MFT goes.
// `on_kept` and `keep_by_allocation` are handed to build_file_table.
Result<VolumeTable> read_volume_table(VolumeReader& reader, uint64_t min_bytes,
                                      MftProgressObserver* progress = nullptr,
                                      const KeptRecordVisitor* on_kept = nullptr,
                                      bool keep_by_allocation = false);

}  // namespace qm
