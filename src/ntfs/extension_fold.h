// The fold: the last step of building a file table, once every record is
// stored. Extension records give their data sizes to their base records and
// stop being entries of their own; a base record without a name of its own
// takes the best name among its extension records; entries left without a
// parent are dropped; and the root directory (record 5) is marked.
//
// Afterwards: entry 5 is present, a directory, with parent 5; no present
// entry has both a base record and a data size, or a parent of kNoParent.
#pragma once

#include <cstdint>
#include <span>

#include "ntfs/file_table.h"

namespace qm {

// `mft_extensions` (ascending) are the $MFT's own extension records, which
// read as base records: they are folded into record 0 like any other
// extension record into its base, and are never present afterwards.
void fold_extension_records(FileTable& table, std::span<const uint64_t> mft_extensions = {});

}  // namespace qm
