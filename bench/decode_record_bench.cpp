// decode_record over one chunk of records, as the $MFT scan runs it: every
// slot is copied into a working buffer and decoded into a reused
// DecodedRecord. The chunk mixes what a volume holds: files with a long and a
// short name and a non-resident stream, small resident files, directories,
// extension records, deleted records and never-used slots.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ntfs/record.h"
#include "support/record_builder.h"

namespace {

using qm::test::RecordBuilder;

constexpr size_t kRecordSize = 1024;
constexpr size_t kSlots = 16384;

std::u16string name_of(size_t i, size_t length) {
  std::u16string name;
  for (size_t k = 0; name.size() < length; ++k) name.push_back(u'a' + static_cast<char16_t>((i + k) % 26));
  return name + u".dat";
}

std::vector<uint8_t> make_chunk() {
  std::vector<uint8_t> chunk;
  chunk.reserve(kSlots * kRecordSize);
  for (size_t i = 0; i < kSlots; ++i) {
    RecordBuilder b(kRecordSize, 512);
    b.standard_information();
    switch (i % 10) {
      case 0: case 1: case 2: case 3:  // files with a Win32 and a DOS name
        b.file_name(name_of(i, 8 + i % 40), 5 + i % 97, qm::test::kWin32)
            .file_name(u"FILE~1.DAT", 5 + i % 97, qm::test::kDos)
            .non_resident_data(4096 * (i + 1));
        break;
      case 4: case 5:  // small resident files
        b.file_name(name_of(i, 12), 5, qm::test::kWin32AndDos).resident_data(200);
        break;
      case 6:  // directories
        b.directory(true).file_name(name_of(i, 10), 5, qm::test::kWin32AndDos);
        break;
      case 7:  // extension records
        b.base_record(i - 1).non_resident_data(1 << 20);
        break;
      case 8:  // deleted
        b.in_use(false).file_name(name_of(i, 16), 5, qm::test::kWin32AndDos);
        break;
      default: {  // never used
        chunk.insert(chunk.end(), kRecordSize, 0);
        continue;
      }
    }
    auto r = b.build();
    chunk.insert(chunk.end(), r.begin(), r.end());
  }
  return chunk;
}

void BM_DecodeRecordChunk(benchmark::State& state) {
  const std::vector<uint8_t> chunk = make_chunk();
  std::vector<uint8_t> slot(kRecordSize);
  qm::DecodedRecord decoded;
  uint64_t kept = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kSlots; ++i) {
      const uint8_t* bytes = chunk.data() + i * kRecordSize;
      std::copy_n(bytes, kRecordSize, slot.begin());
      if (qm::decode_record(slot, i, 512, decoded)) kept += decoded.file_size;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSlots));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSlots * kRecordSize));
}
BENCHMARK(BM_DecodeRecordChunk)->Unit(benchmark::kMillisecond);

}  // namespace
