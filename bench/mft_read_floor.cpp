// The read floor: the least work any scan of a volume must do. It finds the
// $MFT's extents the way the scan does (boot sector, record 0, data runs) and
// then makes exactly the scan's requests through VolumeReader (the scan's own
// walk, for_each_chunk), into one reused buffer, and does nothing else with
// them. The scan's time divided by this program's time is the cost of
// decoding and selecting.
//
// With --copy-slots it also copies every slot the scan decodes (signature
// and in-use flag present) into one working buffer, as the scan does before
// the fixup, asking for the slot eight ahead first as the scan does, and
// reads one byte of the copy: the floor of a scan that keeps
// the per-slot working copy, so that the copy's share of the scan's time is
// measured apart from the decoding's.
//
//   mft_read_floor IMAGE                  read the $MFT, print a summary
//   mft_read_floor --copy-slots IMAGE     the same, copying the slots in use
//   mft_read_floor --print-extents IMAGE  print "offset length" (bytes) per
//                                         extent read, and read nothing more
//
// IMAGE is opened as --device opens it: a disk image (an E01) is read
// through its reader, so on a compressed image the floor is the inflating
// of the chunks that hold the $MFT, and nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/checked_math.h"
#include "base/error.h"
#include "disk/open_disk.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_scan.h"
#include "ntfs/mft_map.h"
#include "ntfs/record_layout.h"
#include "ntfs/volume_reader.h"
#include "platform/aligned_buffer.h"

namespace {

int fail_with(const qm::Error& error) {
  std::fprintf(stderr, "%s\n", qm::error_text(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool print_extents = false;
  bool copy_slots = false;
  std::string image;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-extents") == 0) {
      print_extents = true;
    } else if (std::strcmp(argv[i], "--copy-slots") == 0) {
      copy_slots = true;
    } else {
      image = argv[i];
    }
  }
  if (image.empty()) {
    std::fprintf(stderr, "usage: mft_read_floor [--print-extents | --copy-slots] IMAGE\n");
    return 2;
  }

  // Opened as a scan opens a device given with --device: an image's virtual
  // disk is read through its reader (a compressed image's chunks inflated).
  auto disk = qm::open_disk(image, qm::open_device);
  if (!disk) return fail_with(disk.error());
  qm::VolumeReader volume(std::move(*disk));
  qm::VolumeReader* reader = &volume;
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
  qm::AlignedBuffer chunk(chunk_bytes);
  const uint64_t record_size = geometry->record_size;
  std::vector<uint8_t> slot(copy_slots ? record_size : 0);
  uint64_t bytes_read = 0;
  uint64_t requests = 0;
  uint64_t copied = 0;
  uint64_t checksum = 0;  // one byte of every copy, so that no copy is left out
  qm::Status walked = qm::for_each_chunk(
      *map, *geometry, chunk_bytes, [&](uint64_t offset, uint64_t n, uint64_t) -> qm::Status {
        if (qm::Status read = reader->read_exact_at(offset, chunk.span().first(n)); !read) {
          return read;
        }
        bytes_read += n;
        ++requests;
        if (copy_slots) {
          const uint8_t* bytes = chunk.span().data();
          constexpr uint64_t kAhead = 8;  // slots, the scan's prefetch distance
          for (uint64_t at = 0; at + record_size <= n; at += record_size) {
            if (at + (kAhead + 1) * record_size <= n) {
              for (uint64_t line = 0; line < record_size; line += 64) {
                __builtin_prefetch(bytes + at + kAhead * record_size + line);
              }
            }
            if (!qm::record_layout::has_file_signature(bytes + at) ||
                (bytes[at + qm::record_layout::kFlagsOffset] & qm::record_layout::kFlagInUse) == 0) {
              continue;
            }
            std::copy_n(bytes + at, record_size, slot.begin());
            checksum += slot[record_size - 1];
            ++copied;
          }
        }
        return {};
      });
  if (!walked) return fail_with(walked.error());

  std::printf("records %llu extents %zu bytes %llu requests %llu",
              static_cast<unsigned long long>(map->record_count), map->extents.size(),
              static_cast<unsigned long long>(bytes_read),
              static_cast<unsigned long long>(requests));
  if (copy_slots) {
    std::printf(" copied %llu checksum %llu", static_cast<unsigned long long>(copied),
                static_cast<unsigned long long>(checksum));
  }
  std::printf("\n");
  return 0;
}
