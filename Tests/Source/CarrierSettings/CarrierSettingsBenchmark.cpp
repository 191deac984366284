// Carrier-setting look-ups beside a bare synchronous hop onto a serial queue, in one run:
// copyValue on a loaded domain (two hops onto the settings queue) and a three-key path found in
// the requested domain (one hop). The "cs" logger's debug lines are off, as with a configured
// device; the "Logged" variant formats and keeps them (a log server without writers).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libhvutil/LogServer.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Support/BenchRoot.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("cs") {
    std::filesystem::create_directories(root + "/bundles");
    std::ofstream(root + "/bundles/carrier.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>AttachAPN</key><string>apn.example</string>"
           "<key>IMS</key><dict><key>SIP</key><dict><key>Port</key><integer>5060</integer></dict></dict>"
           "</dict></plist>\n";
    settings = CarrierSettings::create();
    settings->loadPreferenceFile("com.vorlane.carrier", "/bundles/carrier.plist");
    settings->loadPreferenceFile("com.vorlane.carrier.default", "/bundles/carrier.plist");
  }
  std::shared_ptr<CarrierSettings> settings;
  dispatch::QueueRef queue = dispatch::createSerialQueue("bench.hop");
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the queues outlive the run
  return *f;
}

void BM_BareSyncHop(benchmark::State& state) { wdtest::runBareSyncHop(state, fixture().queue); }
BENCHMARK(BM_BareSyncHop)->UseRealTime();

void BM_CopyValueLoadedDomain(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto v = f.settings->copyValue("com.vorlane.carrier", "AttachAPN", nullptr, false);
    if (!v) state.SkipWithError("no value");
    benchmark::DoNotOptimize(v.get());
  }
}
BENCHMARK(BM_CopyValueLoadedDomain)->UseRealTime();

void BM_CopyValueLoadedDomainLogged(benchmark::State& state) {
  Fixture& f = fixture();
  f.log->setDomainLevel("cs", 0);
  for (auto _ : state) {
    auto v = f.settings->copyValue("com.vorlane.carrier", "AttachAPN", nullptr, false);
    if (!v) state.SkipWithError("no value");
    benchmark::DoNotOptimize(v.get());
  }
  f.log->setDomainLevel("cs", 50);
}
BENCHMARK(BM_CopyValueLoadedDomainLogged)->UseRealTime();

void BM_ThreeKeyPath(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::string> keys = {"IMS", "SIP", "Port"};
  for (auto _ : state) {
    auto v = f.settings->CopyValueFromBundleForKeyHierarchyWithDefault("com.vorlane.carrier", keys, nullptr, false);
    if (!v) state.SkipWithError("no value");
    benchmark::DoNotOptimize(v.get());
  }
}
BENCHMARK(BM_ThreeKeyPath)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
