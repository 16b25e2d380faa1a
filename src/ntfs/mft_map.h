// The map of the $MFT: its extents on the volume and how many record slots it
// holds, read from $MFT record 0 at the position the boot sector gives.
//
// When the $MFT's runs outgrow record 0, record 0 holds an $ATTRIBUTE_LIST
// and the later runs lie in $DATA pieces of extension records; the map then
// follows the list (ntfs/mft_pieces): every extension record is read through
// the extents joined before it, and the pieces joined in VCN order make the
// map. A damaged list or piece ends the join; the extents joined so far are
// the map, and the scan reads them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_runs.h"

namespace qm {

class VolumeReader;

struct MftMap {
  std::vector<MftExtent> extents;
  uint64_t data_size = 0;
  uint64_t record_count = 0;
  // The records that record 0's attribute list names, ascending: the $MFT's
  // own extension records. Their base reference names record 0, so that
  // they read as base records; the table and the index fold them into
  // record 0 instead.
  std::vector<uint64_t> extension_records = {};
};

// A table of fewer records than this holds no files: the scan ends empty.
inline constexpr uint64_t kMinRecordCount = 6;

// The most of an attribute list that is read from the volume; NTFS never
// writes a longer one.
inline constexpr uint64_t kMaxAttributeListBytes = uint64_t{256} << 10;

// ceil(data_size / record_size), the sum saturating instead of wrapping.
uint64_t record_count_for(uint64_t data_size, uint64_t record_size);

// Fills `out` with the bytes of a stream that start at byte `logical` of it,
// the stream lying in `extents` (clusters of `cluster_size`), piece by piece
// through the reader. False when some byte lies in no extent or in one
// without clusters (a negative cluster number); a failed read is an error.
Result<bool> read_through_extents(VolumeReader& reader, const std::vector<MftExtent>& extents,
                                  uint64_t cluster_size, uint64_t logical,
                                  std::span<uint8_t> out);

Result<MftMap> map_mft(VolumeReader& reader, const NtfsGeometry& geometry);

}  // namespace qm
