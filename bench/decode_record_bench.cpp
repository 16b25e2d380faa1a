// decode_record over one chunk of records, as the $MFT scan runs it: every
// slot is copied into a working buffer and decoded into a reused
// DecodedRecord. Two chunks are timed:
//
//   BM_DecodeRecord/image      the first 16384 records of the first $MFT
//                              extent of the image named by QM_BENCH_IMAGE
//                              (registered only when it is set)
//   BM_DecodeRecord/synthetic  records built in memory, mixing what a volume
//                              holds: files with a long and a short name and a
//                              non-resident stream, small resident files,
//                              directories, extension records, deleted records
//                              and never-used slots
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_data.h"
#include "ntfs/mft_scan.h"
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

struct Chunk {
  std::vector<uint8_t> bytes;
  uint64_t record_size = 0;
  uint32_t bytes_per_sector = 0;
  std::string error;  // set when the image could not be read
};

// One chunk of the image's first $MFT extent, read the way the scan reads it.
Chunk read_image_chunk(const std::string& path) {
  Chunk chunk;
  auto volume = qm::bench::open_volume(path);
  if (!volume) return {{}, 0, 0, qm::error_text(volume.error())};
  const qm::NtfsGeometry& geometry = volume->geometry;
  const auto first = std::find_if(volume->map.extents.begin(), volume->map.extents.end(),
                                  [](const qm::MftExtent& e) { return e.lcn >= 0 && e.clusters > 0; });
  if (first == volume->map.extents.end() || geometry.record_size == 0) {
    return {{}, 0, 0, "the $MFT has no extent to read"};
  }
  const uint64_t extent_records = first->clusters * geometry.cluster_size / geometry.record_size;
  const uint64_t records = std::min({qm::records_per_chunk(geometry.record_size), extent_records, volume->map.record_count});
  chunk.bytes.resize(records * geometry.record_size);
  auto read = volume->reader.read_exact_at(static_cast<uint64_t>(first->lcn) * geometry.cluster_size,
                                           chunk.bytes);
  if (!read) return {{}, 0, 0, qm::error_text(read.error())};
  chunk.record_size = geometry.record_size;
  chunk.bytes_per_sector = geometry.bytes_per_sector;
  return chunk;
}

// Copies every slot to the working buffer and decodes it. The records are
// fixed up in the copy, so the chunk stays as read for the next iteration.
void decode_chunk(benchmark::State& state, const Chunk& chunk) {
  if (!chunk.error.empty()) {
    state.SkipWithError(chunk.error.c_str());
    return;
  }
  const uint64_t slots = chunk.bytes.size() / chunk.record_size;
  std::vector<uint8_t> slot(chunk.record_size);
  qm::DecodedRecord decoded;
  uint64_t kept = 0;
  for (auto _ : state) {
    const uint8_t* bytes = chunk.bytes.data();
    for (uint64_t i = 0; i < slots; ++i, bytes += chunk.record_size) {
      std::copy_n(bytes, chunk.record_size, slot.begin());
      if (qm::decode_record(slot, i, chunk.bytes_per_sector, decoded)) kept += decoded.file_size;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * slots));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.bytes.size()));
  state.SetLabel(std::to_string(slots) + " records");
}

void BM_DecodeRecordSynthetic(benchmark::State& state) {
  static const Chunk chunk{make_chunk(), kRecordSize, 512, {}};
  decode_chunk(state, chunk);
}
BENCHMARK(BM_DecodeRecordSynthetic)->Name("BM_DecodeRecord/synthetic")->Unit(benchmark::kMillisecond);

const bool image_registered = [] {
  const std::optional<std::string> image = qm::bench::bench_image_path();
  if (!image) return false;
  benchmark::RegisterBenchmark("BM_DecodeRecord/image", [path = *image](benchmark::State& state) {
    static const Chunk chunk = read_image_chunk(path);
    decode_chunk(state, chunk);
  })->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
