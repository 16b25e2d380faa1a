/*
 * Builds disk images byte by byte in memory, runs read_partition_table over them and compares the
 * scheme, sector size and partitions it returns with values worked out by hand. The put_ helpers
 * write MBRs, EBR chains and GPTs into a SparseDisk, and its reader() hands those bytes to the
 * decoder as a ReadAt callback, optionally logging each offset asked for. Most cases are rows of a
 * table: a build function damages or arranges the disk, and one parameterized test checks the
 * outcome. Separate tests cover read errors, the bound on chains, a stated device size and the
 * sector size hint. A second parameterized test runs the same comparison on image files. Helpers
 * write in call order, so a later call overwrites the bytes an earlier one left.
 */
#include "disk/partition_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "ntfs/volume_reader.h"

namespace qm {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A disk of any size that holds only the bytes written to it; the rest reads
// as zeros. Reads past its end fail as a device's would.
class SparseDisk {
 public:
  // The size limits what reader() will serve, not what put() accepts: a byte written past it is
  // stored but cannot be read through the callback.
  explicit SparseDisk(uint64_t size) : size_(size) {}

  uint64_t size() const { return size_; }

  void put(uint64_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) put_u8(offset + i, bytes[i]);
  }
  // Storing a zero removes the key, so the map holds nonzero bytes alone and writing zeros over
  // old data really clears it. Cases rely on this when they wipe a header or replace an entry.
  void put_u8(uint64_t offset, uint8_t value) {
    if (value == 0) {
      bytes_.erase(offset);
    } else {
      bytes_[offset] = value;
    }
  }
  // Writes the low `width` bytes of the value, lowest first, as MBR and GPT fields are stored:
  // 2048 in 4 bytes becomes 00 08 00 00.
  void put_le(uint64_t offset, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) put_u8(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  // Walks just the stored bytes inside the range, so a large empty disk costs nothing. It makes no
  // check against size_; reader() does that before calling it.
  std::vector<uint8_t> get(uint64_t offset, size_t length) const {
    std::vector<uint8_t> out(length, 0);
    for (auto it = bytes_.lower_bound(offset); it != bytes_.end() && it->first < offset + length;
         ++it) {
      out[it->first - offset] = it->second;
    }
    return out;
  }

  // The callback keeps a pointer to this disk and to `offsets`, so both must outlive it. Bytes
  // written after it was made are seen by later reads.
  ReadAt reader(std::vector<uint64_t>* offsets = nullptr) const {
    return [this, offsets](uint64_t offset, std::span<uint8_t> out) -> Status {
      // Logged before the bounds check, so a read that is refused also shows up in the list.
      if (offsets) offsets->push_back(offset);
      // Compared by subtraction because offset + out.size() could wrap for a huge offset; the
      // first test keeps size_ - offset from going below zero. A read that ends exactly at size_
      // succeeds.
      if (offset > size_ || out.size() > size_ - offset) {
        return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
      }
      const std::vector<uint8_t> bytes = get(offset, out.size());
      std::copy(bytes.begin(), bytes.end(), out.begin());
      return {};
    };
  }

 private:
  uint64_t size_;
  std::map<uint64_t, uint8_t> bytes_;
};

// --- MBR and EBR sectors ---

void put_entry(SparseDisk& disk, uint64_t sector, int slot, uint8_t type, uint32_t start,
               uint32_t count, uint8_t status = 0x00) {
  // `sector` is the byte offset of the MBR or EBR, not a sector number. Slots are 16 bytes each
  // from 0x1BE, so slot 3 starts at 0x1EE and ends right before the signature at 0x1FE. The CHS
  // bytes at +1 and +5 are left as they are.
  const uint64_t at = sector + 0x1BE + 16 * static_cast<uint64_t>(slot);
  disk.put_u8(at, status);
  disk.put_u8(at + 4, type);
  disk.put_le(at + 8, start, 4);
  disk.put_le(at + 12, count, 4);
}

// Like put_entry, this takes a byte offset. Cases that need a sector without a valid signature
// skip this call or clear one of the two bytes afterwards.
void put_signature(SparseDisk& disk, uint64_t sector) {
  disk.put_u8(sector + 0x1FE, 0x55);
  disk.put_u8(sector + 0x1FF, 0xAA);
}

// An MBR with the given entries (slot, type, start, count), all in 512-byte
// sectors.
struct MbrSlot {
  int slot;
  uint8_t type;
  uint32_t start;
  uint32_t count;
};

void put_mbr(SparseDisk& disk, const std::vector<MbrSlot>& slots) {
  // Slots not named keep what they held; on a fresh disk that is zeros, which is an empty entry.
  // Each named entry gets status 0x00, so a case that wants an active one writes it again with
  // put_entry.
  for (const MbrSlot& s : slots) put_entry(disk, 0, s.slot, s.type, s.start, s.count);
  put_signature(disk, 0);
}

// An extended partition at `start` (sectors) whose chain holds one logical
// partition per element of `logicals` (each `count` sectors, starting 2048
// sectors after its EBR); EBRs follow each other by `step` sectors. Each EBR
// holds its partition in `data_slot` and its link in `link_slot`.
void put_chain(SparseDisk& disk, uint32_t start, uint32_t step, const std::vector<uint32_t>& logicals,
               int data_slot = 0, int link_slot = 1) {
  for (size_t i = 0; i < logicals.size(); ++i) {
    // Widened to 64 bits before the multiplication, since a byte offset passes 32 bits on the 4
    // GiB disk of the bounded chain test.
    const uint64_t ebr = (uint64_t{start} + i * step) * 512;
    // A logical's start counts from its own EBR. With start 4096 and step 8192, the second EBR is
    // at sector 12288 and its partition at 12288 + 2048 = 14336, which is 7 MiB.
    put_entry(disk, ebr, data_slot, 0x07, 2048, logicals[i]);
    // The last EBR gets no link, and that is what ends a regular chain.
    if (i + 1 < logicals.size()) {
      // A link's start counts from the start of the extended partition, not from the EBR that
      // holds it: the link to the third EBR with step 8192 is 16384, not 8192. Cases that bend a
      // chain must use the same base.
      put_entry(disk, ebr, link_slot, 0x05, static_cast<uint32_t>((i + 1) * step),
                2048 + logicals[i + 1]);
    }
    put_signature(disk, ebr);
  }
}

// --- GPT ---

const std::vector<uint8_t> kBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                         0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

struct GptEntry {
  // The partition number is this index plus one, so a gap in the indexes leaves a gap in the
  // numbers.
  uint32_t index;  // from 0
  uint64_t first;
  // Inclusive: first 2048 and last 4095 make 2048 sectors, and first equal to last is a partition
  // of one sector.
  uint64_t last;
  std::vector<uint8_t> type = kBasicData;
};

// The fields of a GPT that damaged cases change.
struct GptLayout {
  // The checksum in the header covers this many bytes. 92 is the size of the defined fields, so 91
  // cuts into the array checksum at the end, and 513 exceeds a 512-byte sector.
  uint32_t header_size = 92;
  // The LBA the header claims for itself. The header is written to sector 1 whatever this says, so
  // another value makes the two disagree.
  uint64_t my_lba = 1;
  // Unlike my_lba this really moves the array, and the header names the new place, so another
  // value is a valid layout as long as the array fits on the disk.
  uint64_t array_lba = 2;
  uint32_t entry_count = 128;
  uint32_t entry_size = 128;
  // Both flags flip the lowest bit of the stored checksum, which makes it differ from the computed
  // one whatever the data is. The rest of the table stays intact.
  bool wrong_header_crc = false;
  bool wrong_array_crc = false;
};

void put_gpt(SparseDisk& disk, uint32_t sector, const std::vector<GptEntry>& entries,
             const GptLayout& layout = {}) {
  const uint64_t sectors = disk.size() / sector;
  // The protective entry runs from sector 1 to the end of the disk, counted in the GPT's own
  // sectors and capped at what 32 bits hold. put_mbr writes just slot 0 here, so a hybrid MBR is
  // made by adding entries after put_gpt.
  put_mbr(disk, {{0, 0xEE, 1, static_cast<uint32_t>(std::min<uint64_t>(sectors - 1, 0xFFFFFFFF))}});

  // Built whole in memory because its checksum covers the unused entries too. The default 128
  // entries of 128 bytes are 16384 bytes: 32 sectors of 512 or 4 of 4096. A count of 8193 makes 1
  // MiB plus 128 bytes.
  std::vector<uint8_t> array(uint64_t{layout.entry_count} * layout.entry_size, 0);
  for (const GptEntry& e : entries) {
    // Placed by index and entry size, so an index must stay below entry_count and an entry must
    // have room for the 48 bytes written here. Even the case with 64-byte entries has that.
    const size_t at = size_t{e.index} * layout.entry_size;
    std::copy(e.type.begin(), e.type.end(), array.begin() + static_cast<ptrdiff_t>(at));
    array[at + 16] = static_cast<uint8_t>(e.index + 1);  // a unique GUID
    for (int i = 0; i < 8; ++i) {
      array[at + 32 + i] = static_cast<uint8_t>(e.first >> (8 * i));
      array[at + 40 + i] = static_cast<uint8_t>(e.last >> (8 * i));
    }
  }
  disk.put(layout.array_lba * sector, array);

  const uint64_t h = sector;  // the header's offset
  disk.put(h, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T', 0x00, 0x00, 0x01, 0x00});
  disk.put_le(h + 12, layout.header_size, 4);
  disk.put_le(h + 24, layout.my_lba, 8);
  disk.put_le(h + 32, sectors - 1, 8);
  // The first usable LBA, right after an array at LBA 2: 34 with 512-byte sectors and 6 with
  // 4096-byte ones for the default array.
  disk.put_le(h + 40, 2 + (array.size() + sector - 1) / sector, 8);
  disk.put_le(h + 48, sectors - 34, 8);
  disk.put_le(h + 72, layout.array_lba, 8);
  disk.put_le(h + 80, layout.entry_count, 4);
  disk.put_le(h + 84, layout.entry_size, 4);
  // Stored before the header checksum is taken, so a wrong array checksum still sits in a header
  // that verifies. That keeps the two kinds of damage apart.
  disk.put_le(h + 88, crc32(array) ^ (layout.wrong_array_crc ? 1u : 0u), 4);
  // Must come after all other header fields, and while the checksum field at +16 is still zero,
  // because the checksum is defined over a header with that field zeroed. It is cut at one sector
  // so that a header_size of 513 does not take in the first byte of the array.
  const uint32_t header_crc = crc32(disk.get(h, std::min<uint32_t>(layout.header_size, sector)));
  disk.put_le(h + 16, header_crc ^ (layout.wrong_header_crc ? 1u : 0u), 4);
}

// The backup copy of the GPT of put_gpt: its entry array in the sectors
// before the last one, its header (naming its own LBA) in the last.
void put_backup_gpt(SparseDisk& disk, uint32_t sector, const std::vector<GptEntry>& entries,
                    bool wrong_header_crc = false) {
  const uint64_t sectors = disk.size() / sector;
  // Rounded up to whole sectors, for the default layout that put_gpt uses below. On a 64 MiB disk
  // with 512-byte sectors the array starts at LBA 131072 - 1 - 32 = 131039.
  const uint64_t array_sectors = (128 * 128 + sector - 1) / sector;
  // Written as a primary elsewhere, then moved: the same fields, other LBAs.
  SparseDisk scratch(disk.size());
  put_gpt(scratch, sector, entries);
  const uint64_t array_lba = sectors - 1 - array_sectors;
  disk.put(array_lba * sector, scratch.get(2 * sector, 128 * 128));
  std::vector<uint8_t> header = scratch.get(sector, 92);
  for (int i = 0; i < 8; ++i) {
    // The header's own LBA and the other copy's LBA trade places: the backup names the last sector
    // as its own and sector 1 as the alternate. At +72 it points to its own array instead of the
    // primary's.
    header[24 + i] = static_cast<uint8_t>((sectors - 1) >> (8 * i));
    header[32 + i] = static_cast<uint8_t>(uint64_t{1} >> (8 * i));
    header[72 + i] = static_cast<uint8_t>(array_lba >> (8 * i));
  }
  // The copied header still carries the primary's checksum. It has to be zero before the new one
  // is computed, or the backup would not verify.
  std::fill(header.begin() + 16, header.begin() + 20, uint8_t{0});
  const uint32_t crc = crc32(header) ^ (wrong_header_crc ? 1u : 0u);
  for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
  disk.put((sectors - 1) * sector, header);
}

// A GPT disk of 64 MiB with four partitions like Windows makes them, in
// 1 MiB steps: EFI, MSR, Windows and recovery; entry 3 is left unused so
// that numbers follow indexes, not order.
std::vector<GptEntry> windows_entries(uint32_t sector) {
  // 2048 sectors for 512-byte sectors and 256 for 4096-byte ones. The partitions land on the same
  // bytes either way, which is why one list of expected values serves both. They end at 46 MiB,
  // clear of the backup copy in the last sectors of the 64 MiB disk.
  const uint64_t per_mib = kMiB / sector;
  return {{0, 1 * per_mib, 5 * per_mib - 1},
          {1, 5 * per_mib, 6 * per_mib - 1},
          {2, 6 * per_mib, 38 * per_mib - 1},
          {4, 38 * per_mib, 46 * per_mib - 1}};
}

// Offsets and lengths are in bytes whatever the sector size, and the number is the one the decoder
// should report, not a position in the list.
struct Expected {
  uint32_t number;
  uint64_t offset;
  uint64_t length;
};

struct TableCase {
  const char* name;
  uint64_t disk_size;
  std::function<void(SparseDisk&)> build;
  PartitionScheme scheme;
  // Not compared when the scheme is kNone, so those rows hold 0. A GPT without a usable copy is
  // expected to report 512, even in the row whose table was written with 4096-byte sectors.
  uint32_t sector_size;
  std::vector<Expected> partitions;
  // Entries left out because they run past the end of the device.
  std::vector<Expected> past_end = {};
};

// GoogleTest prints a parameter with this operator when a case fails; without it the output would
// be a dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const TableCase& c) { return os << c.name; }

class PartitionTableCase : public testing::TestWithParam<TableCase> {};

TEST_P(PartitionTableCase, Decodes) {
  const TableCase& c = GetParam();
  SparseDisk disk(c.disk_size);
  c.build(disk);
  std::vector<uint64_t> reads;
  // Offsets are logged so that the number of reads can be checked at the end, and no sector size
  // hint is given.
  auto table = read_partition_table(disk.reader(&reads), disk.size());
  ASSERT_TRUE(table.has_value()) << table.error().message;
  EXPECT_EQ(table->scheme, c.scheme);
  if (c.scheme != PartitionScheme::kNone) {
    EXPECT_EQ(table->sector_size, c.sector_size);
  }
  // Sizes are asserted, not just expected, because the loops index the decoded lists by the
  // expected count. Order matters too: an entry is compared with the one in the same position.
  ASSERT_EQ(table->partitions.size(), c.partitions.size());
  for (size_t i = 0; i < c.partitions.size(); ++i) {
    EXPECT_EQ(table->partitions[i].number, c.partitions[i].number) << "partition " << i;
    EXPECT_EQ(table->partitions[i].offset, c.partitions[i].offset) << "partition " << i;
    EXPECT_EQ(table->partitions[i].length, c.partitions[i].length) << "partition " << i;
  }
  ASSERT_EQ(table->past_end.size(), c.past_end.size());
  for (size_t i = 0; i < c.past_end.size(); ++i) {
    EXPECT_EQ(table->past_end[i].number, c.past_end[i].number) << "past the end " << i;
    EXPECT_EQ(table->past_end[i].offset, c.past_end[i].offset) << "past the end " << i;
    EXPECT_EQ(table->past_end[i].length, c.past_end[i].length) << "past the end " << i;
  }
  if (c.scheme != PartitionScheme::kNone) {
    EXPECT_EQ(table->device_size, c.disk_size);
  }
  // Catches a decoder that follows a looping chain until it runs out of numbers or reads sectors
  // many times over, even if the list it returns is right.
  EXPECT_LE(reads.size(), 2 * kMaxLogicalPartitions + 8);
}

// 131072 sectors of 512 bytes, so LBA 131071 is the last one. Several cases place an entry to end
// on that sector or one past it.
constexpr uint64_t kDisk = 64 * kMiB;
constexpr uint32_t kSectorsPerMiB = kMiB / 512;

std::function<void(SparseDisk&)> windows_gpt(uint32_t sector, GptLayout layout = {}) {
  // Captures by value: the GptLayout is a temporary in the case table, and the function runs much
  // later, when the test builds its disk.
  return [=](SparseDisk& disk) { put_gpt(disk, sector, windows_entries(sector), layout); };
}

// The numbers skip 4 because entry 3 is unused. This must stay above kTableCases, which copies it
// during initialization; objects in one source file are initialized from top to bottom.
const std::vector<Expected> kWindowsPartitions = {{1, 1 * kMiB, 4 * kMiB},
                                                  {2, 5 * kMiB, 1 * kMiB},
                                                  {3, 6 * kMiB, 32 * kMiB},
                                                  {5, 38 * kMiB, 8 * kMiB}};

// Names become test names, so they must be unique and hold only letters, digits and underscores.
// Reading the rows needs one conversion: 2048 sectors of 512 bytes are 1 MiB, so sector 4096 is 2
// MiB and 40960 sectors are 20 MiB.
const TableCase kTableCases[] = {
    // --- what is no table at all ---
    {"EmptyDevice", 0, [](SparseDisk&) {}, PartitionScheme::kNone, 0, {}},
    {"ShorterThanASector", 300, [](SparseDisk& d) { put_signature(d, 0); }, PartitionScheme::kNone,
     0, {}},
    {"AllZeros", kDisk, [](SparseDisk&) {}, PartitionScheme::kNone, 0, {}},
    {"EntriesWithoutSignature", kDisk,
     [](SparseDisk& d) { put_entry(d, 0, 0, 0x07, 2048, 4096); }, PartitionScheme::kNone, 0, {}},
    {"SignatureWithoutEntries", kDisk, [](SparseDisk& d) { put_signature(d, 0); },
     PartitionScheme::kNone, 0, {}},
    {"StatusByteNeitherZeroNor80", kDisk,
     [](SparseDisk& d) {
       // Slot 0 is a good entry and the signature is there; the odd status byte in slot 1 alone
       // must turn the whole sector into no table.
       put_mbr(d, {{0, 0x07, 2048, 4096}});
       d.put_u8(0x1BE + 16, 0x12);  // boot code where the second entry would be
     },
     PartitionScheme::kNone, 0, {}},
    {"NtfsBootSectorWinsOverEntries", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{0, 0x07, 2048, 4096}});
       // An NTFS boot sector carries this name at offset 3. It also ends in 55 AA, so the
       // signature cannot tell it from an MBR and the name has to decide.
       d.put(3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '});
     },
     PartitionScheme::kNone, 0, {}},

    // --- MBR primaries ---
    {"MbrPrimariesBySlot", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{0, 0x07, 2048, 4096}, {2, 0x83, 8192, 2048}, {3, 0x07, 16384, 100}});
       // Rewrites slot 0 with the same range and status 0x80, which must be accepted like 0x00.
       // Slot 1 stays empty, and the later ones still count as 3 and 4.
       put_entry(d, 0, 0, 0x07, 2048, 4096, 0x80);  // the active one
     },
     PartitionScheme::kMbr, 512,
     {{1, 1 * kMiB, 2 * kMiB}, {3, 4 * kMiB, 1 * kMiB}, {4, 8 * kMiB, 100 * 512}}},
    {"MbrEntryEndingAtTheDeviceEnd", kDisk,
     [](SparseDisk& d) { put_mbr(d, {{0, 0x07, 2048, 63 * kSectorsPerMiB}}); },
     PartitionScheme::kMbr, 512, {{1, kMiB, 63 * kMiB}}},
    {"MbrEntryPastTheEndIsLeftOut", kDisk,
     [](SparseDisk& d) {
       // The first entry ends at sector 2048 + 129025 = 131073, one past the disk. In the second,
       // start plus count does not fit 32 bits, and the expected offset and length of nearly 2 TiB
       // need 64-bit arithmetic.
       put_mbr(d, {{0, 0x07, 2048, 63 * kSectorsPerMiB + 1}, {1, 0x07, 0xFFFFFFF0, 0xFFFFFFF0}});
     },
     PartitionScheme::kMbr, 512, {},
     {{1, kMiB, (63 * kSectorsPerMiB + 1) * 512ull},
      {2, 0xFFFFFFF0ull * 512, 0xFFFFFFF0ull * 512}}},
    {"MbrOverlapLeavesOutTheLaterEntry", kDisk,
     [](SparseDisk& d) {
       // Entry 0 covers sectors 2048 to 10239, so entry 1 at 8192 overlaps it and is dropped.
       // Entry 2 at 10240 overlaps only the dropped one and must stay: a rejected entry claims no
       // space.
       put_mbr(d, {{0, 0x07, 2048, 8192}, {1, 0x07, 8192, 8192}, {2, 0x07, 10240, 2048}});
     },
     PartitionScheme::kMbr, 512, {{1, 1 * kMiB, 4 * kMiB}, {3, 5 * kMiB, 1 * kMiB}}},
    {"MbrEntryAtSectorZeroIsLeftOut", kDisk,
     [](SparseDisk& d) { put_mbr(d, {{0, 0x07, 0, 2048}, {1, 0x07, 2048, 2048}}); },
     PartitionScheme::kMbr, 512, {{2, 1 * kMiB, 1 * kMiB}}},

    // --- extended partitions ---
    {"ExtendedChainNumberedFrom5", kDisk,
     [](SparseDisk& d) {
       // The extended partition is listed itself, as number 2, and its logicals count from 5
       // though slots 3 and 4 are empty. The EBRs are at sectors 4096, 12288 and 20480, and each
       // partition lies 2048 sectors further.
       put_mbr(d, {{0, 0x0C, 2048, 2048}, {1, 0x0F, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048, 1024});
     },
     PartitionScheme::kMbr, 512,
     {{1, 1 * kMiB, 1 * kMiB},
      {2, 2 * kMiB, 20 * kMiB},
      {5, 3 * kMiB, 2 * kMiB},
      {6, 7 * kMiB, 1 * kMiB},
      {7, 11 * kMiB, 512 * 1024}}},
    {"ExtendedChainThatLoopsEnds", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048});
       put_entry(d, (4096 + 8192) * 512, 1, 0x05, 0, 40960);      // back to the first EBR
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {6, 7 * kMiB, 1 * kMiB}}},
    {"ExtendedChainThatLoopsFurtherOnEnds", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 4096, {1024, 1024, 1024});
       // The relative start 4096 means sector 8192, the second EBR. The loop does not pass through
       // the first one, so comparing links with the chain's start would not detect it.
       put_entry(d, (4096 + 2 * 4096) * 512, 1, 0x05, 4096, 4096);  // back to the second
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB},
      {5, 3 * kMiB, 512 * 1024},
      {6, 5 * kMiB, 512 * 1024},
      {7, 7 * kMiB, 512 * 1024}}},
    // A loop followed round and round would find its logical again and again,
    // spend a number each time, and leave none for the next chain.
    {"ChainAfterALoopingChainNumberedAfterIt", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}, {2, 0x05, 45056, 8192}});
       put_chain(d, 4096, 8192, {4096, 2048});
       // 8192 from the extended start is sector 12288, the very EBR this entry is written to.
       put_entry(d, (4096 + 8192) * 512, 1, 0x05, 8192, 40960);  // the second EBR to itself
       put_chain(d, 45056, 8192, {1024});
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB},
      {3, 22 * kMiB, 4 * kMiB},
      {5, 3 * kMiB, 2 * kMiB},
      {6, 7 * kMiB, 1 * kMiB},
      {7, 23 * kMiB, 512 * 1024}}},
    {"LogicalOutsideItsExtendedIsLeftOutButNumbered", kDisk,
     [](SparseDisk& d) {
       // The extended ends before sector 24576. The second logical starts inside it at 14336 but
       // would run to 30720, so it is dropped while number 6 stays spent, and the third is still
       // 7.
       put_mbr(d, {{1, 0x05, 4096, 20480}});
       put_chain(d, 4096, 8192, {4096, 16384, 1024});
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 10 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {7, 11 * kMiB, 512 * 1024}}},
    {"LinkOutsideTheExtendedEndsTheChain", kDisk,
     [](SparseDisk& d) {
       // The extended covers sectors 4096 to 12287 and the link leads to 12288, the first sector
       // behind it. A valid EBR is waiting there, so the range check alone has to stop the chain.
       put_mbr(d, {{1, 0x05, 4096, 8192}});
       put_chain(d, 4096, 8192, {4096, 1024});
     },
     PartitionScheme::kMbr, 512, {{2, 2 * kMiB, 4 * kMiB}, {5, 3 * kMiB, 2 * kMiB}}},
    {"EbrWithoutSignatureEndsTheChain", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048});
       // Clears half of the second EBR's signature. Its entry is still intact but must not be
       // used, and the partition found before it is kept.
       d.put_u8((4096 + 8192) * 512 + 0x1FE, 0);
     },
     PartitionScheme::kMbr, 512, {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}}},
    {"LogicalsOverlappingEachOther", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       // The EBRs are at 4096 and 6144. The first logical covers sectors 6144 to 10239 and the
       // second 8192 to 9215, entirely within it, so the earlier one is kept.
       put_chain(d, 4096, 2048, {4096, 1024});  // the first reaches over the second EBR
     },
     PartitionScheme::kMbr, 512, {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}}},

    // --- EBRs with their entries in any slot ---
    {"EbrLinkInSlot2", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048, 1024}, 0, 2);
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB},
      {5, 3 * kMiB, 2 * kMiB},
      {6, 7 * kMiB, 1 * kMiB},
      {7, 11 * kMiB, 512 * 1024}}},
    {"EbrDataInSlot2LinkInSlot3", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048, 1024}, 2, 3);
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB},
      {5, 3 * kMiB, 2 * kMiB},
      {6, 7 * kMiB, 1 * kMiB},
      {7, 11 * kMiB, 512 * 1024}}},
    {"EbrDataInSlot3LinkInSlot0", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       // The link comes before the data here, so a decoder that leaves the sector as soon as it
       // sees a link would miss the partition in slot 3.
       put_chain(d, 4096, 8192, {4096, 2048}, 3, 0);
     },
     PartitionScheme::kMbr, 512, {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB},
                                  {6, 7 * kMiB, 1 * kMiB}}},
    {"EbrTwoPartitionsNumberedInSlotOrder", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {2048, 1024}, 2, 1);
       // This one starts at sector 4096 + 6144 = 10240, behind the partition of slot 2 at 6144,
       // yet gets number 5 because slots decide and not positions on the disk.
       put_entry(d, 4096 * 512, 0, 0x83, 6144, 1024);  // a second one, in slot 0
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB},
      {5, 5 * kMiB, 512 * 1024},
      {6, 3 * kMiB, 1 * kMiB},
      {7, 7 * kMiB, 512 * 1024}}},
    {"EbrStrayEntryInSlot3TakesNoNumber", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048});
       // It starts far outside the extended partition, so it must not shift later numbers. That
       // differs from a logical that starts inside and runs out, which does use one up.
       put_entry(d, 4096 * 512, 3, 0x1A, 0x7FFFFFF0, 0x100);  // outside the extended
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {6, 7 * kMiB, 1 * kMiB}}},
    // A stray entry in slot 2 before the link in slot 3: no number, and the
    // chain goes on.
    {"EbrStrayEntryInSlot2BeforeTheLinkTakesNoNumber", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048}, 0, 3);
       put_entry(d, 4096 * 512, 2, 0x07, 0x7FFFFFF0, 0x100);  // outside the extended
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {6, 7 * kMiB, 1 * kMiB}}},
    // An entry that starts at the EBR itself is the EBR, not a partition.
    {"EbrSlotStartingAtSectorZeroIsNoPartition", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048});
       put_entry(d, 4096 * 512, 2, 0x07, 0, 1024);
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {6, 7 * kMiB, 1 * kMiB}}},
    // Two links in one EBR: the chain follows the first, the second EBR's
    // partition is never listed.
    {"EbrWithTwoLinksFollowsTheFirst", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048});
       // The second link leads to sector 20480, where a well-formed EBR holds a partition at 11
       // MiB. Its absence from the expected list shows that this link was not followed.
       put_entry(d, 4096 * 512, 2, 0x05, 16384, 2048 + 1024);
       put_entry(d, (4096 + 16384) * 512, 0, 0x07, 2048, 1024);
       put_signature(d, (4096 + 16384) * 512);
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {6, 7 * kMiB, 1 * kMiB}}},
    {"EbrLinkInSlot3LoopingBackEnds", kDisk,
     [](SparseDisk& d) {
       put_mbr(d, {{1, 0x05, 4096, 40960}});
       put_chain(d, 4096, 8192, {4096, 2048}, 0, 3);
       put_entry(d, (4096 + 8192) * 512, 3, 0x05, 0, 40960);  // back to the first EBR
     },
     PartitionScheme::kMbr, 512,
     {{2, 2 * kMiB, 20 * kMiB}, {5, 3 * kMiB, 2 * kMiB}, {6, 7 * kMiB, 1 * kMiB}}},

    // --- GPT ---
    {"Gpt512", kDisk, windows_gpt(512), PartitionScheme::kGpt, 512, kWindowsPartitions},
    {"Gpt4096", kDisk, windows_gpt(4096), PartitionScheme::kGpt, 4096, kWindowsPartitions},
    {"GptWithALongerHeader", kDisk, windows_gpt(4096, {.header_size = 4096}),
     PartitionScheme::kGpt, 4096, kWindowsPartitions},
    {"GptWithFewLargeEntries", kDisk, windows_gpt(512, {.entry_count = 8, .entry_size = 512}),
     PartitionScheme::kGpt, 512, kWindowsPartitions},
    {"GptArrayElsewhere", kDisk, windows_gpt(512, {.array_lba = 1000}), PartitionScheme::kGpt,
     512, kWindowsPartitions},
    // A damaged GPT without a backup lists nothing: the protective MBR's
    // slots are never a table of their own.
    {"GptWrongHeaderCrc", kDisk, windows_gpt(512, {.wrong_header_crc = true}),
     PartitionScheme::kGpt, 512, {}},
    {"GptWrongArrayCrc", kDisk, windows_gpt(4096, {.wrong_array_crc = true}),
     PartitionScheme::kGpt, 512, {}},
    {"GptHeaderLongerThanItsSector", kDisk, windows_gpt(512, {.header_size = 513}),
     PartitionScheme::kGpt, 512, {}},
    {"GptHeaderTooShort", kDisk, windows_gpt(512, {.header_size = 91}), PartitionScheme::kGpt,
     512, {}},
    {"GptHeaderNotAtLba1", kDisk, windows_gpt(512, {.my_lba = 2}), PartitionScheme::kGpt, 512,
     {}},
    {"GptEntriesTooSmall", kDisk, windows_gpt(512, {.entry_count = 256, .entry_size = 64}),
     PartitionScheme::kGpt, 512, {}},
    {"GptArrayTooLarge", kDisk, windows_gpt(512, {.entry_count = 8193}), PartitionScheme::kGpt,
     512, {}},
    {"GptArrayPastTheEnd", kDisk, windows_gpt(512, {.array_lba = kDisk / 512 - 1}),
     PartitionScheme::kGpt, 512, {}},
    // A hybrid MBR: partitions of the GPT in slots beside the protective
    // entry. With the GPT damaged they are still not read.
    {"HybridMbrWithDamagedGptListsNothing", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512), {.wrong_header_crc = true});
       // The slot holds a plausible partition, the same 32 MiB at 6 MiB as GPT entry 2. Reading it
       // as an MBR would give it number 2 where the GPT says 3.
       put_entry(d, 0, 1, 0x07, 6 * kSectorsPerMiB, 32 * kSectorsPerMiB);
     },
     PartitionScheme::kGpt, 512, {}},
    {"HybridMbrWithGoodGptIsTheGpt", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512));
       put_entry(d, 0, 1, 0x07, 6 * kSectorsPerMiB, 32 * kSectorsPerMiB);
     },
     PartitionScheme::kGpt, 512, kWindowsPartitions},

    // --- the backup GPT, read when the primary is damaged ---
    {"BackupWhenPrimaryHeaderCrcWrong", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512), {.wrong_header_crc = true});
       put_backup_gpt(d, 512, windows_entries(512));
     },
     PartitionScheme::kGpt, 512, kWindowsPartitions},
    {"BackupWhenPrimaryArrayCrcWrong", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 4096, windows_entries(4096), {.wrong_array_crc = true});
       put_backup_gpt(d, 4096, windows_entries(4096));
     },
     PartitionScheme::kGpt, 4096, kWindowsPartitions},
    {"BackupWhenPrimaryHeaderIsGone", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512));
       // Wipes the whole header sector, signature included, while the primary array stays at LBA
       // 2. Nothing then points to that array, so the partitions have to come from the backup.
       d.put(512, std::vector<uint8_t>(512, 0));
       put_backup_gpt(d, 512, windows_entries(512));
     },
     PartitionScheme::kGpt, 512, kWindowsPartitions},
    {"BackupOfAHybridMbrDiskKeepsGptNumbers", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512), {.wrong_header_crc = true});
       put_backup_gpt(d, 512, windows_entries(512));
       // Slot 1 names the partition that is entry 4 of the GPT. Numbered by its MBR slot it would
       // be 2; the expected list has it as 5.
       put_entry(d, 0, 1, 0x07, 38 * kSectorsPerMiB, 8 * kSectorsPerMiB);
     },
     PartitionScheme::kGpt, 512, kWindowsPartitions},
    {"PrimaryWinsOverADifferentBackup", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512));
       // The backup is valid but lists one partition, so the result shows which copy was used.
       put_backup_gpt(d, 512, {{0, 2048, 4095}});
     },
     PartitionScheme::kGpt, 512, kWindowsPartitions},
    {"BothCopiesDamaged", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512), {.wrong_header_crc = true});
       put_backup_gpt(d, 512, windows_entries(512), true);
     },
     PartitionScheme::kGpt, 512, {}},
    {"BackupHeaderNotNamingTheLastSector", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512), {.wrong_header_crc = true});
       // The backup of a disk one sector longer: its header is one sector
       // before this disk's last.
       SparseDisk longer(kDisk + 512);
       put_backup_gpt(longer, 512, windows_entries(512));
       // Copies the tail one sector lower. The header lands in this disk's last sector, LBA
       // 131071, while it still names 131072 as its own, and its checksum is intact. The mismatch
       // has to be enough to refuse it.
       d.put(kDisk - 512 - 33 * 512, longer.get(kDisk - 33 * 512, 34 * 512));
     },
     PartitionScheme::kGpt, 512, {}},
    {"GptOnlyAfterAProtectiveEntry", kDisk,
     [](SparseDisk& d) {
       put_gpt(d, 512, windows_entries(512));
       // Replaces the protective entry in slot 0. Both GPT headers' presence is irrelevant from
       // here on: without type 0xEE in the MBR, its own entry is what gets listed.
       put_entry(d, 0, 0, 0x07, 2048, 8192);  // no 0xEE entry left
     },
     PartitionScheme::kMbr, 512, {{1, 1 * kMiB, 4 * kMiB}}},
    {"GptEntriesPastTheEndOrReversedAreLeftOut", kDisk,
     [](SparseDisk& d) {
       // Entry 1 ends on LBA 131072, one past the last, and goes to past_end with its full length.
       // The reversed entry 2 and entry 3, which starts on the MBR's sector, appear in neither
       // list. Entry 4 is a single sector and is valid.
       put_gpt(d, 512,
               {{0, 2048, 4095},
                {1, 8192, kDisk / 512},  // one sector too far
                {2, 20000, 10000},
                {3, 0, 100},
                {4, 30000, 30000}});
     },
     PartitionScheme::kGpt, 512, {{1, 1 * kMiB, 1 * kMiB}, {5, 30000 * 512, 512}},
     {{2, 8192 * 512, (kDisk / 512 - 8192 + 1) * 512}}},
    {"GptOverlapLeavesOutTheLaterEntry", kDisk,
     [](SparseDisk& d) { put_gpt(d, 512, {{0, 2048, 8191}, {1, 8191, 9000}, {2, 8192, 9000}}); },
     PartitionScheme::kGpt, 512, {{1, 1 * kMiB, 3 * kMiB}, {3, 4 * kMiB, 809 * 512}}},
};

INSTANTIATE_TEST_SUITE_P(Tables, PartitionTableCase, testing::ValuesIn(kTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartitionTable, ChainIsBoundedEvenWhenEveryLinkIsNew) {
  // More links than may be listed, and none leads back, so loop detection cannot end this chain;
  // the limit itself has to.
  constexpr uint32_t kLinks = kMaxLogicalPartitions + 40;
  SparseDisk disk(4096 * kMiB);
  put_mbr(disk, {{0, 0x05, 2048, kLinks * 4096}});
  // Each EBR is 4096 sectors after the last and its 8-sector partition ends at 2056, so no logical
  // touches the next EBR or is dropped for overlapping.
  put_chain(disk, 2048, 4096, std::vector<uint32_t>(kLinks, 8));
  auto table = read_partition_table(disk.reader(), disk.size());
  ASSERT_TRUE(table.has_value());
  // The extended partition takes one place besides the logicals, and the last number follows from
  // counting them from 5.
  ASSERT_EQ(table->partitions.size(), 1 + kMaxLogicalPartitions);
  EXPECT_EQ(table->partitions.back().number, 4 + kMaxLogicalPartitions);
}

TEST(PartitionTable, GptKeepsTheTypeGuid) {
  SparseDisk disk(kDisk);
  put_gpt(disk, 512, windows_entries(512));
  auto table = read_partition_table(disk.reader(), disk.size());
  ASSERT_TRUE(table.has_value());
  ASSERT_FALSE(table->partitions.empty());
  // Compared in the byte order of the disk, where the first three groups of a GUID are
  // little-endian. A GPT partition has no MBR type, so that field stays 0.
  EXPECT_EQ(std::vector<uint8_t>(table->partitions[0].type_guid.begin(),
                                 table->partitions[0].type_guid.end()),
            kBasicData);
  EXPECT_EQ(table->partitions[0].mbr_type, 0);
}

TEST(PartitionTable, ReadsNothingOutsideTheDevice) {
  // The device says it is smaller than the bytes behind it: nothing past
  // its stated size is asked for, so the GPT at 4096 is not seen.
  SparseDisk disk(kDisk);
  put_gpt(disk, 4096, windows_entries(4096));
  std::vector<uint64_t> reads;
  // The callback would serve the whole 64 MiB, so a read past 6000 would succeed unnoticed; only
  // the log reveals it. 6000 bytes hold 11 whole 512-byte sectors, the last at 5120, while a
  // 4096-byte header sector would end at 8192.
  auto table = read_partition_table(disk.reader(&reads), 6000);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->scheme, PartitionScheme::kGpt);
  EXPECT_TRUE(table->partitions.empty());
  // The MBR, the primary header and the backup header in the last whole
  // 512-byte sector.
  EXPECT_EQ(reads, (std::vector<uint64_t>{0, 512, 5120}));
}

TEST(PartitionTable, AFailedReadIsReturned) {
  SparseDisk disk(kDisk);
  put_gpt(disk, 512, windows_entries(512));
  const ReadAt good = disk.reader();
  // The offsets of the MBR, the GPT header and its entry array. An I/O error at each must come
  // back as an error with its OS code, not be treated like a damaged table that yields an empty
  // list.
  for (uint64_t failing : {uint64_t{0}, uint64_t{512}, uint64_t{1024}}) {
    ReadAt read = [&](uint64_t offset, std::span<uint8_t> out) -> Status {
      if (offset == failing) return std::unexpected(Error{ErrorKind::Os, "input/output error", 5});
      return good(offset, out);
    };
    auto table = read_partition_table(read, disk.size());
    ASSERT_FALSE(table.has_value()) << "failing at " << failing;
    EXPECT_EQ(table.error().os_code, 5);
  }
}

TEST(PartitionTable, AnEbrReadFailureIsReturned) {
  SparseDisk disk(kDisk);
  put_mbr(disk, {{1, 0x05, 4096, 40960}});
  put_chain(disk, 4096, 8192, {4096, 2048});
  const ReadAt good = disk.reader();
  ReadAt read = [&](uint64_t offset, std::span<uint8_t> out) -> Status {
    // The second EBR, reached after one logical was already found. A bad signature there would
    // just end the chain, but a failed read must not pass for a shorter list.
    if (offset == (4096 + 8192) * 512) {
      return std::unexpected(Error{ErrorKind::Os, "input/output error", 5});
    }
    return good(offset, out);
  };
  EXPECT_FALSE(read_partition_table(read, disk.size()).has_value());
}

// ---- real disks: made by sfdisk, by make_disk.py and by Windows ----------

#ifdef QM_IMAGE_DIR
constexpr const char* kImageDir = QM_IMAGE_DIR;
#else
// Still compiles without the image directory; the tests below then check for null before they
// build a path.
constexpr const char* kImageDir = nullptr;
#endif

struct RealDiskCase {
  const char* name;
  const char* file;  // relative to the image directory
  PartitionScheme scheme;
  uint32_t sector_size;
  std::vector<Expected> partitions;
};

std::ostream& operator<<(std::ostream& os, const RealDiskCase& c) { return os << c.name; }

class RealDisk : public testing::TestWithParam<RealDiskCase> {};

TEST_P(RealDisk, DecodesAsItsMakerWroteIt) {
  // Fails instead of skipping, so a build without the images cannot look as if these cases had
  // passed.
  if (kImageDir == nullptr) GTEST_FAIL() << "built without the ntfs-3g image tools";
  const RealDiskCase& c = GetParam();
  auto reader = VolumeReader::open(std::string(kImageDir) + "/" + c.file);
  ASSERT_TRUE(reader.has_value()) << error_text(reader.error());
  auto size = reader->device_size();
  ASSERT_TRUE(size.has_value()) << error_text(size.error());
  auto table = read_partition_table(
      [&](uint64_t offset, std::span<uint8_t> out) { return reader->read_exact_at(offset, out); },
      *size);
  ASSERT_TRUE(table.has_value()) << error_text(table.error());
  EXPECT_EQ(table->scheme, c.scheme);
  // Compared for every scheme, unlike in the synthetic cases, so the volumes without a table must
  // report exactly 0.
  EXPECT_EQ(table->sector_size, c.sector_size);
  ASSERT_EQ(table->partitions.size(), c.partitions.size());
  for (size_t i = 0; i < c.partitions.size(); ++i) {
    EXPECT_EQ(table->partitions[i].number, c.partitions[i].number) << "partition " << i;
    EXPECT_EQ(table->partitions[i].offset, c.partitions[i].offset) << "partition " << i;
    EXPECT_EQ(table->partitions[i].length, c.partitions[i].length) << "partition " << i;
  }
}

// Shared by the 512-byte and the 4096-byte image, since the values are bytes and both disks have
// the same layout.
const std::vector<Expected> kBuiltGpt = {{1, 1 * kMiB, 4 * kMiB},
                                         {2, 5 * kMiB, 1 * kMiB},
                                         {3, 6 * kMiB, 16 * kMiB},
                                         {4, 22 * kMiB, 8 * kMiB}};

// Partition 2 is the extended one, from 5 to 39 MiB, and contains the four logicals. Each has 1
// MiB free before it, room for its EBR.
const std::vector<Expected> kBuiltEbrDisk = {{1, 1 * kMiB, 4 * kMiB},  {2, 5 * kMiB, 34 * kMiB},
                                             {5, 6 * kMiB, 2 * kMiB},  {6, 9 * kMiB, 16 * kMiB},
                                             {7, 26 * kMiB, 2 * kMiB}, {8, 29 * kMiB, 8 * kMiB}};
// Number 5 is the fifth GPT entry here, not a first logical as in the list above.
const std::vector<Expected> kBuiltHybridDisk = {{1, 1 * kMiB, 4 * kMiB},
                                                {2, 5 * kMiB, 1 * kMiB},
                                                {3, 6 * kMiB, 2 * kMiB},
                                                {4, 9 * kMiB, 16 * kMiB},
                                                {5, 26 * kMiB, 8 * kMiB}};

INSTANTIATE_TEST_SUITE_P(
    Images, RealDisk,
    testing::Values(
        RealDiskCase{"WindowsMadeMbr", "windows/ntfs-lastaccess.raw", PartitionScheme::kMbr, 512,
                     {{1, 65536, 518144 * 512}}},
        RealDiskCase{"Gpt512BySfdisk", "disk_gpt512.img", PartitionScheme::kGpt, 512, kBuiltGpt},
        RealDiskCase{"Gpt4096ByMakeDisk", "disk_gpt4k.img", PartitionScheme::kGpt, 4096,
                     kBuiltGpt},
        RealDiskCase{"MbrWithLogicalsBySfdisk", "disk_mbr_logical.img", PartitionScheme::kMbr,
                     512,
                     {{1, 1 * kMiB, 4 * kMiB},
                      {2, 5 * kMiB, 25 * kMiB},
                      {5, 6 * kMiB, 16 * kMiB},
                      {6, 23 * kMiB, 6 * kMiB}}},
        // EBRs patched after sfdisk: the same partitions, as fdisk lists them.
        RealDiskCase{"EbrLinkInSlot2", "disk_ebr_link2.img", PartitionScheme::kMbr, 512,
                     kBuiltEbrDisk},
        RealDiskCase{"EbrDataInSlot2LinkInSlot3", "disk_ebr_slots23.img", PartitionScheme::kMbr,
                     512, kBuiltEbrDisk},
        // A hybrid MBR by sgdisk, and the same disk with its primary GPT
        // header damaged: the GPT's partitions either way.
        RealDiskCase{"HybridMbrBySgdisk", "disk_gpt_hybrid.img", PartitionScheme::kGpt, 512,
                     kBuiltHybridDisk},
        RealDiskCase{"HybridMbrWithBackupGpt", "disk_gpt_hybrid_backup.img",
                     PartitionScheme::kGpt, 512, kBuiltHybridDisk},
        // A volume holds no table, though the bytes of its boot code may
        // look like one.
        RealDiskCase{"NtfsVolume", "windows/ntfs-lastaccess.vol", PartitionScheme::kNone, 0, {}},
        RealDiskCase{"NtfsVolumeWith4096ByteSectors", "disk_windows4k.img",
                     PartitionScheme::kNone, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that holds a GPT in each sector size (as a disk imaged from one
// sector size and written in the other may): the sector size the device
// reports picks the table, 0 the 512-byte one as before.
TEST(PartitionTableSectorHint, TheDevicesSectorSizeIsTriedFirst) {
  SparseDisk disk(64 * kMiB);
  // One partition per table, at different places: 256 * 4096 is 1 MiB here and 4096 * 512 is 2 MiB
  // in the other, so the offset tells which table was read.
  put_gpt(disk, 4096, {{0, 256, 511}});
  // The array has to move. At LBA 2 it would cover bytes 1024 to 17407 and overwrite the other
  // GPT's header at 4096 and its array at 8192.
  put_gpt(disk, 512, {{1, 4096, 8191}}, {.array_lba = 1000});
  for (uint32_t hint : {0u, 512u, 4096u}) {
    auto table = read_partition_table(disk.reader(), disk.size(), hint);
    ASSERT_TRUE(table) << table.error().message;
    ASSERT_EQ(table->partitions.size(), 1u) << hint;
    EXPECT_EQ(table->sector_size, hint == 4096 ? 4096u : 512u);
    EXPECT_EQ(table->partitions[0].offset, hint == 4096 ? 1 * kMiB : 2 * kMiB);
  }
}

// An MBR counts the disk's logical sectors: on a device that says it has
// 4096-byte sectors its primary and logical partitions lie 8 times further
// in than the same numbers in 512-byte sectors.
TEST(PartitionTableSectorHint, AnMbrCountsTheDevicesSectors) {
  SparseDisk disk(256 * kMiB);
  put_mbr(disk, {{0, 0x07, 256, 512}, {1, 0x05, 2048, 8192}});
  // The EBR is written where the extended partition starts in 4096-byte sectors, at 8 MiB. In
  // 512-byte sectors the same number means 1 MiB, where the disk is all zeros.
  const uint64_t ebr = 2048 * 4096;
  put_entry(disk, ebr, 0, 0x07, 256, 1024);
  put_signature(disk, ebr);
  for (uint32_t hint : {0u, 4096u}) {
    const uint64_t unit = hint == 4096 ? 4096 : 512;
    auto table = read_partition_table(disk.reader(), disk.size(), hint);
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(table->sector_size, unit);
    // Two entries at least: the primary and the extended. With hint 0 the chain finds no EBR
    // signature at 1 MiB, so the logical is expected only with the 4096 hint.
    ASSERT_GE(table->partitions.size(), 2u) << hint;
    EXPECT_EQ(table->partitions[0].offset, 256 * unit);
    EXPECT_EQ(table->partitions[0].length, 512 * unit);
    if (hint == 4096) {
      ASSERT_EQ(table->partitions.size(), 3u);
      EXPECT_EQ(table->partitions[2].number, 5u);
      // The unit applies to starts inside the EBR as well: 8 MiB plus 256 * 4096 is 9 MiB, and
      // 1024 sectors are 4 MiB.
      EXPECT_EQ(table->partitions[2].offset, ebr + 256 * 4096);
      EXPECT_EQ(table->partitions[2].length, 1024u * 4096);
    }
  }
}

}  // namespace
}  // namespace qm
