// A ZIV log line through a log server into the ZIV log, with the ZIV log trace's long history on
// (the ring streamed into 64 KB history files, 16 kept) and off (the ring only). The writer is
// drained every 4096 lines with the timing paused, so its queue stays bounded. Target: long
// history adds under 0.3 us per line (median).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVLogWriter.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"

namespace {

void BM_ZivLogLineWithLongHistory(benchmark::State& state) {
  const bool longHistory = state.range(0) != 0;
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/var/wireless/Library/Preferences"));
  hvu::LogServerPtr quiet = hvu::LogServer::create("quiet");  // the trace module's own lines
  hvu::LogServer::setDefault(quiet);
  TraceModuleConfiguration configuration;
  configuration.fLogsFolder = "/var/wireless/Library/Logs/";
  configuration.fScratchFolder = "/var/wireless/Library/Logs/HalvessaTraceScratch/";
  configuration.fSnapshotFolder = "/var/wireless/Library/Logs/Wreckfile/Baseband/";
  configuration.fWorkspaceFolder = "/var/wireless/Library/Logs/HalvessaTrace/";
  std::unique_ptr<TraceModuleExtreme> module(TraceModuleExtreme::create(configuration));
  module->setProperty("ZIVLog", "enabled", "true", true);
  module->setProperty("ZIVLog", "history", longHistory ? "16" : "-1", true);

  hvu::LogServerPtr server = hvu::LogServer::create("ziv");
  server->addWriter(ZIVLogWriter::create(ZIVLog::getInstance()));
  hvu::StaticLogger logger("data", server);
  int n = 0;
  for (auto _ : state) {
    HVU_LOG(logger, 40, "DataConnection::activate: context %d is up", ++n);
    if (n % 4096 == 0) {
      state.PauseTiming();
      module->getTraceFileWriter().waitUntilEmpty();
      state.ResumeTiming();
    }
  }
  module.reset();  // after the timed loop
  hvu::LogServer::setDefault(nullptr);
}
BENCHMARK(BM_ZivLogLineWithLongHistory)->ArgName("longHistory")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
