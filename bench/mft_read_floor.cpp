// The read floor: the least work any scan of a volume must do. It finds the
// $MFT's extents the way the scan does (boot sector, record 0, data runs) and
// then makes exactly the scan's requests through VolumeReader (the scan's own
// walk, for_each_chunk), into one reused buffer, and does nothing else with
// them. The scan's time divided by this program's time is the cost of
// decoding and selecting.
//
//   mft_read_floor IMAGE                  read the $MFT, print a summary
//   mft_read_floor --print-extents IMAGE  print "offset length" (bytes) per
//                                         extent read, and read nothing more
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/checked_math.h"
#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_scan.h"
#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"

namespace {

int fail_with(const qm::Error& error) {
  std::fprintf(stderr, "%s\n", qm::error_text(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool print_extents = false;
  std::string image;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-extents") == 0) {
      print_extents = true;
    } else {
      image = argv[i];
    }
  }
  if (image.empty()) {
    std::fprintf(stderr, "usage: mft_read_floor [--print-extents] IMAGE\n");
    return 2;
  }

  auto reader = qm::VolumeReader::open(image);
  if (!reader) return fail_with(reader.error());
  auto geometry = qm::read_boot_geometry(*reader);
  if (!geometry) return fail_with(geometry.error());
  auto map = qm::map_mft(*reader, *geometry);
  if (!map) return fail_with(map.error());

  if (print_extents) {
    const uint64_t record_size = geometry->record_size;
    for (const qm::MftExtent& extent : map->extents) {
      if (extent.lcn < 0) continue;
      const uint64_t extent_bytes = qm::saturating_mul(extent.clusters, geometry->cluster_size);
      const uint64_t start = static_cast<uint64_t>(extent.lcn) * geometry->cluster_size;
      const uint64_t whole = extent_bytes - extent_bytes % record_size;
      std::printf("%llu %llu\n", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(whole));
    }
    return 0;
  }

  // The scan's own walk over the extents, so the floor makes exactly the
  // scan's requests.
  const uint64_t chunk_bytes = qm::chunk_bytes_for(*map, *geometry);
  std::vector<uint8_t> chunk(chunk_bytes, 0);
  uint64_t bytes_read = 0;
  uint64_t requests = 0;
  qm::Status walked = qm::for_each_chunk(
      *map, *geometry, chunk_bytes, [&](uint64_t offset, uint64_t n, uint64_t) -> qm::Status {
        if (qm::Status read = reader->read_exact_at(offset, std::span(chunk).first(n)); !read) {
          return read;
        }
        bytes_read += n;
        ++requests;
        return {};
      });
  if (!walked) return fail_with(walked.error());

  std::printf("records %llu extents %zu bytes %llu requests %llu\n",
              static_cast<unsigned long long>(map->record_count), map->extents.size(),
              static_cast<unsigned long long>(bytes_read),
              static_cast<unsigned long long>(requests));
  return 0;
}
