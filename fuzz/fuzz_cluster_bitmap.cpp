// The volume's size and free space from its cluster bitmap, after the index,
// and the HTML report of that index, over a sparse volume (see
// tests/reliability/sparse_volume.h) of at most 64 MiB: a free space that is
// given never exceeds the volume's size. Seeds are those of the whole scan.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ntfs/cluster_bitmap.h"
#include "ntfs/volume_index.h"
#include "ntfs/volume_reader.h"
#include "reliability/sparse_volume.h"
#include "report/html_report.h"

namespace {

struct CountingOutput : qm::OutputStream {
  qm::Status write(std::string_view text) override {
    for (char c : text) checksum += static_cast<unsigned char>(c);
    return {};
  }
  size_t checksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxVolume = 64ull << 20;
  qm::SparseVolume volume = qm::parse_sparse_volume({data, size}, kMaxVolume);
  qm::VolumeReader reader(std::make_unique<qm::SparseDevice>(std::move(volume)));
  qm::VolumeSpace space;
  qm::Result<qm::VolumeIndex> index = qm::read_volume_index(reader, nullptr, true, &space);
  if (!index) return 0;
  if (space.free_bytes && *space.free_bytes > space.volume_bytes) __builtin_trap();
  qm::HtmlReportSettings settings;
  settings.filter.root_prefix = "E:\\";
  settings.volume_bytes = space.volume_bytes;
  settings.free_bytes = space.free_bytes;
  CountingOutput out;
  (void)qm::write_html_report(*index, settings, out);
  return 0;
}
