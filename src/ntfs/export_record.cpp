/*
 * Decodes one raw file record into an ExportRecord: identity, modification time, data size,
 * allocated clusters, reparse details and links. decode_export_record checks and fixes up the
 * record, resets the output, then walks the attributes and passes each known type to its take_
 * function, which fills its own fields or leaves them reset. The DOS aliases are dropped after the
 * walk. Extension records decode the same way, so sums and links cover this one record, not the
 * whole file.
 */
#include "ntfs/export_record.h"

#include "base/checked_math.h"
#include "base/little_endian.h"
#include "ntfs/data_runs.h"
#include "ntfs/fixup.h"
#include "ntfs/record_layout.h"

namespace qm {

namespace {

using namespace record_layout;

// $STANDARD_INFORMATION value: the modification time.
constexpr uint64_t kModifiedOffset = 8;



// The value of a resident attribute at p: its offset and length in the
// record, or false when it is not resident or does not lie in the record.
bool resident_value(std::span<const uint8_t> record, uint64_t p, uint64_t& q, uint64_t& v) {
  const uint64_t length = record.size();
  if (!fits(length, p, kValueOffsetOffset + 2) || u8_at(record, p + kNonResidentOffset) != 0) {
    return false;
  }
  v = u32_at(record, p + kValueLengthOffset);
  q = p + u16_at(record, p + kValueOffsetOffset);
  return fits(length, q, v);
}

// Clusters that the runs of the non-resident attribute at p (of n bytes)
// allocate; 0 when its header does not lie in the attribute.
uint64_t clusters_of(std::span<const uint8_t> record, uint64_t p, uint64_t n) {
  if (n < kNonResidentHeaderLength) return 0;
  const uint64_t runs = u16_at(record, p + kRunListOffsetOffset);
  if (runs >= n) return 0;
  // The area ends with the attribute, so a run list without an end mark cannot run on into the
  // next attribute's bytes.
  return allocated_clusters(record.subspan(p + runs, n - runs));
}

void take_data(std::span<const uint8_t> record, uint64_t p, uint64_t n, ExportRecord& out) {
  const bool named = u8_at(record, p + kNameLengthOffset) != 0;
  const bool resident = u8_at(record, p + kNonResidentOffset) == 0;
  // Clusters are added before the name is looked at: named streams and streams on directories take
  // up space too, though they never set data_size.
  if (!resident) out.clusters = saturating_add(out.clusters, clusters_of(record, p, n));
  if (named || out.is_directory) return;
  if (resident) {
    if (!fits(record.size(), p, kValueLengthOffset + 4)) return;
    out.has_data = true;
    out.data_size = u32_at(record, p + kValueLengthOffset);
  } else if (n >= kNonResidentHeaderLength && u64_at(record, p + kLowestVcnOffset) == 0) {
    // A stream split over several attributes has its size in the piece that starts at VCN 0; a
    // later piece, say from VCN 500 on, adds its clusters and leaves the size alone.
    out.has_data = true;
    out.data_size = u64_at(record, p + kDataSizeOffset);
  }
}

void take_index(std::span<const uint8_t> record, uint64_t p, uint64_t n, ExportRecord& out) {
  if (u8_at(record, p + kNonResidentOffset) != 0) {
    out.clusters = saturating_add(out.clusters, clusters_of(record, p, n));
  }
}

void take_standard_information(std::span<const uint8_t> record, uint64_t p, ExportRecord& out) {
  uint64_t q = 0;
  uint64_t v = 0;
  if (!resident_value(record, p, q, v) || v < kModifiedOffset + 8) return;
  out.has_modified = true;
  out.modified = u64_at(record, q + kModifiedOffset);
}

void take_file_name(std::span<const uint8_t> record, uint64_t p, ExportRecord& out) {
  uint64_t q = 0;
  uint64_t v = 0;
  if (!resident_value(record, p, q, v) || v < kFileNameMinValue) return;
  const uint64_t units = u8_at(record, q + kFileNameLengthOffset);
  if (kFileNameCharsOffset + 2 * units > v) return;
  ExportLink link;
  link.parent = record_number_of(u64_at(record, q));
  // The offset counts from the start of the record and the characters are not copied, so a link
  // can be read only while the record's buffer is kept unchanged.
  link.name_offset = q + kFileNameCharsOffset;
  link.name_units = static_cast<uint16_t>(units);
  link.name_namespace = u8_at(record, q + kFileNameNamespaceOffset);
  link.reparse_flag = (u32_at(record, q + kFileNameFlagsOffset) & kReparseFileAttribute) != 0;
  out.links.push_back(link);
}

void take_reparse_point(std::span<const uint8_t> record, uint64_t p, uint64_t n,
                        ExportRecord& out) {
  // Set before anything is checked, so a reparse point whose tag cannot be read is still reported
  // as one.
  out.has_reparse_point = true;
  if (u8_at(record, p + kNonResidentOffset) != 0) {
    if (n < kNonResidentHeaderLength || u64_at(record, p + kLowestVcnOffset) != 0 ||
        u64_at(record, p + kDataSizeOffset) < 4) {
      return;
    }
    const uint64_t runs = u16_at(record, p + kRunListOffsetOffset);
    if (runs >= n) return;
    const std::optional<int64_t> first = first_run_cluster(record.subspan(p + runs, n - runs));
    if (!first) return;
    // The tag is the first four bytes of the value, which here lies out on the volume. Only the
    // cluster that holds it is noted, and has_reparse_tag stays false.
    out.has_reparse_cluster = true;
    out.reparse_cluster = static_cast<uint64_t>(*first);
    return;
  }
  uint64_t q = 0;
  uint64_t v = 0;
  if (!resident_value(record, p, q, v) || v < 4) return;
  out.has_reparse_tag = true;
  out.reparse_tag = u32_at(record, q);
}

// A DOS name is the short alias of the Win32 name in the same folder; only a
// DOS name without such a partner names the file (a damaged record's).
void drop_dos_aliases(std::vector<ExportLink>& links) {
  size_t kept = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    bool alias = false;
    if (links[i].name_namespace == kDosNamespace) {
      // Searching while the list is being compacted is sound: Win32 links are never dropped, and a
      // slot is overwritten only after its own link was handled. For a DOS and then a Win32 name
      // in folder 5, the first is skipped, the second moves to slot 0 and one link remains.
      for (const ExportLink& other : links) {
        if (other.name_namespace == kWin32Namespace && other.parent == links[i].parent) {
          alias = true;
          break;
        }
      }
    }
    if (!alias) links[kept++] = links[i];
  }
  links.resize(kept);
}

}  // namespace

// Bit 29 marks a tag that stands for another named entity: it is set in a symbolic link's
// 0xA000000C.
bool is_name_surrogate(uint32_t reparse_tag) { return (reparse_tag & 0x20000000) != 0; }

bool decode_export_record(std::span<uint8_t> record, uint64_t record_number,
                          uint32_t bytes_per_sector, ExportRecord& out) {
  (void)record_number;  // every record decodes alike; the number is the caller's
  const uint64_t length = record.size();
  if (length < kMinRecordLength || !has_file_signature(record.data())) return false;
  // This must come before any field is relied on, since the last two bytes of each stride hold
  // check values until the fixup puts the real ones back.
  if (!apply_fixup(record, fixup_stride(record, bytes_per_sector))) return false;
  const uint8_t flags = record[kFlagsOffset];
  if ((flags & kFlagInUse) == 0) return false;

  out.base_record = record_number_of(u64_at(record, kBaseRecordOffset));
  out.sequence = u16_at(record, kSequenceOffset);
  out.is_directory = (flags & kFlagDirectory) != 0;
  // The take_ functions write only what they find, so a reused output would otherwise keep values
  // of the record before. Up to here a false return has left it untouched.
  out.has_reparse_point = false;
  out.has_reparse_tag = false;
  out.reparse_tag = 0;
  out.has_reparse_cluster = false;
  out.reparse_cluster = 0;
  out.has_modified = false;
  out.modified = 0;
  out.has_data = false;
  out.data_size = 0;
  out.clusters = 0;
  out.links.clear();

  uint64_t p = u16_at(record, kFirstAttributeOffset);
  while (fits(length, p, kMinAttributeLength)) {
    const uint32_t type = u32_at(record, p);
    if (type == kEndOfAttributes) break;
    const uint64_t n = u32_at(record, p + 4);
    // A length of 0 would keep the walk in place forever. A bad length ends the walk, but what was
    // taken before it stands and the record still counts as decoded.
    if (n < kMinAttributeLength || !fits(length, p, n)) break;
    switch (type) {
      case kStandardInformationType: take_standard_information(record, p, out); break;
      case kFileNameType: take_file_name(record, p, out); break;
      case kDataType: take_data(record, p, n, out); break;
      case kIndexAllocationType: take_index(record, p, n, out); break;
      case kReparsePointType: take_reparse_point(record, p, n, out); break;
      default: break;
    }
    p += n;
  }
  drop_dos_aliases(out.links);
  return true;
}

}  // namespace qm
