#include "ntfs/data_runs.h"

#include <optional>

#include "base/checked_math.h"
#include "base/little_endian.h"
#include "ntfs/record_layout.h"

namespace qm {

namespace {

using namespace record_layout;

// Bytes of a little-endian field of any width 0..15; byte i lands at bit
// 8*i mod 64, so fields wider than 8 bytes fold into 64 bits.
uint64_t field_value(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t{bytes[i]} << ((8 * i) % 64);
  return value;
}

int64_t run_delta(std::span<const uint8_t> bytes) {
  uint64_t value = field_value(bytes);
  const size_t width = bytes.size();
  // An 8-byte field is a whole signed value already.
  if (width > 0 && width != 8 && (bytes[width - 1] & 0x80) != 0) {
    value |= ~uint64_t{0} << ((8 * width) % 64);
  }
  return static_cast<int64_t>(value);
}

// Calls visit(length field, offset field) for each run of a run list, up to
// its end mark, a run without a length, or a run that does not fit.
template <typename Visit>
void for_each_run(std::span<const uint8_t> run_area, Visit&& visit) {
  size_t p = 0;
  while (p < run_area.size()) {
    const uint8_t header = run_area[p];
    if (header == 0) break;
    const size_t length_size = header & 0x0F;
    const size_t offset_size = header >> 4;
    if (length_size == 0) break;
    if (!fits(run_area.size(), p + 1, length_size + offset_size)) break;
    visit(run_area.subspan(p + 1, length_size), run_area.subspan(p + 1 + length_size, offset_size));
    p += 1 + length_size + offset_size;
  }
}

}  // namespace

std::vector<MftExtent> decode_run_list(std::span<const uint8_t> run_area) {
  std::vector<MftExtent> extents;
  int64_t lcn = 0;
  for_each_run(run_area, [&](std::span<const uint8_t> length, std::span<const uint8_t> offset) {
    lcn = saturating_add(lcn, run_delta(offset));
    extents.push_back(MftExtent{lcn, field_value(length)});
  });
  return extents;
}

std::optional<int64_t> first_run_cluster(std::span<const uint8_t> run_area) {
  std::optional<int64_t> first;
  bool seen = false;
  for_each_run(run_area, [&](std::span<const uint8_t> length, std::span<const uint8_t> offset) {
    if (seen) return;
    seen = true;
    const int64_t lcn = run_delta(offset);
    if (!offset.empty() && field_value(length) != 0 && lcn >= 0) first = lcn;
  });
  return first;
}

uint64_t allocated_clusters(std::span<const uint8_t> run_area) {
  uint64_t total = 0;
  for_each_run(run_area, [&](std::span<const uint8_t> length, std::span<const uint8_t> offset) {
    // A run without an offset field is sparse: it holds no clusters.
    if (!offset.empty()) total = saturating_add(total, field_value(length));
  });
  return total;
}

Result<DataRuns> decode_data_runs(std::span<const uint8_t> record) {
  const uint64_t size = record.size();
  auto not_found = [] {
    return fail(ErrorKind::InvalidData, "$MFT unnamed non-resident data attribute not found");
  };
  if (!fits(size, kFirstAttributeOffset, 2)) return not_found();

  // Record 0 is read before anything is known about the volume: the search
  // stops at the first attribute without a whole non-resident header of
  // record after its start, whatever its form, so that every field the
  // search reads lies inside the record.
  std::optional<Result<DataRuns>> found;
  for_each_attribute(record, u16_at(record, kFirstAttributeOffset), kNonResidentHeaderLength,
                     [&](uint64_t a, uint32_t type, uint64_t length) {
                       const bool non_resident = u8_at(record, a + kNonResidentOffset) != 0;
                       const bool unnamed = u8_at(record, a + kNameLengthOffset) == 0;
                       if (type != kDataType || !non_resident || !unnamed) return true;
                       const uint64_t run_offset = u16_at(record, a + kRunListOffsetOffset);
                       if (run_offset > length) {
                         found = fail(ErrorKind::InvalidData, "invalid $MFT data run offset");
                         return false;
                       }
                       DataRuns runs;
                       runs.data_size = u64_at(record, a + kDataSizeOffset);
                       runs.extents =
                           decode_run_list(record.subspan(a + run_offset, length - run_offset));
                       found = std::move(runs);
                       return false;
                     });
  if (!found) return not_found();
  return std::move(*found);
}

}  // namespace qm
