// The VHDX log: the writes an image that was not closed cleanly still owes
// its file, found and replayed in memory, never on the file.
//
// The log is a circular buffer of entries, each a 4 KiB-aligned run of 4 KiB
// sectors: a header ("loge", CRC-32C over the whole entry, the log GUID,
// the sequence number, the tail), descriptors ("desc" for a 4 KiB data
// write, "zero" for a run of zeros) and one data sector ("data") per data
// descriptor. An entry is valid when every one of those checks holds and the
// sequence numbers in its descriptors and data sectors are its own. The
// active sequence is the one of valid entries with consecutive sequence
// numbers, each starting where the one before ends, from the entry its last
// entry's tail names to that last entry, with the highest last sequence
// number. Its writes, in order, are what the file's bytes must be overlaid
// with; the file is read as at least `last_file_offset` bytes long.
//
// `replay_vhdx_log` takes the log's bytes alone; a log without an active
// sequence, or whose entries do not fit the file, is an error naming what is
// wrong (the opener puts it after "VHDX log of PATH cannot be replayed: ").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "platform/device.h"

namespace qm {

inline constexpr uint64_t kVhdxLogSector = 4096;
// The largest log read: logs are 1 MiB as Hyper-V and qemu make them.
inline constexpr uint64_t kMaxVhdxLog = 32ull << 20;

struct VhdxLogWrite {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::vector<uint8_t> data;  // `length` bytes, or empty for zeros
};

struct VhdxLogReplay {
  std::vector<VhdxLogWrite> writes;  // in the order they apply
  uint64_t flushed_file_offset = 0;
  uint64_t last_file_offset = 0;
};

Result<VhdxLogReplay> replay_vhdx_log(Bytes log, const std::array<uint8_t, 16>& log_guid);

// The file's bytes, `size` long, with `writes` laid over them in order (a
// later write wins where they overlap): what the replay would leave in the
// file, held in memory; the file is only read.
std::unique_ptr<Device> make_log_overlay(std::unique_ptr<Device> file, const std::string& path,
                                         uint64_t size, std::vector<VhdxLogWrite> writes);

}  // namespace qm
