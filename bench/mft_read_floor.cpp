// The read floor: the least work any scan of a volume must do. It finds the
// $MFT's extents the way the scan does (boot sector, record 0, data runs) and
// then reads exactly those bytes through VolumeReader, extent by extent, in
// requests of the same size as the scan's (16384 records), into one reused
// buffer, and does nothing else with them. The scan's time divided by this
// program's time is the cost of decoding and selecting.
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

#include "base/error.h"
#include "ntfs/boot_sector.h"
#include "ntfs/file_table.h"
#include "ntfs/mft_map.h"
#include "ntfs/volume_reader.h"

namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return product;
}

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

  const uint64_t record_size = geometry->record_size;
  const uint64_t chunk_size = record_size * qm::records_per_chunk(record_size);
  std::vector<uint8_t> chunk(print_extents ? 0 : chunk_size, 0);
  uint64_t bytes_read = 0;
  uint64_t requests = 0;

  for (const qm::MftExtent& extent : map->extents) {
    if (extent.lcn < 0) continue;
    const uint64_t extent_bytes = saturating_mul(extent.clusters, geometry->cluster_size);
    const uint64_t start = static_cast<uint64_t>(extent.lcn) * geometry->cluster_size;
    const uint64_t whole = extent_bytes - extent_bytes % record_size;
    if (print_extents) {
      std::printf("%llu %llu\n", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(whole));
      continue;
    }
    for (uint64_t done = 0; done < whole;) {
      const uint64_t n = std::min(whole - done, chunk_size);
      auto read = reader->read_exact_at(start + done, std::span<uint8_t>(chunk.data(), n));
      if (!read) return fail_with(read.error());
      done += n;
      bytes_read += n;
      ++requests;
    }
  }

  if (!print_extents) {
    std::printf("records %llu extents %zu bytes %llu requests %llu\n",
                static_cast<unsigned long long>(map->record_count), map->extents.size(),
                static_cast<unsigned long long>(bytes_read),
                static_cast<unsigned long long>(requests));
  }
  return 0;
}
