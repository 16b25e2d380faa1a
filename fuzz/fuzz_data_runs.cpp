// Run-list decoding and the pieces of a $MFT continued through an attribute
// list. The first input byte chooses: odd, a bare run area (decoded into runs
// and summed into allocated clusters); 2 (mod 4), the rest taken both as a
// bare attribute-list value and as a record whose attribute list and $DATA
// pieces are looked up and joined; else a whole record whose unnamed
// non-resident $DATA is looked up first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/data_runs.h"
#include "ntfs/mft_pieces.h"

namespace {

void pieces(const std::vector<uint8_t>& bytes) {
  constexpr size_t kEntryHeader = 0x1A;
  const std::vector<qm::DataPieceRef> bare = qm::data_pieces_of_attribute_list(bytes);
  if (bare.size() > bytes.size() / kEntryHeader) __builtin_trap();
  if (qm::records_of_attribute_list(bytes).size() > bytes.size() / kEntryHeader) __builtin_trap();

  const qm::AttributeListValue list = qm::find_attribute_list(bytes);
  if (list.resident && (list.bytes.data() < bytes.data() ||
                        list.bytes.data() + list.bytes.size() > bytes.data() + bytes.size())) {
    __builtin_trap();
  }
  std::vector<qm::DataPieceRef> refs =
      list.resident ? qm::data_pieces_of_attribute_list(list.bytes) : bare;
  std::vector<qm::MftExtent> first;
  if (auto own = qm::decode_data_piece(bytes, 0)) first = *own;
  // Every piece is looked up in this same record: loops, overlaps and gaps
  // come from the input's VCNs alone.
  size_t offered = first.size();
  const std::vector<qm::MftExtent> joined = qm::join_data_pieces(
      first, refs,
      [&](const qm::DataPieceRef& ref,
          const std::vector<qm::MftExtent>&) -> std::optional<std::vector<qm::MftExtent>> {
        auto piece = qm::decode_data_piece(bytes, ref.first_vcn);
        if (piece) offered += piece->size();
        return piece;
      });
  if (joined.size() > offered) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) {
    std::vector<qm::MftExtent> extents = qm::decode_run_list(bytes);
    if (extents.size() > bytes.size()) __builtin_trap();  // every run takes a header byte
    // The allocated clusters are those of the decoded runs that have an offset
    // field; never more than all of them (short of saturation).
    uint64_t all = 0;
    for (const qm::MftExtent& extent : extents) {
      if (__builtin_add_overflow(all, extent.clusters, &all)) all = ~uint64_t{0};
    }
    if (qm::allocated_clusters(bytes) > all) __builtin_trap();
  } else if (data[0] & 2) {
    pieces(bytes);
  } else {
    qm::Result<qm::DataRuns> runs = qm::decode_data_runs(bytes);
    if (runs && runs->extents.size() > bytes.size()) __builtin_trap();
  }
  return 0;
}
