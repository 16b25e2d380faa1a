// The VMDK text descriptor: the small text that says what a VMDK disk is
// made of, a file of its own (monolithicFlat, twoGbMaxExtent*) or embedded in
// a sparse extent (monolithicSparse, streamOptimized).
//
// `parse_vmdk_descriptor` reads the text's "key = value" lines (createType,
// CID, parentCID, parentFileNameHint; quotes removed) and its extent lines,
// in order:
//   ACCESS SECTORS TYPE ["FILE" [OFFSET]]
// with ACCESS one of RW, RDONLY, NOACCESS. SPARSE extents are sparse extent
// files, FLAT and the VMFS flat kinds (VMFS, VMFSRAW, VMFSRDM) are raw bytes
// of a file from sector OFFSET on, ZERO extents read as zeros. Other kinds
// (VMFSSPARSE, SESPARSE) are refused by name. Comments, blank lines and the
// disk database (ddb.*) are skipped. The text ends at its first NUL byte.
// A text longer than kVmdkMaxDescriptor or with more than kVmdkMaxExtents
// extents is refused before anything is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

inline constexpr size_t kVmdkMaxDescriptor = 1 << 20;
inline constexpr size_t kVmdkMaxExtents = 4096;

enum class VmdkExtentKind { kSparse, kFlat, kZero };

struct VmdkExtentLine {
  VmdkExtentKind kind = VmdkExtentKind::kZero;
  uint64_t sectors = 0;
  std::string file;           // as written, before it is resolved beside the descriptor
  uint64_t first_sector = 0;  // kFlat: where the extent's bytes start in its file
};

struct VmdkDescriptor {
  std::string create_type;
  std::string parent_hint;  // empty: no parent
  // The disk's content id and the one its parent had when this disk was
  // made, as written (eight hex digits; ffffffff: no parent); empty when
  // the descriptor has no such line.
  std::string cid;
  std::string parent_cid;
  std::vector<VmdkExtentLine> extents;
};

// `path` names the descriptor's file in messages.
Result<VmdkDescriptor> parse_vmdk_descriptor(std::string_view text, const std::string& path);

// Whether a parent whose descriptor gives `parent_cid` is the one a child
// giving `expected` was made over: the two read as the same hex number, or
// either is missing, not a number, or the child's is ffffffff (no parent id
// kept), which says nothing either way.
bool vmdk_parent_cid_matches(const std::string& parent_cid, const std::string& expected);

}  // namespace qm
