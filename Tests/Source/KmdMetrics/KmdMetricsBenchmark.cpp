// One pushed submission on the caller's thread: factory, message, record file.

#include <benchmark/benchmark.h>

#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Tests/Support/TempRoot.h"

namespace {

void BM_PushedSubmission(benchmark::State& state) {
  wdtest::TempRoot root;
  kmd::metrics::initKmdMetrics(8);
  int i = 0;
  for (auto _ : state) kmd::metrics::submitSmsSendStart(++i, 2);
}
BENCHMARK(BM_PushedSubmission)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
