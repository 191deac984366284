// SubscriberUtility::getSubscriberMcc (a synchronous hop onto the utility's queue and a copy of
// the string) beside a bare synchronous hop onto a serial queue, in one run. The "subutil"
// logger's level-20 getter lines are off, as on a configured device.

#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/Support/BenchRoot.h"
#include "ZIV/Source/SubscriberUtility.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("subutil") { utility->copyRecords(); }
  std::shared_ptr<SubscriberUtility> utility = SubscriberUtility::create();
  dispatch::QueueRef queue = dispatch::createSerialQueue("bench.hop");
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the queues outlive the run
  return *f;
}

void BM_BareSyncHop(benchmark::State& state) { wdtest::runBareSyncHop(state, fixture().queue); }
BENCHMARK(BM_BareSyncHop)->UseRealTime();

void BM_GetSubscriberMcc(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.utility->getSubscriberMcc());
}
BENCHMARK(BM_GetSubscriberMcc)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
