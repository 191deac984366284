// Country look-ups: the cache keeps the common case (home and visited country) off the files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"

namespace {

namespace fs = std::filesystem;

// The shipped tables in a default bundle under a fresh platform root, for the whole run.
wdtest::TempRoot& root() {
  static wdtest::TempRoot* r = [] {
    auto* made = new wdtest::TempRoot();
    std::string bundle = (*made)("/var/mobile/Library/CarrierDefault.bundle");
    fs::create_directories(bundle);
    fs::path tables = fs::path(WD_SOURCE_DIR) / "ZIV/Modules/Registration/Includes/Common/CountryTables";
    for (const char* name : {"MCC2ISO.plist", "ISO2MCC.plist", "EUISO.plist"}) {
      fs::copy_file(tables / name, bundle + "/" + name, fs::copy_options::overwrite_existing);
    }
    return made;
  }();
  return *r;
}

void BM_IsoForMccCached(benchmark::State& state) {
  root();
  IsoMccCache& cache = IsoMccCache::instance();
  cache.onDefaultBundleChanged(kBundleChangeTypeUpdate);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.copyIsoForMcc("310"));
    benchmark::DoNotOptimize(cache.copyIsoForMcc("234"));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_IsoForMccCached);

// Every look-up misses (the caches are emptied first) and reads MCC2ISO.plist.
void BM_IsoForMccFromTable(benchmark::State& state) {
  root();
  IsoMccCache& cache = IsoMccCache::instance();
  for (auto _ : state) {
    cache.onDefaultBundleChanged(kBundleChangeTypeUpdate);
    benchmark::DoNotOptimize(cache.copyIsoForMcc("310"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsoForMccFromTable);

void BM_SplitImsi(benchmark::State& state) {
  std::string imsi = "310410123456789";
  for (auto _ : state) benchmark::DoNotOptimize(copyMccMncStringsFromImsi(imsi));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitImsi);

}  // namespace

BENCHMARK_MAIN();
