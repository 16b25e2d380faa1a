/*
 * Turns an open volume into its selected files in two steps: read_volume_table builds the file
 * table, then a selection function picks from it. The plain scan passes the table straight on,
 * while the detailed one also feeds a facts collector during the read and hands both to the
 * selection.
 */
#include "cli/scan_volume.h"

#include "ntfs/boot_sector.h"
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

Result<std::vector<ReportRow>> scan_volume_rows(VolumeReader& reader,
                                                const DetailedSettings& settings,
                                                MftProgressObserver* progress) {
  // The collector decodes with the volume's geometry, which the table's read
  // finds again (one sector).
  auto geometry = read_boot_geometry(reader);
  if (!geometry) return std::unexpected(geometry.error());
  RecordFactsCollector facts(geometry->cluster_size, geometry->bytes_per_sector);
  const KeptRecordVisitor on_kept = [&facts](uint64_t record, std::span<const uint8_t> raw) {
    facts.add(record, raw);
  };
  // The visitor refers to facts, so both must outlive this call; finish comes after the whole read
  // and before the selection that takes the collector.
  auto volume = read_volume_table(reader, settings.min_bytes, progress, &on_kept, settings.on_disk);
  if (!volume) return std::unexpected(volume.error());
  facts.finish();
  return select_table_files(volume->table, facts, settings);
}

}  // namespace qm
