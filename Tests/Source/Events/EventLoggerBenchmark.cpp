// Firing a two-parameter event that two service objects subscribe to on their own queues, with
// the firing line off (evt level above 40) and on (written to the daemon's log server).

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Platform/libhvutil/SharedSynchronizable.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/HvLogServer.h"

namespace {

class Counter : public hvu::SharedSynchronizable<Counter> {
 public:
  static std::shared_ptr<Counter> create() { return make_shared_ptr(new Counter); }
  void handle_sync(DataMode, DataMode) { fCalls.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> fCalls{0};

 private:
  Counter() : SharedSynchronizable("BenchCounter") {}
};

void fireWithTwoQueueSubscribers(benchmark::State& state, bool logging) {
  auto server = HvLogServer::getInstance();
  server->setDomainLevel("evt", logging ? 0 : 50);
  auto a = Counter::create();
  auto b = Counter::create();
  hvu::connect(*a, event::dataModeChanged, &Counter::handle_sync);
  hvu::connect(*b, event::dataModeChanged, &Counter::handle_sync);

  long fired = 0;
  for (auto _ : state) {
    event::dataModeChanged(kLTE, kWCDMA);
    if (++fired % 4096 == 0) {  // keep the queues short; the wait is not measured
      state.PauseTiming();
      a->getQueue()->sync([] {});
      b->getQueue()->sync([] {});
      state.ResumeTiming();
    }
  }
  a->getQueue()->sync([] {});
  b->getQueue()->sync([] {});
  if (a->fCalls != fired || b->fCalls != fired) state.SkipWithError("a call was lost");
  state.SetItemsProcessed(fired);
  server->flush()->wait(dispatch::Time::forever());
}

void BM_FireTwoQueueSubscribersLoggingOff(benchmark::State& state) {
  fireWithTwoQueueSubscribers(state, false);
}
void BM_FireTwoQueueSubscribersLoggingOn(benchmark::State& state) {
  fireWithTwoQueueSubscribers(state, true);
}

BENCHMARK(BM_FireTwoQueueSubscribersLoggingOff);
BENCHMARK(BM_FireTwoQueueSubscribersLoggingOn);

}  // namespace

BENCHMARK_MAIN();
