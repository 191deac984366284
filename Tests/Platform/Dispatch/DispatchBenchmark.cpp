#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace {

// One async post that runs: the poster waits for each item before posting the next.
void BM_PostAndRun(benchmark::State& state) {
  auto q = dispatch::createSerialQueue("bench.post");
  std::atomic<uint64_t> ran{0};
  uint64_t posted = 0;
  for (auto _ : state) {
    q->async([&] { ran.fetch_add(1, std::memory_order_release); });
    ++posted;
    while (ran.load(std::memory_order_acquire) != posted) {
    }
  }
}
BENCHMARK(BM_PostAndRun)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Cost per item of a stream of posts that all run: 1,000 posts, then wait for the last.
void BM_PostAndRunStream(benchmark::State& state) {
  auto q = dispatch::createSerialQueue("bench.stream");
  std::atomic<uint64_t> ran{0};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) q->async([&] { ran.fetch_add(1, std::memory_order_relaxed); });
    q->sync([] {});
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PostAndRunStream)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// From queue a to queue b and back to a.
void BM_QueueHopRoundTrip(benchmark::State& state) {
  auto a = dispatch::createSerialQueue("bench.a");
  auto b = dispatch::createSerialQueue("bench.b");
  std::atomic<bool> back{false};
  for (auto _ : state) {
    back.store(false, std::memory_order_relaxed);
    a->async([&] { b->async([&] { a->async([&] { back.store(true, std::memory_order_release); }); }); });
    while (!back.load(std::memory_order_acquire)) {
    }
  }
}
BENCHMARK(BM_QueueHopRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Heap taken by 1,000 idle serial queues.
void BM_IdleQueueMemory(benchmark::State& state) {
  for (auto _ : state) {
    struct mallinfo2 before = mallinfo2();
    std::vector<dispatch::QueueRef> queues;
    queues.reserve(1000);
    size_t vectorBytes = 1000 * sizeof(dispatch::QueueRef);
    for (int i = 0; i < 1000; ++i) queues.push_back(dispatch::createSerialQueue("com.vorlane.idle.queue"));
    struct mallinfo2 after = mallinfo2();
    state.counters["bytes_per_1000_queues"] =
        static_cast<double>(after.uordblks - before.uordblks - vectorBytes);
  }
}
BENCHMARK(BM_IdleQueueMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
