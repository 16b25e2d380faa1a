// Builders of NTFS on-disk structures for tests: FILE records with their
// attributes and update-sequence protection, boot sectors, data-run lists and
// small in-memory volumes. Tests describe what a record holds and get its
// bytes, instead of carrying copied byte arrays; damage that no real tool
// produces is then done to the built bytes, at the offsets the builder reports.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/data_runs.h"
#include "ntfs/volume_reader.h"
#include "support/memory_device.h"

namespace qm::test {

inline constexpr uint8_t kPosix = 0;
inline constexpr uint8_t kWin32 = 1;
inline constexpr uint8_t kDos = 2;
inline constexpr uint8_t kWin32AndDos = 3;

// One FILE record. Attributes are laid out in the order they are added,
// starting at the first 8-byte boundary after the update sequence array, and
// closed by the end marker. `build` writes the update sequence number into the
// last two bytes of every protected block, as NTFS does on disk.
class RecordBuilder {
 public:
  // `protected_block` is the size of the blocks the update sequence array
  // covers (one entry each); 0 leaves the array with its count of 1.
  explicit RecordBuilder(size_t record_size = 1024, size_t protected_block = 512);

  RecordBuilder& in_use(bool on);
  RecordBuilder& directory(bool on);
  RecordBuilder& base_record(uint64_t record);  // writes a file reference with sequence 1
  RecordBuilder& update_sequence_number(uint16_t usn);

  RecordBuilder& file_name(std::u16string name, uint64_t parent = 5, uint8_t name_namespace = kWin32,
                           uint32_t file_attributes = 0);
  // A $FILE_NAME whose name is given as raw UTF-16 units (for lone surrogates).
  RecordBuilder& file_name_units(std::vector<uint16_t> units, uint64_t parent = 5,
                                 uint8_t name_namespace = kWin32, uint32_t file_attributes = 0);
  RecordBuilder& resident_data(uint32_t size, std::u16string stream_name = u"");
  RecordBuilder& non_resident_data(uint64_t data_size, std::vector<uint8_t> runs = {},
                                   std::u16string stream_name = u"");
  // Any non-resident attribute: `type`, its data size, its runs, its name and
  // the first VCN of this piece (0 for the piece that holds the sizes).
  RecordBuilder& non_resident(uint32_t type, uint64_t data_size, std::vector<uint8_t> runs,
                              std::u16string stream_name = u"", uint64_t lowest_vcn = 0);
  // A resident $REPARSE_POINT with `tag` (a symbolic link's by default).
  RecordBuilder& reparse_point(uint32_t tag = 0xA000000C);
  // `modified` is the last-modification FILETIME.
  RecordBuilder& standard_information(uint64_t modified = 0);
  // Any attribute given by its type and its whole body after the 16-byte
  // common header (resident form, unnamed).
  RecordBuilder& raw_attribute(uint32_t type, std::vector<uint8_t> body);

  std::vector<uint8_t> build();
  // Offset of attribute `index` in the last built record.
  size_t attribute_offset(size_t index) const { return offsets_.at(index); }
  size_t first_attribute_offset() const;
  // Where the next attribute added would start.
  size_t next_attribute_offset() const;

 private:
  struct Attribute {
    std::vector<uint8_t> bytes;  // whole attribute, length field filled in
  };
  size_t record_size_;
  size_t protected_block_;
  bool in_use_ = true;
  bool directory_ = false;
  uint64_t base_reference_ = 0;
  uint16_t usn_ = 0x0101;
  std::vector<Attribute> attributes_;
  std::vector<size_t> offsets_;
};

// The bytes of a boot sector.
struct BootSector {
  std::string oem_id = "NTFS    ";  // 8 bytes written at 0x03
  uint16_t bytes_per_sector = 512;
  uint8_t sectors_per_cluster = 8;
  int64_t mft_lcn = 4;
  uint8_t clusters_per_record = 0xF6;  // 2^10
  std::vector<uint8_t> bytes() const;
};

// The stored run list of extents given by absolute first cluster and length,
// each offset in the fewest signed bytes, ending with the 0 header.
std::vector<uint8_t> encode_runs(const std::vector<MftExtent>& extents);

// A volume image in memory, written piecewise, then opened as a reader.
class VolumeImage {
 public:
  explicit VolumeImage(size_t size) : bytes_(size, 0) {}
  void put(uint64_t offset, std::span<const uint8_t> data);
  std::vector<uint8_t>& bytes() { return bytes_; }
  // A reader over a copy of the image; `log` and `faults` go to the device.
  VolumeReader reader(MemoryDeviceLog* log = nullptr, MemoryDeviceFaults faults = {}) const;

 private:
  std::vector<uint8_t> bytes_;
};

// The geometry of an ordinary small volume: 512-byte sectors, 4096-byte
// clusters, 1024-byte records; the $MFT's position is left at 0.
inline NtfsGeometry small_volume_geometry() {
  NtfsGeometry g;
  g.bytes_per_sector = 512;
  g.sectors_per_cluster = 8;
  g.cluster_size = 4096;
  g.record_size = 1024;
  return g;
}

}  // namespace qm::test
