// Which kind of disk image a file is, told by its content alone, never by its
// name: the signatures at its start and, for the formats that keep their
// header at the end (VHD's footer, DMG's trailer), in its last sector.
//
// `detect_image` looks only at the bytes it is given: `head`, the first bytes
// of the file (up to kImageProbeSize), and `tail`, its last bytes (up to
// kImageProbeSize, ending at the end of the file). Anything it does not
// recognise is raw: a volume, a whole disk, or bytes that are neither, for
// the partition tables and the boot sector to judge.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/little_endian.h"

namespace qm {

inline constexpr uint64_t kImageProbeSize = 4096;

enum class ImageKind {
  kRaw,
  kVhd,             // footer "conectix" at the end (fixed, dynamic, differencing)
  kVhdx,            // "vhdxfile" at the start
  kVmdkSparse,      // "KDMV": monolithicSparse, streamOptimized or one sparse extent
  kVmdkDescriptor,  // a text descriptor that names its extents
  kVmdkCowd,        // "COWD": the ESX sparse kind, not read
  kQcow,            // "QFI\xfb", version 1: not read
  kQcow2,           // "QFI\xfb", version 2 or 3
  kVdi,             // VirtualBox's "<<< ... >>>" pre-header and its signature
  kEwf,             // "EVF\x09\x0d\x0a\xff\x00": Expert Witness (E01)
  kEwf2,            // "EVF2\x0d\x0a\x81\x00": EWF2 (Ex01), not read
  kEwfLogical,      // "LVF\x09\x0d\x0a\xff\x00" or "LEF2": logical evidence, not read
  kDmg,             // "koly" trailer: Apple disk image, not read
};

ImageKind detect_image(Bytes head, Bytes tail);

// The kind as messages name it ("VHDX", "qcow2", "EWF2 (Ex01)").
std::string_view image_kind_name(ImageKind kind);

}  // namespace qm
