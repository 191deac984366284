// CallController::getCallCapabilities (a synchronous hop onto the controller's queue, a copy of
// the preferred driver's capability map and the controller's keys) beside a bare synchronous
// hop onto a serial queue, in one interleaved run:
//   call_controller_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
// The "CallController" domain's debug lines are off, as on a configured device.

#include <benchmark/benchmark.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/Support/BenchRoot.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "ZIV/Modules/CallModule/CallController.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("CallController") {
    IMSCommandDriver::bindMaker(&calltest::makeRecordingImsDriver);
    controller = CallController::create();
    controller->getCallCapabilities();  // the start has run
  }
  std::shared_ptr<CallController> controller;
  dispatch::QueueRef queue = dispatch::createSerialQueue("bench.hop");
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the queues outlive the run
  return *f;
}

void BM_BareSyncHop(benchmark::State& state) { wdtest::runBareSyncHop(state, fixture().queue); }

void BM_GetCallCapabilities(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.controller->getCallCapabilities());
}

BENCHMARK(BM_BareSyncHop)->UseRealTime();
BENCHMARK(BM_GetCallCapabilities)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
