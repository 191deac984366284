// One SID-table cache miss: the whole 10,000-line table read from a file under a temporary
// platform root, then the reported cell found in it, as the bundle handler does on a miss. The
// "cb" logger's debug lines are off, as on a configured device.

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleTables.h"
#include "Tests/Support/BenchRoot.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("cb") {
    std::filesystem::create_directories(root + "/bundles");
    std::ofstream out(root + "/bundles/sid.txt");
    out << "SID|Bundles\n";
    for (int i = 0; i < 10000; ++i) {
      out << "\"" << (1000 + i) << "\" | \"Carrier" << i << "_GID1-AB\", 3104" << (i % 100) << "\n";
    }
  }
};

void BM_SidTableCacheMiss(benchmark::State& state) {
  static Fixture f;
  hvu::StaticLogger logger = makeNamedLogger("cb");
  Cdma1xCell reported;
  reported.fSid = 1000 + 9999;  // the last line
  for (auto _ : state) {
    SidTable table;
    loadSidTableFrom("/bundles/sid.txt", table, logger);
    auto found = table.find(reported);
    benchmark::DoNotOptimize(found);
    if (found == table.end()) state.SkipWithError("the reported SID is missing");
  }
}
BENCHMARK(BM_SidTableCacheMiss)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
