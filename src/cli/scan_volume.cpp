#include "cli/scan_volume.h"

#include "ntfs/volume_table.h"
#include "select/ranking.h"

namespace qm {

Result<std::vector<LargeFile>> scan_volume(VolumeReader& reader, std::string_view root_prefix,
                                           const ScanOptions& options,
                                           MftProgressObserver* progress) {
  auto volume = read_volume_table(reader, options.min_bytes, progress);
  if (!volume) return std::unexpected(volume.error());
  return largest_files(volume->table, root_prefix, options.min_bytes, options.limit,
                       options.skip_optional, options.excludes);
}

}  // namespace qm
