/*
 * Turns the raw bytes of a VHDX log into an ordered list of file writes, then serves the file's
 * bytes with those writes on top. replay_vhdx_log tries each sector of the log as an entry start,
 * picks the chain of entries to replay and collects their writes. make_log_overlay feeds such
 * writes to LogOverlay, which keeps them in memory as non-overlapping extents and answers each
 * read from an extent or from the file beneath. The writes must be applied in list order, because
 * a later one replaces what it overlaps.
 */
#include "disk/vhdx_log.h"

#include <algorithm>
#include <map>
#include <cstring>
#include <optional>

#include "base/crc32.h"
#include "disk/mapped_device.h"

namespace qm {

namespace {

constexpr uint64_t kEntryHeaderSize = 64;
constexpr uint64_t kDescriptorSize = 32;

bool has_text(Bytes bytes, uint64_t offset, const char* text) {
  return fits(bytes.size(), offset, 4) && std::memcmp(bytes.data() + offset, text, 4) == 0;
}

// An entry that has passed the checks in read_entry. `position` and `tail` are byte offsets into
// the log, while the two file offsets refer to the image file and are only passed on to the
// caller.
struct Entry {
  uint64_t position = 0;
  uint64_t length = 0;
  uint64_t tail = 0;
  uint64_t sequence = 0;
  uint64_t flushed_file_offset = 0;
  uint64_t last_file_offset = 0;
};

// The entry's bytes, which may wrap around the end of the log.
std::vector<uint8_t> entry_bytes(Bytes log, uint64_t position, uint64_t length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  // Copies in at most two runs. With a 16384-byte log, position 12288 and length 8192, the first
  // pass copies 4096 bytes up to the log's end and the second copies 4096 from offset 0.
  for (uint64_t done = 0; done < length;) {
    const uint64_t at = (position + done) % log.size();
    const uint64_t n = std::min(length - done, log.size() - at);
    std::memcpy(bytes.data() + done, log.data() + at, static_cast<size_t>(n));
    done += n;
  }
  return bytes;
}

// The entry at `position` if it is valid; with `writes`, its writes too.
std::optional<Entry> read_entry(Bytes log, uint64_t position,
                                const std::array<uint8_t, 16>& log_guid,
                                std::vector<VhdxLogWrite>* writes) {
  const Bytes head = log.subspan(static_cast<size_t>(position));
  if (!has_text(head, 0, "loge") || !fits(head.size(), 0, kEntryHeaderSize)) return std::nullopt;
  Entry entry;
  entry.position = position;
  entry.length = u32_at(head, 8);
  entry.tail = u32_at(head, 12);
  entry.sequence = u64_at(head, 16);
  const uint64_t descriptors = u32_at(head, 24);
  // The length bound keeps an entry from wrapping onto itself, and a nonzero length lets the chain
  // walk in replay_vhdx_log advance.
  if (entry.length == 0 || entry.length % kVhdxLogSector || entry.length > log.size() ||
      entry.tail % kVhdxLogSector || entry.tail >= log.size() || entry.sequence == 0) {
    return std::nullopt;
  }
  if (std::memcmp(head.data() + 32, log_guid.data(), 16) != 0) return std::nullopt;
  entry.flushed_file_offset = u64_at(head, 48);
  entry.last_file_offset = u64_at(head, 56);
  // Rounds the header and descriptors up to whole sectors. 126 descriptors take 64 + 126 * 32 =
  // 4096 bytes, so one sector; a 127th makes it two. The count is 32 bits wide, so the 64-bit
  // product cannot overflow.
  const uint64_t descriptor_sectors =
      (kEntryHeaderSize + descriptors * kDescriptorSize + kVhdxLogSector - 1) / kVhdxLogSector;
  if (descriptor_sectors * kVhdxLogSector > entry.length) return std::nullopt;

  // The checksum is taken with its own field zeroed, so it needs a copy; the copy also makes a
  // wrapped entry contiguous for the parsing below.
  std::vector<uint8_t> bytes = entry_bytes(log, position, entry.length);
  const uint32_t checksum = u32_at(bytes, 4);
  std::memset(bytes.data() + 4, 0, 4);
  if (crc32c(bytes) != checksum) return std::nullopt;
  const Bytes all(bytes);

  // Data sectors follow the descriptors and are used up in descriptor order, one for each "desc"
  // and none for a "zero".
  uint64_t data_sector = descriptor_sectors;
  std::vector<VhdxLogWrite> found;
  for (uint64_t i = 0; i < descriptors; ++i) {
    const uint64_t at = kEntryHeaderSize + i * kDescriptorSize;
    const Bytes d = all.subspan(static_cast<size_t>(at), kDescriptorSize);
    if (u64_at(d, 24) != entry.sequence) return std::nullopt;
    const uint64_t file_offset = u64_at(d, 16);
    // Leaves room for a full sector after the offset, so the end of a data write cannot overflow.
    if (file_offset % kVhdxLogSector || file_offset > UINT64_MAX - kVhdxLogSector) {
      return std::nullopt;
    }
    if (has_text(d, 0, "zero")) {
      const uint64_t length = u64_at(d, 8);
      if (length == 0 || length % kVhdxLogSector || file_offset + length < file_offset) {
        return std::nullopt;
      }
      if (writes) found.push_back({file_offset, length, {}});
    } else if (has_text(d, 0, "desc")) {
      if ((data_sector + 1) * kVhdxLogSector > entry.length) return std::nullopt;
      const Bytes s = all.subspan(static_cast<size_t>(data_sector * kVhdxLogSector), kVhdxLogSector);
      ++data_sector;
      // The high half of the sequence number sits near the sector's start and the low half in its
      // last four bytes, so a sector written only in part from another entry does not match.
      const uint64_t sequence = (uint64_t{u32_at(s, 4)} << 32) | u32_at(s, 4092);
      if (!has_text(s, 0, "data") || sequence != entry.sequence) return std::nullopt;
      if (writes) {
        // The signature and sequence halves take up 8 + 4 bytes of the data sector, so the
        // descriptor carries the bytes they displace: 8 + 4084 + 4 = 4096.
        VhdxLogWrite write{file_offset, kVhdxLogSector, std::vector<uint8_t>(kVhdxLogSector)};
        std::memcpy(write.data.data(), d.data() + 8, 8);         // leading bytes
        std::memcpy(write.data.data() + 8, s.data() + 8, 4084);  // the sector's data
        std::memcpy(write.data.data() + 4092, d.data() + 4, 4);  // trailing bytes
        found.push_back(std::move(write));
      }
    } else {
      return std::nullopt;
    }
  }
  // The descriptors must account for the entry's whole length: one "desc" in an 8192-byte entry
  // uses sector 0 for the header and sector 1 for data.
  if (data_sector * kVhdxLogSector != entry.length) return std::nullopt;
  // Writes are handed over only once the whole entry has passed, so a rejected entry adds nothing
  // to the caller's list.
  if (writes) {
    for (auto& w : found) writes->push_back(std::move(w));
  }
  return entry;
}

// The file's bytes with the log's writes laid over them: what a replay
// would leave in the file, kept in memory.
class LogOverlay : public MappedDevice {
 public:
  LogOverlay(std::unique_ptr<Device> file, const std::string& path, uint64_t size)
      : MappedDevice(std::move(file), path, size) {}

  void apply(VhdxLogWrite write) {
    const uint64_t start = write.offset, end = write.offset + write.length;
    // The index is taken before the push, so it names the page about to be added. Pages are never
    // removed, which keeps the indices in older extents valid.
    const size_t data = write.data.empty() ? SIZE_MAX : pages_.size();
    if (!write.data.empty()) pages_.push_back(std::move(write.data));
    // Trim what the new write covers, splitting an extent that spans it.
    auto it = extents_.lower_bound(start);
    if (it != extents_.begin()) {
      auto before = std::prev(it);
      if (before->second.end > start) {
        // The old extent reaches past the new write, so its far part becomes an extent of its own.
        // Writing 4096..8192 into 0..12288 leaves 0..4096 and 8192..12288, the latter with `skip`
        // raised by 8192.
        if (before->second.end > end) {
          Extent tail = before->second;
          tail.skip += end - before->first;
          extents_[end] = tail;
        }
        before->second.end = start;
      }
    }
    it = extents_.lower_bound(start);
    while (it != extents_.end() && it->first < end) {
      if (it->second.end > end) {
        Extent tail = it->second;
        tail.skip += end - it->first;
        extents_[end] = tail;
      }
      it = extents_.erase(it);
    }
    extents_[start] = Extent{end, data, 0};
  }

 protected:
  // Returns one piece that stays within a single extent or a single gap, so a read crossing a
  // boundary takes several calls. `next` stops a file piece where the following extent begins.
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    Piece piece;
    auto it = extents_.upper_bound(offset);
    const uint64_t next = it == extents_.end() ? UINT64_MAX : it->first;
    if (it != extents_.begin()) {
      auto at = std::prev(it);
      if (at->second.end > offset) {
        piece.length = std::min(max_length, at->second.end - offset);
        if (at->second.data == SIZE_MAX) return piece;
        piece.source = PieceSource::kBytes;
        piece.bytes = Bytes(pages_[at->second.data]).subspan(
            static_cast<size_t>(at->second.skip + offset - at->first));
        return piece;
      }
    }
    piece.source = PieceSource::kFile;
    piece.offset = offset;
    piece.length = std::min(max_length, next - offset);
    return piece;
  }

 private:
  struct Extent {
    uint64_t end = 0;
    size_t data = SIZE_MAX;  // index into pages_, or SIZE_MAX for zeros
    uint64_t skip = 0;       // bytes of the page before the extent's start
  };
  std::map<uint64_t, Extent> extents_;
  std::vector<std::vector<uint8_t>> pages_;
};

}  // namespace

std::unique_ptr<Device> make_log_overlay(std::unique_ptr<Device> file, const std::string& path,
                                         uint64_t size, std::vector<VhdxLogWrite> writes) {
  auto overlay = std::make_unique<LogOverlay>(std::move(file), path, size);
  for (VhdxLogWrite& write : writes) overlay->apply(std::move(write));
  return overlay;
}

Result<VhdxLogReplay> replay_vhdx_log(Bytes log, const std::array<uint8_t, 16>& log_guid) {
  if (log.empty() || log.size() % kVhdxLogSector || log.size() > kMaxVhdxLog) {
    return fail(ErrorKind::InvalidData, "its size " + std::to_string(log.size()) + " is not valid");
  }
  std::vector<Entry> valid;
  // Scanning upwards leaves `valid` sorted by position, which the binary search in entry_at relies
  // on.
  for (uint64_t at = 0; at < log.size(); at += kVhdxLogSector) {
    if (auto entry = read_entry(log, at, log_guid, nullptr)) valid.push_back(*entry);
  }
  if (valid.empty()) return fail(ErrorKind::InvalidData, "it holds no valid entry");
  auto entry_at = [&valid](uint64_t position) -> const Entry* {
    auto it = std::lower_bound(valid.begin(), valid.end(), position,
                               [](const Entry& e, uint64_t p) { return e.position < p; });
    return it != valid.end() && it->position == position ? &*it : nullptr;
  };

  // Heads by sequence number, highest first: the first whose tail leads to
  // it through consecutive entries is the active sequence's.
  std::vector<const Entry*> heads;
  for (const Entry& e : valid) heads.push_back(&e);
  std::sort(heads.begin(), heads.end(),
            [](const Entry* a, const Entry* b) { return a->sequence > b->sequence; });
  for (const Entry* head : heads) {
    std::vector<const Entry*> sequence;
    const Entry* at = entry_at(head->tail);
    uint64_t covered = 0;
    // `covered` bounds the walk to one lap of the log, so it ends even if the entries never reach
    // the head.
    while (at && covered + at->length <= log.size()) {
      if (!sequence.empty() && at->sequence != sequence.back()->sequence + 1) break;
      sequence.push_back(at);
      covered += at->length;
      if (at == head) break;
      // An 8192-byte entry at 1044480 in a 1 MiB log ends past the buffer, so its successor is
      // looked up at 4096.
      at = entry_at((at->position + at->length) % log.size());
    }
    if (sequence.empty() || sequence.back() != head) continue;

    VhdxLogReplay replay;
    // The first scan kept no writes; only the chosen entries are read again to collect them,
    // oldest first.
    for (const Entry* e : sequence) read_entry(log, e->position, log_guid, &replay.writes);
    replay.flushed_file_offset = head->flushed_file_offset;
    replay.last_file_offset = head->last_file_offset;
    return replay;
  }
  return fail(ErrorKind::InvalidData, "no sequence of its entries is complete");
}

}  // namespace qm
