// The availability recalculation (22 connections, 2 collocations with one context each) with
// nothing changed and with every row changed, an uncontended locked query (getIdByMask), and the
// p99 of 4 reader threads' queries during back-to-back recalculations, beside a bare lock and
// unlock of a QrsMutex, in one interleaved run:
//   data_availability_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
// BM_QrsMutexLockUnlock is the floor: a no-change recalculation stays within 1,000x of it,
// getIdByMask within 2x; the readers' p99 ("reader_p99_ns") stays within one no-change
// recalculation. Level-40 lines of "DATA" are off, as on a configured device; the stand-ins'
// record is cleared outside the timed part.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/libquorse/QrsMutex.h"
#include "Tests/Support/BenchRoot.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerFakes.h"

namespace {

using namespace wdtest::controller;

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("DATA") {
    getProductConfiguration().fPdpContextCount = 2;
    getProductConfiguration().fHasBaseband = false;
    getRadioModule();
    journal().setOn(false);
    bindDataConnectionFactory(&makeRecordingConnection);
    data_collocations::testing::reset(
        [](int32_t id, const hvu::concurrency::Monitor& parent) -> std::unique_ptr<DataCollocationCommon> {
          auto c = std::make_unique<FakeCollocation>(id, parent);
          if (id < 2) madeCollocations()[static_cast<size_t>(id)] = c.get();
          return c;
        });
    data = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    for (int i = 0; i < 2; ++i) {
      observers[i].fMask = i == 0 ? 1u : 4u;
      observers[i].fFamilies = kDataProtocolFamilyIPv4;
      observers[i].fState = kDataContextStateActive;
      observers[i].fFamilyState = kDataContextStateActive;
      observers[i].fProtocols = kDataProtocolFamilyIPv4;
      observers[i].fIsActivatedV4 = true;
      data->getQueue()->sync([&, i] { madeCollocations()[static_cast<size_t>(i)]->registerObserver(observers[i]); });
    }
    data->getQueue()->sync([this] { data->handleRadioModuleCreated_sync(); });
    recalculate();  // the forced first run
    packet_data_standins::testing::clear();
  }
  bool recalculate() {
    bool changed = false;
    data->getQueue()->sync([&] { changed = data->recalculateConnectionAvailability(false, "bench"); });
    return changed;
  }
  // Every connection's row and availability differ from the last run's.
  void changeEveryRow() {
    flip = !flip;
    for (RecordingConnection* c : madeConnections()) {
      c->fInterface = flip ? "ipsec0" : "ipsec1";
      c->fCode = flip ? 4 : 0;
    }
  }

  DataServiceController* data = nullptr;
  FakeObserver observers[2] = {FakeObserver("Context:0"), FakeObserver("Context:1")};
  bool flip = false;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the controller lives for the run
  return *f;
}

// The stand-ins record each agent update: cleared now and then, outside the timed part.
void clearRecordSometimes(benchmark::State& state, int64_t& count) {
  if (++count % 512 != 0) return;
  state.PauseTiming();
  packet_data_standins::testing::clear();
  state.ResumeTiming();
}

void BM_QrsMutexLockUnlock(benchmark::State& state) {
  static QrsMutex lock("bench");
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
}
BENCHMARK(BM_QrsMutexLockUnlock)->UseRealTime();

void BM_RecalculateNothingChanged(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t n = 0;
  // The loop runs on the controller's queue, as the recalculation must: no hop is timed.
  f.data->getQueue()->sync([&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(f.data->recalculateConnectionAvailability(false, "bench"));
      clearRecordSometimes(state, n);
    }
  });
}
BENCHMARK(BM_RecalculateNothingChanged)->UseRealTime();

void BM_RecalculateEveryRowChanged(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t n = 0;
  f.data->getQueue()->sync([&] {
    for (auto _ : state) {
      f.changeEveryRow();
      benchmark::DoNotOptimize(f.data->recalculateConnectionAvailability(false, "bench"));
      clearRecordSometimes(state, n);
    }
  });
  f.recalculate();  // settle, so the next benchmark starts from an unchanged state
}
BENCHMARK(BM_RecalculateEveryRowChanged)->UseRealTime();

void BM_GetIdByMaskUncontended(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.data->getIdByMask(4));
}
BENCHMARK(BM_GetIdByMaskUncontended)->UseRealTime();

// Back-to-back no-change recalculations on the queue while 4 readers query; the readers' p99.
void BM_ReadersDuringRecalculations(benchmark::State& state) {
  Fixture& f = fixture();
  std::atomic<bool> stop{false};
  std::vector<std::vector<int64_t>> samples(4);
  std::vector<std::thread> readers;
  for (auto& mine : samples) {
    mine.reserve(1 << 20);
    readers.emplace_back([&f, &stop, &mine] {
      while (!stop.load(std::memory_order_relaxed) && mine.size() < (1u << 20)) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.data->getIdByMask(4));
        mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                           .count());
      }
    });
  }
  int64_t n = 0;
  f.data->getQueue()->sync([&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(f.data->recalculateConnectionAvailability(false, "bench"));
      clearRecordSometimes(state, n);
    }
  });
  stop = true;
  for (auto& t : readers) t.join();
  std::vector<int64_t> all;
  for (const auto& mine : samples) all.insert(all.end(), mine.begin(), mine.end());
  if (!all.empty()) {
    const size_t at = all.size() * 99 / 100;
    std::nth_element(all.begin(), all.begin() + static_cast<long>(at), all.end());
    state.counters["reader_p99_ns"] = static_cast<double>(all[at]);
  }
}
BENCHMARK(BM_ReadersDuringRecalculations)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
