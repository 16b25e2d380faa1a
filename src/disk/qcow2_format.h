// The qcow2 format's structures: the header (versions 2 and 3, big-endian)
// and the entries of its two-level cluster map.
//
// `decode_qcow2_header` takes the image's first bytes (up to one cluster;
// at least the 72 bytes of a version 2 header, else the image is
// truncated) and the file's size, and checks everything a reader leans on
// before it allocates or reads anything: the version, the cluster size
// (512 B to 2 MiB), the features (encryption, an external data file, an
// unknown incompatible feature bit and zstd compression are refused by
// name), and that the L1 table covers the virtual size, lies on a cluster
// boundary inside the file and is at most kQcow2MaxL1Bytes long. The dirty
// and corrupt bits are fine for reading.
//
// `decode_qcow2_entry` tells, from one L2 entry (and with extended L2
// entries its subcluster bitmap), where one cluster or subcluster's bytes
// are: unallocated (the backing file, or zeros), zeros, a host cluster of
// the file, or a compressed stretch of it. It checks the alignment of host
// offsets; it does not check them against the file.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"

namespace qm {

inline constexpr uint64_t kQcow2V2HeaderSize = 72;
inline constexpr uint64_t kQcow2MaxL1Bytes = 32ull << 20;
inline constexpr uint32_t kQcow2MaxBackingName = 1023;

struct Qcow2Header {
  uint32_t version = 0;
  uint32_t cluster_bits = 0;
  uint64_t cluster_size = 0;
  uint64_t virtual_size = 0;
  uint64_t l1_offset = 0;
  uint32_t l1_entries = 0;
  uint64_t backing_name_offset = 0;
  uint32_t backing_name_size = 0;  // 0: no backing file
  bool extended_l2 = false;        // 128-bit L2 entries with 32 subclusters each
  bool zstd = false;               // compressed clusters are zstd: refused when met

  uint64_t l2_entry_bytes() const { return extended_l2 ? 16 : 8; }
  uint64_t l2_entries() const { return cluster_size / l2_entry_bytes(); }
  uint64_t subcluster_size() const { return extended_l2 ? cluster_size / 32 : cluster_size; }
  // The L1 entries the virtual disk uses: the reader never looks past them,
  // however many the header says the table holds.
  uint64_t l1_entries_needed() const {
    const uint64_t l2_span = l2_entries() * cluster_size;
    return (virtual_size + l2_span - 1) / l2_span;
  }
};

// `path` names the image in messages.
Result<Qcow2Header> decode_qcow2_header(Bytes head, uint64_t file_size, const std::string& path);

// The host offset of an L1 entry's L2 table (0: none); the error when it is
// not on a cluster boundary.
Result<uint64_t> qcow2_l2_offset(const Qcow2Header& header, uint64_t l1_entry,
                                 const std::string& path);

enum class Qcow2Where { kUnallocated, kZero, kHost, kCompressed };

struct Qcow2Entry {
  Qcow2Where where = Qcow2Where::kUnallocated;
  uint64_t offset = 0;  // kHost: of the (sub)cluster; kCompressed: of the data
  uint64_t length = 0;  // kCompressed: bytes of compressed data
};

// `entry` and `bitmap` are the L2 entry's two words (`bitmap` is 0 without
// extended L2 entries); `subcluster` is the index, 0 to 31, of the
// subcluster asked for (0 without extended entries).
Result<Qcow2Entry> decode_qcow2_entry(const Qcow2Header& header, uint64_t entry, uint64_t bitmap,
                                      uint32_t subcluster, const std::string& path);

}  // namespace qm
