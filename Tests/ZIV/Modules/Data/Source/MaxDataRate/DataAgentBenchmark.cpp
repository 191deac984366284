// A client's maximum-data-rate query (MaxDataRateManager::getMaxDataRate: a synchronous hop onto
// the manager's queue and the evaluation of the rate) beside a bare synchronous hop onto a serial
// queue of the dispatch layer, both from the benchmark's thread, in one interleaved run:
//   data_agent_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true
// BM_BareSyncHop is the floor; BM_GetMaxDataRate stays within 2x of it. The manager's level-40
// query lines are off, as on a configured device.

#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/ModelMask.h"
#include "Tests/Support/BenchRoot.h"
#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateController.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("MaxDataRateManager") {
    setModelMask(0x2000);
    // Both switches known: the query takes its longest road.
    ZIVPersistentProperties::instance()->set("MaxDataRateManager::Enable3GSwitchSupport", "0x2");
    ZIVPersistentProperties::instance()->set("MaxDataRateManager::EnableLTESwitchSupport", "0x2");
    manager = MaxDataRateController::create();
  }
  std::shared_ptr<MaxDataRateController> manager;
  dispatch::QueueRef queue = dispatch::createSerialQueue("bench.hop");
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the queues outlive the run
  return *f;
}

void BM_BareSyncHop(benchmark::State& state) { wdtest::runBareSyncHop(state, fixture().queue); }
BENCHMARK(BM_BareSyncHop)->UseRealTime();

void BM_GetMaxDataRate(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.manager->getMaxDataRate());
}
BENCHMARK(BM_GetMaxDataRate)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
