// VHDX log replay over any log: the first 16 bytes are the log GUID, the
// rest the log (cut to whole 4 KiB sectors). The CRC-32C of every entry the
// input starts with "loge" is set right first, so that mutations reach the
// descriptors and the sequence search instead of stopping at the checksum.
// The writes returned lie in whole sectors, each data write 4 KiB.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "disk/vhdx_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  std::array<uint8_t, 16> guid;
  std::memcpy(guid.data(), data, 16);
  std::vector<uint8_t> log(data + 16, data + size);
  log.resize(log.size() / qm::kVhdxLogSector * qm::kVhdxLogSector);
  if (log.empty()) return 0;
  for (size_t at = 0; at + 12 <= log.size(); at += qm::kVhdxLogSector) {
    if (std::memcmp(log.data() + at, "loge", 4) != 0) continue;
    const uint32_t length = qm::u32_at(log, at + 8);
    if (length == 0 || length > log.size() - at) continue;
    std::memset(log.data() + at + 4, 0, 4);
    const uint32_t crc = qm::crc32c(qm::Bytes(log).subspan(at, length));
    for (int i = 0; i < 4; ++i) log[at + 4 + i] = uint8_t(crc >> (8 * i));
  }
  auto replay = qm::replay_vhdx_log(log, guid);
  if (!replay) return 0;
  for (const qm::VhdxLogWrite& write : replay->writes) {
    if (write.offset % qm::kVhdxLogSector || write.length % qm::kVhdxLogSector) __builtin_trap();
    if (!write.data.empty() && write.data.size() != qm::kVhdxLogSector) __builtin_trap();
  }
  return 0;
}
