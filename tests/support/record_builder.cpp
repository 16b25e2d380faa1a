/*
 * Builds NTFS structures byte by byte. The RecordBuilder setters only gather state: each attribute
 * is encoded at once into its own padded buffer, through the shared header and resident helpers,
 * and appended to a list. The build method then writes the record header, lays the buffers end to
 * end, closes them and applies the update sequence protection last. Boot sectors, run lists and
 * volume images are separate pieces that a test combines with the records.
 */
#include "support/record_builder.h"

#include <algorithm>
#include <cstring>

#include "support/put_bytes.h"

namespace qm::test {

namespace {

// Rounds up to a multiple of 8: 30 becomes 32, and 32 stays as it is.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

void put_units(std::vector<uint8_t>& b, size_t off, const std::vector<uint16_t>& units) {
  for (size_t i = 0; i < units.size(); ++i) put16(b, off + 2 * i, units[i]);
}
std::vector<uint16_t> units_of(const std::u16string& s) { return {s.begin(), s.end()}; }

// The common 16-byte header; the length is filled in by the caller.
std::vector<uint8_t> attribute_header(uint32_t type, bool non_resident, size_t name_units,
                                      size_t name_offset, size_t total) {
  std::vector<uint8_t> b(total, 0);
  put32(b, 0, type);
  put32(b, 4, static_cast<uint32_t>(total));
  b[8] = non_resident ? 1 : 0;
  b[9] = static_cast<uint8_t>(name_units);
  // An unnamed attribute gets name offset 0, whatever the caller passed.
  put16(b, 10, static_cast<uint16_t>(name_units ? name_offset : 0));
  return b;
}

std::vector<uint8_t> resident(uint32_t type, const std::vector<uint8_t>& value,
                              const std::u16string& name = u"") {
  // The name sits between the 24-byte resident header and the value. A name of 3 units ends at 30,
  // so the value starts at 32; with 5 value bytes the attribute is padded from 37 to 40.
  const size_t value_offset = align8(24 + 2 * name.size());
  auto b = attribute_header(type, false, name.size(), 24, align8(value_offset + value.size()));
  // The stored length is the value's own, without the padding that the total length in the header
  // includes.
  put32(b, 16, static_cast<uint32_t>(value.size()));
  put16(b, 20, static_cast<uint16_t>(value_offset));
  put_units(b, 24, units_of(name));
  std::copy(value.begin(), value.end(), b.begin() + value_offset);
  return b;
}

std::vector<uint8_t> file_name_value(const std::vector<uint16_t>& units, uint64_t parent,
                                     uint8_t name_namespace, uint32_t file_attributes) {
  std::vector<uint8_t> v(66 + 2 * units.size(), 0);
  put64(v, 0, parent | (uint64_t{1} << 48));  // sequence number 1 in the top bits
  put32(v, 56, file_attributes);
  v[64] = static_cast<uint8_t>(units.size());
  v[65] = name_namespace;
  put_units(v, 66, units);
  return v;
}

constexpr size_t kArrayOffset = 0x30;

}  // namespace

RecordBuilder::RecordBuilder(size_t record_size, size_t protected_block)
    : record_size_(record_size), protected_block_(protected_block) {}

RecordBuilder& RecordBuilder::in_use(bool on) { in_use_ = on; return *this; }
RecordBuilder& RecordBuilder::directory(bool on) { directory_ = on; return *this; }
RecordBuilder& RecordBuilder::base_record(uint64_t record) {
  // Zero must stay a plain 0, the mark of a record that is its own base; adding the sequence
  // number would turn it into a reference to record 0.
  base_reference_ = record == 0 ? 0 : record | (uint64_t{1} << 48);
  return *this;
}
RecordBuilder& RecordBuilder::update_sequence_number(uint16_t usn) { usn_ = usn; return *this; }

RecordBuilder& RecordBuilder::file_name(std::u16string name, uint64_t parent,
                                        uint8_t name_namespace, uint32_t file_attributes) {
  return file_name_units(units_of(name), parent, name_namespace, file_attributes);
}

RecordBuilder& RecordBuilder::file_name_units(std::vector<uint16_t> units, uint64_t parent,
                                              uint8_t name_namespace, uint32_t file_attributes) {
  attributes_.push_back(
      {resident(0x30, file_name_value(units, parent, name_namespace, file_attributes))});
  return *this;
}

RecordBuilder& RecordBuilder::resident_data(uint32_t size, std::u16string stream_name) {
  attributes_.push_back({resident(0x80, std::vector<uint8_t>(size, 0xAB), stream_name)});
  return *this;
}

RecordBuilder& RecordBuilder::non_resident_data(uint64_t data_size, std::vector<uint8_t> runs,
                                                std::u16string stream_name) {
  return non_resident(0x80, data_size, std::move(runs), std::move(stream_name));
}

RecordBuilder& RecordBuilder::non_resident(uint32_t type, uint64_t data_size,
                                           std::vector<uint8_t> runs, std::u16string stream_name,
                                           uint64_t lowest_vcn) {
  const size_t run_offset = align8(64 + 2 * stream_name.size());
  auto b = attribute_header(type, true, stream_name.size(), 64, align8(run_offset + runs.size()));
  // Whole clusters of 4096 bytes plus one spare, worked out from data_size and not from the runs.
  // A size of 5000 gives 12288 and last VCN 2; a size of 0 gives 4096 and last VCN 0, so the
  // subtraction below cannot wrap.
  const uint64_t allocated = (data_size + 4095) / 4096 * 4096 + 4096;
  put64(b, 16, lowest_vcn);
  put64(b, 24, allocated / 4096 - 1);  // last VCN
  put16(b, 32, static_cast<uint16_t>(run_offset));
  put64(b, 40, allocated);
  put64(b, 48, data_size);
  put64(b, 56, data_size);
  put_units(b, 64, units_of(stream_name));
  std::copy(runs.begin(), runs.end(), b.begin() + run_offset);
  attributes_.push_back({std::move(b)});
  return *this;
}

RecordBuilder& RecordBuilder::reparse_point(uint32_t tag) {
  std::vector<uint8_t> value(16, 0);
  put32(value, 0, tag);
  attributes_.push_back({resident(0xC0, std::move(value))});
  return *this;
}

RecordBuilder& RecordBuilder::standard_information(uint64_t modified) {
  std::vector<uint8_t> value(72, 0);
  put64(value, 8, modified);
  attributes_.push_back({resident(0x10, std::move(value))});
  return *this;
}

RecordBuilder& RecordBuilder::raw_attribute(uint32_t type, std::vector<uint8_t> body) {
  // The body begins at offset 16, where the resident form keeps its value length and value offset,
  // so the caller has to supply those fields too.
  auto b = attribute_header(type, false, 0, 0, align8(16 + body.size()));
  std::copy(body.begin(), body.end(), b.begin() + 16);
  attributes_.push_back({std::move(b)});
  return *this;
}

size_t RecordBuilder::first_attribute_offset() const {
  // One entry for the update sequence number and one for each block. A 1024-byte record with
  // 512-byte blocks has 3 entries, which end at 54, so attributes start at 56.
  const size_t count = protected_block_ ? record_size_ / protected_block_ + 1 : 1;
  return align8(kArrayOffset + 2 * count);
}

size_t RecordBuilder::next_attribute_offset() const {
  size_t p = first_attribute_offset();
  // Every stored attribute is already padded to 8 bytes, so the sum stays aligned.
  for (const Attribute& a : attributes_) p += a.bytes.size();
  return p;
}

std::vector<uint8_t> RecordBuilder::build() {
  std::vector<uint8_t> r(record_size_, 0);
  // Must match the count in first_attribute_offset, or the array would run into the first
  // attribute or leave a gap.
  const size_t count = protected_block_ ? record_size_ / protected_block_ + 1 : 1;
  std::memcpy(r.data(), "FILE", 4);
  put16(r, 4, static_cast<uint16_t>(kArrayOffset));
  put16(r, 6, static_cast<uint16_t>(count));
  put16(r, 16, 1);  // sequence number
  put16(r, 18, 1);  // link count
  put16(r, 20, static_cast<uint16_t>(first_attribute_offset()));
  put16(r, 22, static_cast<uint16_t>((in_use_ ? 1 : 0) | (directory_ ? 2 : 0)));
  put32(r, 28, static_cast<uint32_t>(record_size_));
  put64(r, 32, base_reference_);

  offsets_.clear();
  size_t p = first_attribute_offset();
  for (const Attribute& a : attributes_) {
    offsets_.push_back(p);
    // An attribute that crosses the end of the record is cut there, and one that starts beyond it
    // is left out. The position still advances by the full size, so the reported offsets show
    // where each would lie.
    if (p < record_size_) {
      const size_t n = std::min(a.bytes.size(), record_size_ - p);
      std::copy_n(a.bytes.begin(), n, r.begin() + static_cast<ptrdiff_t>(p));
    }
    p += a.bytes.size();
  }
  // The marker takes 4 bytes and is followed by 4 zero bytes, both counted as in use. When fewer
  // than 8 bytes remain, no marker is written.
  if (p + 8 <= record_size_) {
    put32(r, p, 0xFFFFFFFF);
    p += 8;
  }
  put32(r, 24, static_cast<uint32_t>(std::min(p, record_size_)));  // bytes in use

  // Protect every block: its last two bytes go to the array, the update
  // sequence number takes their place.
  put16(r, kArrayOffset, usn_);
  // This has to come after all other writes, since it saves the final bytes of each block. With
  // 512-byte blocks, the bytes at 510 go to 0x32 and those at 1022 to 0x34. A block size of 0
  // gives a count of 1 and skips the loop.
  for (size_t k = 1; k < count; ++k) {
    const size_t end = k * protected_block_ - 2;
    r[kArrayOffset + 2 * k] = r[end];
    r[kArrayOffset + 2 * k + 1] = r[end + 1];
    put16(r, end, usn_);
  }
  return r;
}

std::vector<uint8_t> BootSector::bytes() const {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  // A longer id is cut at 8 bytes so that it cannot run into the sector size; a shorter one leaves
  // zeros behind it.
  std::memcpy(b.data() + 3, oem_id.data(), std::min<size_t>(oem_id.size(), 8));
  put16(b, 0x0B, bytes_per_sector);
  b[0x0D] = sectors_per_cluster;
  put64(b, 0x30, static_cast<uint64_t>(mft_lcn));
  put64(b, 0x38, 2);  // $MFTMirr
  b[0x40] = clusters_per_record;
  b[0x44] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Each run is a header byte, the length, then the signed distance from the previous run's first
// cluster. For 8 clusters at 100 followed by 300 clusters at 50, the output is 11 08 64, 12 2C 01
// CE, 00 in hex: the second distance is -50.
std::vector<uint8_t> encode_runs(const std::vector<MftExtent>& extents) {
  std::vector<uint8_t> out;
  int64_t previous = 0;
  for (const MftExtent& e : extents) {
    // Starting at 1 gives even a zero length one byte, and the bound of 8 keeps the shift below 64
    // bits.
    uint8_t length_size = 1;
    while (length_size < 8 && (e.clusters >> (8 * length_size)) != 0) ++length_size;
    const int64_t delta = e.lcn - previous;
    uint8_t offset_size = 1;
    while (offset_size < 8) {
      // The range is signed, so a distance of 127 fits in one byte but 128 needs two; in one byte
      // it would read back as -128. Eight bytes hold any distance and need no test.
      const int64_t low = -(int64_t{1} << (8 * offset_size - 1));
      const int64_t high = (int64_t{1} << (8 * offset_size - 1)) - 1;
      if (delta >= low && delta <= high) break;
      ++offset_size;
    }
    out.push_back(static_cast<uint8_t>(length_size | (offset_size << 4)));
    for (int i = 0; i < length_size; ++i) out.push_back(static_cast<uint8_t>(e.clusters >> (8 * i)));
    for (int i = 0; i < offset_size; ++i) {
      out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * i)));
    }
    previous = e.lcn;
  }
  out.push_back(0);
  return out;
}

void VolumeImage::put(uint64_t offset, std::span<const uint8_t> data) {
  // Writing past the end grows the image and fills any gap with zeros; it never shrinks.
  if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size(), 0);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<ptrdiff_t>(offset));
}

VolumeReader VolumeImage::reader(MemoryDeviceLog* log, MemoryDeviceFaults faults) const {
  return VolumeReader(std::make_unique<MemoryDevice>(bytes_, log, faults));
}

}  // namespace qm::test
