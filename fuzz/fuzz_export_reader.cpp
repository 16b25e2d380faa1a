// Reading an earlier export back (--compare): any bytes give an error or a
// listing that keeps its promises: the root first, every other entry below
// a folder read before it and one level deeper, names inside their arena,
// paths rebuilt without end. The first byte picks how the text arrives:
// its low 7 bits the size of the pieces (0: all at once), its high bit
// through the gzip inflater; the next byte's bits the settings. A listing
// is then compared with a small volume (volume_compare.h) and the changes
// written (change_report.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ntfs/volume_index.h"
#include "platform/console.h"
#include "report/change_report.h"
#include "report/export_source.h"
#include "select/export_listing.h"
#include "select/volume_compare.h"

namespace {

// An output that takes everything and keeps nothing.
class Discard : public qm::OutputStream {
 public:
  qm::Status write(std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] & 0x7F;
  const bool gzip = (data[0] & 0x80) != 0;
  qm::DetailedSettings settings;
  settings.root_prefix = "E:\\";
  settings.on_disk = (data[1] & 1) != 0;
  if (data[1] & 2) settings.excludes = {"E:\\a"};
  if (data[1] & 4) settings.extensions = {"bin"};
  if (data[1] & 8) settings.modified_at_least = 1000;
  std::unique_ptr<qm::ByteSource> source =
      std::make_unique<qm::MemorySource>(std::span<const uint8_t>(data + 2, size - 2), piece);
  if (gzip) source = qm::gzip_source(std::move(source));
  qm::Result<qm::ExportListing> listing = qm::read_listing(*source, settings);
  if (!listing) {
    if (listing.error().message.empty()) __builtin_trap();
    return 0;
  }
  if (listing->size() == 0) __builtin_trap();  // an export has its root
  for (uint64_t i = 1; i < listing->size(); ++i) {
    const qm::ListingEntry& e = listing->entry(i);
    if (e.parent >= i || !listing->entry(e.parent).has(qm::ListingEntry::kFolder)) __builtin_trap();
    if (e.depth != listing->entry(e.parent).depth + 1) __builtin_trap();
    if (listing->name(i).size() != e.name_length) __builtin_trap();
    if (i < 64 && listing->path_of("E:\\", i).size() < 3) __builtin_trap();
  }
  // The listing compared with a small volume, by identity and by path, and
  // the changes written in each of their forms.
  qm::VolumeIndex index;
  index.mutable_entry(5).present = true;
  index.mutable_entry(5).is_directory = true;
  index.mutable_entry(30).present = true;
  index.mutable_entry(30).is_directory = true;
  index.add_link(30, 5, "a");
  for (uint64_t r = 31; r < 34; ++r) {
    qm::VolumeEntry& entry = index.mutable_entry(r);
    entry.present = true;
    entry.asize = r * 1000;
    entry.sequence = 1;
  }
  index.add_link(31, 30, "x.bin");
  index.add_link(32, 5, "y.txt");
  index.add_link(33, 30, "z");
  index.add_link(33, 5, "z2");
  index.finish();
  Discard out;
  for (bool by_identity : {true, false}) {
    auto compared = qm::compare_with_export(index, *listing, settings, by_identity);
    if (!compared) continue;
    for (qm::RowFormat format :
         {qm::RowFormat::kJsonLines, qm::RowFormat::kText, qm::RowFormat::kCsv}) {
      (void)qm::write_changes(*compared, "E:\\", by_identity, format, out);
    }
  }
  return 0;
}
