// Reading an earlier export back (--compare): any bytes give an error or a
// listing that keeps its promises: the root first, every other entry below
// a folder read before it and one level deeper, names inside their arena,
// paths rebuilt without end. The first byte picks how the text arrives:
// its low 7 bits the size of the pieces (0: all at once), its high bit
// through the gzip inflater; the next byte's bits the settings.
#include <cstddef>
#include <cstdint>
#include <span>

#include "report/export_source.h"
#include "select/export_listing.h"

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
  return 0;
}
