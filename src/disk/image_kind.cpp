/*
 * Tells an image's format by comparing fixed signatures, first in the head and then mostly in the
 * tail; the first match wins, and no match means raw. No state is kept and nothing is read from
 * the file here.
 */
#include "disk/image_kind.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// Bytes too short to hold the text at `offset` are a mismatch, not an error.
bool starts_with(Bytes bytes, uint64_t offset, std::string_view text) {
  return fits(bytes.size(), offset, text.size()) &&
         std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

// A VMDK descriptor is a small text file; its first non-blank line is the
// "# Disk DescriptorFile" comment, and it holds a createType line.
bool is_vmdk_descriptor(Bytes head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  constexpr std::string_view kMarker = "# disk descriptorfile";
  if (text.size() - start < kMarker.size()) return false;
  // Only the input is lowered, so kMarker must itself stay in lower case.
  for (size_t i = 0; i < kMarker.size(); ++i) {
    char c = text[start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kMarker[i]) return false;
  }
  return true;
}

}  // namespace

ImageKind detect_image(Bytes head, Bytes tail) {
  if (starts_with(head, 0, "vhdxfile")) return ImageKind::kVhdx;
  if (starts_with(head, 0, "KDMV")) return ImageKind::kVmdkSparse;
  if (starts_with(head, 0, "COWD")) return ImageKind::kVmdkCowd;
  if (starts_with(head, 0, "QFI\xfb")) {
    // The version is big-endian, unlike the VDI signature below. Any value but 1 is reported as
    // qcow2, so a version that does not exist must be refused later.
    return be32_at(head, 4) == 1 ? ImageKind::kQcow : ImageKind::kQcow2;
  }
  // The length is given because the signature ends in a zero byte; built from the literal alone,
  // the view would stop before it and compare 7 bytes.
  if (starts_with(head, 0, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8))) return ImageKind::kEwf;
  if (starts_with(head, 0, std::string_view("EVF2\x0d\x0a\x81\x00", 8))) return ImageKind::kEwf2;
  if (starts_with(head, 0, std::string_view("LVF\x09\x0d\x0a\xff\x00", 8)) ||
      starts_with(head, 0, std::string_view("LEF2\x0d\x0a\x81\x00", 8))) {
    return ImageKind::kEwfLogical;
  }
  // VirtualBox: a text pre-header, then the signature 0xbeda107f at 0x40.
  if (starts_with(head, 0, "<<< ") && u32_at(head, 0x40) == 0xbeda107f) return ImageKind::kVdi;
  if (is_vmdk_descriptor(head)) return ImageKind::kVmdkDescriptor;
  // A VHD ends with its 512-byte footer (very old ones with 511 bytes); a
  // dynamic one also starts with a copy of it.
  if (tail.size() >= 512 && starts_with(tail, tail.size() - 512, "conectix")) return ImageKind::kVhd;
  if (tail.size() >= 511 && starts_with(tail, tail.size() - 511, "conectix")) return ImageKind::kVhd;
  // Reached when no footer was found at the end, so the copy at the start still identifies the
  // file as a VHD.
  if (starts_with(head, 0, "conectix")) return ImageKind::kVhd;
  if (tail.size() >= 512 && starts_with(tail, tail.size() - 512, "koly")) return ImageKind::kDmg;
  return ImageKind::kRaw;
}

std::string_view image_kind_name(ImageKind kind) {
  // Without a default case, compilers can warn when a new kind has no name here. The sparse and
  // descriptor kinds share "VMDK", so the name does not identify the kind.
  switch (kind) {
    case ImageKind::kRaw: return "raw";
    case ImageKind::kVhd: return "VHD";
    case ImageKind::kVhdx: return "VHDX";
    case ImageKind::kVmdkSparse: return "VMDK";
    case ImageKind::kVmdkDescriptor: return "VMDK";
    case ImageKind::kVmdkCowd: return "VMware ESX sparse (COWD)";
    case ImageKind::kQcow: return "qcow (version 1)";
    case ImageKind::kQcow2: return "qcow2";
    case ImageKind::kVdi: return "VDI";
    case ImageKind::kEwf: return "Expert Witness (E01)";
    case ImageKind::kEwf2: return "EWF2 (Ex01)";
    case ImageKind::kEwfLogical: return "logical evidence (L01)";
    case ImageKind::kDmg: return "Apple disk image (DMG)";
  }
  return "unknown";
}

}  // namespace qm
