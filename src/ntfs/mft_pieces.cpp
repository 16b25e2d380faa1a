/*
 * Decodes attribute lists and the run lists of $DATA pieces from bytes already in memory, and
 * joins the pieces into one extent list. It does no reading itself: the join asks a callback for
 * each piece and hands it the extents gathered so far, so the order of the pieces decides what can
 * be read. Sizes and offsets taken from the bytes are checked before use, and input that breaks a
 * rule stops the walk or join with the earlier results kept.
 */
#include "ntfs/mft_pieces.h"

#include <algorithm>
#include <unordered_set>

#include "base/checked_math.h"
#include "base/little_endian.h"
#include "ntfs/record_layout.h"

namespace qm {

namespace {

using namespace record_layout;

// Attribute-list entry: type, entry length, name length, first VCN and the
// file reference of the record that holds the attribute.
constexpr uint64_t kEntryTypeOffset = 0x00;        // u32
constexpr uint64_t kEntryLengthOffset = 0x04;      // u16
constexpr uint64_t kEntryNameLengthOffset = 0x06;  // u8
constexpr uint64_t kEntryFirstVcnOffset = 0x08;    // u64
constexpr uint64_t kEntryReferenceOffset = 0x10;   // u64
// The fields above all end by byte 0x18, so one check that a whole header fits covers every read
// of them.
constexpr uint64_t kEntryHeaderLength = 0x1A;

// Counts extents without clusters on the volume as well, because they still take up VCNs and the
// next piece begins after them.
uint64_t clusters_of(const std::vector<MftExtent>& extents) {
  uint64_t total = 0;
  for (const MftExtent& extent : extents) total = saturating_add(total, extent.clusters);
  return total;
}

}  // namespace

std::vector<DataPieceRef> data_pieces_of_attribute_list(std::span<const uint8_t> list) {
  std::vector<DataPieceRef> refs;
  uint64_t p = 0;
  while (fits(list.size(), p, kEntryHeaderLength)) {
    const uint64_t length = u16_at(list, p + kEntryLengthOffset);
    // The minimum length also guarantees progress: an entry of length 0 would otherwise leave `p`
    // in place forever. Two 32-byte entries in a 64-byte list move it to 32, then 64, where no
    // header fits and the walk ends.
    if (length < kEntryHeaderLength || !fits(list.size(), p, length)) break;
    // Entries with a name belong to other data streams, whose VCNs have nothing to do with the
    // $MFT's own map.
    if (u32_at(list, p + kEntryTypeOffset) == kDataType &&
        u8_at(list, p + kEntryNameLengthOffset) == 0) {
      refs.push_back(DataPieceRef{u64_at(list, p + kEntryFirstVcnOffset),
                                  record_number_of(u64_at(list, p + kEntryReferenceOffset))});
    }
    p += length;
  }
  return refs;
}

std::vector<uint64_t> records_of_attribute_list(std::span<const uint8_t> list) {
  std::vector<uint64_t> records;
  uint64_t p = 0;
  while (fits(list.size(), p, kEntryHeaderLength)) {
    const uint64_t length = u16_at(list, p + kEntryLengthOffset);
    if (length < kEntryHeaderLength || !fits(list.size(), p, length)) break;
    const uint64_t record = record_number_of(u64_at(list, p + kEntryReferenceOffset));
    // Record 0 is the base that the others are folded into, so it must not appear among its own
    // extension records.
    if (record != 0) records.push_back(record);
    p += length;
  }
  // Sorting brings duplicates together for std::unique and gives the order that the scan's binary
  // search relies on: 30, 0, 24, 30 becomes 24, 30.
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return records;
}

AttributeListValue find_attribute_list(std::span<const uint8_t> record) {
  AttributeListValue value;
  if (!fits(record.size(), kFirstAttributeOffset, 2)) return value;
  for_each_attribute(
      record, u16_at(record, kFirstAttributeOffset), kMinAttributeLength,
      [&](uint64_t a, uint32_t type, uint64_t length) {
        // Returning true moves on to the next attribute and false stops. The first attribute list
        // decides the result: if it is malformed, `found` stays false and no later one is tried.
        if (type != kAttributeListType) return true;
        const std::span<const uint8_t> attribute = record.subspan(a, length);
        if (u8_at(attribute, kNonResidentOffset) == 0) {
          if (length < kResidentHeaderLength) return false;
          const uint64_t offset = u16_at(attribute, kValueOffsetOffset);
          const uint64_t size = u32_at(attribute, kValueLengthOffset);
          if (!fits(length, offset, size)) return false;
          value.found = true;
          value.resident = true;
          // A view, not a copy: it is valid only while the caller's record buffer is.
          value.bytes = attribute.subspan(offset, size);
          return false;
        }
        if (length < kNonResidentHeaderLength) return false;
        const uint64_t run_offset = u16_at(attribute, kRunListOffsetOffset);
        // An offset equal to the length passes and hands an empty span to the run decoder.
        if (run_offset > length) return false;
        value.found = true;
        value.runs = decode_run_list(attribute.subspan(run_offset));
        value.data_size = u64_at(attribute, kDataSizeOffset);
        return false;
      });
  return value;
}

std::optional<std::vector<MftExtent>> decode_data_piece(std::span<const uint8_t> record,
                                                        uint64_t first_vcn) {
  if (!fits(record.size(), kFirstAttributeOffset, 2)) return std::nullopt;
  std::optional<std::vector<MftExtent>> runs;
  for_each_attribute(record, u16_at(record, kFirstAttributeOffset), kMinAttributeLength,
                     [&](uint64_t a, uint32_t type, uint64_t length) {
                       const std::span<const uint8_t> attribute = record.subspan(a, length);
                       // A record may hold several $DATA attributes, so those that do not match
                       // are passed over, not treated as damage. The length is tested before the
                       // lowest VCN is read, as that field exists only in the non-resident header.
                       if (type != kDataType || u8_at(attribute, kNonResidentOffset) == 0 ||
                           u8_at(attribute, kNameLengthOffset) != 0 ||
                           length < kNonResidentHeaderLength ||
                           u64_at(attribute, kLowestVcnOffset) != first_vcn) {
                         return true;
                       }
                       const uint64_t run_offset = u16_at(attribute, kRunListOffsetOffset);
                       // A matching attribute whose run list would start past its end leaves
                       // `runs` empty, which the join takes as an unusable piece.
                       if (run_offset <= length) {
                         runs = decode_run_list(attribute.subspan(run_offset));
                       }
                       return false;
                     });
  return runs;
}

std::vector<MftExtent> join_data_pieces(std::vector<MftExtent> first_piece,
                                        std::vector<DataPieceRef> refs,
                                        const ReadDataPiece& read_piece) {
  std::vector<MftExtent> extents = std::move(first_piece);
  // The VCN at which the next piece must begin. If record 0 covers 100 clusters and the refs begin
  // at 100 and 150, the first is accepted; should it decode to only 40 clusters, this becomes 140
  // and the ref at 150 ends the join.
  uint64_t end_vcn = clusters_of(extents);
  // List order is not relied on. Of two refs with the same first VCN the earlier listed is tried
  // first, and once it is joined the other counts as an overlap.
  std::stable_sort(refs.begin(), refs.end(), [](const DataPieceRef& a, const DataPieceRef& b) {
    return a.first_vcn < b.first_vcn;
  });
  std::unordered_set<uint64_t> records_read;
  for (const DataPieceRef& ref : refs) {
    if (ref.record == 0 && ref.first_vcn == 0) continue;  // record 0's own piece
    // A gap, an overlap, or a record named twice (a loop) ends the join.
    if (ref.first_vcn != end_vcn || !records_read.insert(ref.record).second) break;
    // The callback must see the extents joined up to now, since the record holding this piece may
    // lie in the piece added just before.
    std::optional<std::vector<MftExtent>> piece = read_piece(ref, extents);
    if (!piece) break;
    const uint64_t clusters = clusters_of(*piece);
    if (clusters == 0) break;  // a piece that does not move on
    extents.insert(extents.end(), piece->begin(), piece->end());
    end_vcn = saturating_add(end_vcn, clusters);
  }
  return extents;
}

}  // namespace qm
