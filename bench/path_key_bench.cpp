// path_key over the paths of a fixed list of up to 10000 files: those of the
// table the scan builds from the image named by QM_BENCH_IMAGE, or without it
// of a synthetic tree of 1000 directories and 100000 files whose names mix
// capitals and non-ASCII letters. One item is one key made.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data.h"
#include "select/path_builder.h"
#include "select/path_key.h"

namespace {

void BM_PathKey(benchmark::State& state) {
  const auto& sample = qm::bench::sample_table();
  if (!sample) {
    state.SkipWithError(qm::error_text(sample.error()).c_str());
    return;
  }
  std::vector<std::string> paths;
  for (uint64_t record : sample->files) {
    if (auto path = qm::build_path(sample->table, qm::bench::kRootPrefix, record)) {
      paths.push_back(std::move(*path));
    }
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) bytes += qm::path_key(path).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
  state.SetLabel(sample->source + ", " + std::to_string(paths.size()) + " paths");
}
BENCHMARK(BM_PathKey)->Unit(benchmark::kMicrosecond);

}  // namespace
