// The whole scan of one volume, from the boot sector to the selected files,
// its whole-volume export and the detailed report's files and folders,
// over a sparse volume (see tests/reliability/sparse_volume.h) of at most
// 64 MiB. Seeds are the boot sectors and $MFT regions of real images. The
// export reads the $MFT ahead on a thread of its own (chunk_read_ahead.h),
// the scan and the detailed report read it in turn. The
// detailed report reaches the decode of the kept records' times and clusters
// (record_facts.h), the paths of the index (index_paths.h), the selection of
// files and folders (detailed_selection.h; folder_totals.h), the space by
// type (type_totals.h) and their rows (row_report.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "reliability/sparse_volume.h"
#include "reliability/volume_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxVolume = 64ull << 20;
  qm::SparseVolume volume = qm::parse_sparse_volume({data, size}, kMaxVolume);
  qm::SparseVolume copy = volume;
  qm::SparseVolume detailed = volume;
  (void)qm::scan_device(std::make_unique<qm::SparseDevice>(std::move(volume)));
  (void)qm::export_device(std::make_unique<qm::SparseDevice>(std::move(copy)), true);
  (void)qm::detail_device(std::make_unique<qm::SparseDevice>(std::move(detailed)));
  return 0;
}
