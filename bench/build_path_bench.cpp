// build_path over a fixed list of up to 10000 file records spread over a file
// table: the table the scan builds from the image named by QM_BENCH_IMAGE, or
// without it a synthetic tree of 1000 directories and 100000 files whose
// paths have 3 to 8 parts. One item is one path built.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench_data.h"
#include "select/path_builder.h"

namespace {

void BM_BuildPath(benchmark::State& state) {
  const auto& sample = qm::bench::sample_table();
  if (!sample) {
    state.SkipWithError(qm::error_text(sample.error()).c_str());
    return;
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (uint64_t record : sample->files) {
      std::optional<std::string> path = qm::build_path(sample->table, qm::bench::kRootPrefix, record);
      if (path) bytes += path->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sample->files.size()));
  state.SetLabel(sample->source + ", " + std::to_string(sample->files.size()) + " files");
}
BENCHMARK(BM_BuildPath)->Unit(benchmark::kMicrosecond);

}  // namespace
