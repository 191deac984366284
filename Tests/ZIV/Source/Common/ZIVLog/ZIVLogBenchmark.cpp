// One enabled line into the ZIV ring: a message line directly, the same through the log server
// and its ZIV log writer, and a module line. Target: under 1 us median.
#include <benchmark/benchmark.h>


#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/ZIVLog/ZIVLogTestSupport.h"
#include "ZIV/Source/Common/ZIVLogWriter.h"

namespace {

struct Fixture {
  Fixture() { rig.log->setEnabled(true); }
  wdtest::TempRoot root;
  wdtest::ZIVLogRig rig;
  ZIVLog* log = rig.log.get();
};

void BM_ZivLogMessageLine(benchmark::State& state) {
  Fixture f;
  const std::string name = "data", text = "DataConnection::activate: context 1 is up";
  const std::vector<std::string> none;
  uint64_t stamp = 1700000000123000000ull;
  for (auto _ : state) {
    f.log->writeMessage(stamp, 40, "", name, text, none);
    stamp += 1000;
  }
}
BENCHMARK(BM_ZivLogMessageLine)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ZivLogThroughLogServer(benchmark::State& state) {
  Fixture f;
  hvu::LogServerPtr server = hvu::LogServer::create("ziv");
  server->addWriter(ZIVLogWriter::create(f.log));
  hvu::StaticLogger logger("data", server);
  int n = 0;
  for (auto _ : state) HVU_LOG(logger, 40, "DataConnection::activate: context %d is up", ++n);
}
BENCHMARK(BM_ZivLogThroughLogServer)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ZivLogModuleLine(benchmark::State& state) {
  Fixture f;
  int n = 0;
  for (auto _ : state) f.log->logModule(19, "SystemObserver: display %d\n", ++n);
}
BENCHMARK(BM_ZivLogModuleLine)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
