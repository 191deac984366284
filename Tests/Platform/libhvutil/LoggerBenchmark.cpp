// The cost of a log statement: one whose level is off (target < 5 ns) and one that is written
// into the memory-buffered writer (target < 1 µs).
#include <benchmark/benchmark.h>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"

namespace {

hvu::LogServerPtr makeServer() {
  auto server = hvu::LogServer::create(
      "bench", hvu::MemoryBufferedLogWriter::create(2000, hvu::MemoryBufferedLogWriter::UNLIMITED));
  server->setDomainLevel("quiet", 255);
  return server;
}

// One printf-style statement on a logger of `domain` ("quiet" is off, anything else on).
void runStatement(benchmark::State& state, const char* domain) {
  auto server = makeServer();
  hvu::StaticLogger log(domain, server);
  int value = 42;
  for (auto _ : state) {
    HVU_LOG(log, 40, "DataConnection::activate: context %d state %s", value, "up");
    benchmark::DoNotOptimize(value);
  }
}

void BM_DisabledStatement(benchmark::State& state) { runStatement(state, "quiet"); }
BENCHMARK(BM_DisabledStatement)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_EnabledStatementIntoMemoryWriter(benchmark::State& state) { runStatement(state, "data"); }
BENCHMARK(BM_EnabledStatementIntoMemoryWriter)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_EnabledStreamIntoMemoryWriter(benchmark::State& state) {
  auto server = makeServer();
  hvu::StaticLogger log("data", server);
  int value = 42;
  for (auto _ : state) {
    HVU_LOG_STREAM(log, 40) << "DataConnection::activate: context " << value << " state up";
  }
}
BENCHMARK(BM_EnabledStreamIntoMemoryWriter)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
