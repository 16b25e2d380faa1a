#include "ntfs/mft_scan.h"

#include <algorithm>

#include "ntfs/file_table.h"

namespace qm {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~uint64_t{0} : sum;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? ~uint64_t{0} : product;
}

std::unexpected<Error> past_end_of_volume() {
  return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

}  // namespace

uint64_t chunk_bytes_for(const MftMap& map, uint64_t cluster_size, uint64_t record_size) {
  const uint64_t full_chunk = records_per_chunk(record_size) * record_size;
  uint64_t largest = 0;
  for (const MftExtent& extent : map.extents) {
    if (extent.lcn < 0) continue;
    largest = std::max(largest, saturating_mul(extent.clusters, cluster_size));
    if (largest >= full_chunk) return full_chunk;
  }
  return largest - largest % record_size;
}

Status for_each_chunk(const MftMap& map, uint64_t cluster_size, uint64_t record_size,
                      uint64_t chunk_bytes, const ChunkVisitor& on_chunk) {
  uint64_t logical = 0;  // byte offset in the $MFT's data where the extent begins
  for (const MftExtent& extent : map.extents) {
    const uint64_t extent_bytes = saturating_mul(extent.clusters, cluster_size);
    if (extent.lcn >= 0) {
      uint64_t done = 0;
      while (done < extent_bytes) {
        uint64_t n = std::min<uint64_t>(extent_bytes - done, chunk_bytes);
        n -= n % record_size;
        if (n == 0) break;
        // Only an extent that is read needs a volume offset: one too short to
        // hold a record is passed over whatever its cluster number.
        uint64_t start = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(extent.lcn), cluster_size, &start)) {
          return past_end_of_volume();
        }
        uint64_t offset = 0;
        if (__builtin_add_overflow(start, done, &offset)) return past_end_of_volume();
        const uint64_t first = saturating_add(logical, done) / record_size;
        if (Status status = on_chunk(offset, n, first); !status) return status;
        done += n;
      }
    }
    logical = saturating_add(logical, extent_bytes);
  }
  return {};
}

}  // namespace qm
