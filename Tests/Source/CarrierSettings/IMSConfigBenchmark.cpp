// The IMS configuration look-up beside the bare key-path look-up of the carrier settings that it
// makes, in one run: a key present in the carrier bundle, and an absent one (which the carrier
// settings also walk in the default bundle). The difference is the look-up's own work: the path
// built from the section and key, the domain rule and its ZIV line (the ZIV ring on, as with ZIV
// logging enabled). The "cs" logger's debug lines are off, as with a configured device.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/BenchRoot.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ims/IMSConfig.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("cs") {
    getProductConfiguration().configureForDevice(39, "", "");  // a phone: its own carrier bundle
    ZIVLog::getInstance()->setEnabled(true);
    std::filesystem::create_directories(root + "/bundles");
    std::ofstream(root + "/bundles/carrier.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>IMSConfig</key><dict><key>Voice</key><dict><key>ttyIMSSupported</key><false/></dict></dict>"
           "</dict></plist>\n";
    settings = CarrierSettings::instance();
    settings->loadPreferenceFile("com.vorlane.carrier", "/bundles/carrier.plist");
    settings->executeSync([] {});
  }
  std::shared_ptr<CarrierSettings> settings;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the queues outlive the run
  return *f;
}

void lookUp(benchmark::State& state, const char* key) {
  fixture();
  TsStringRef keyRef = TsStringGetConstant(key);
  for (auto _ : state) {
    TsTypeRef v = CopyIMSConfigValue(TSSTR("Voice"), keyRef, kTsBooleanTrue);
    benchmark::DoNotOptimize(v);
    TsRelease(v);
  }
}

void keyPath(benchmark::State& state, const char* key) {
  Fixture& f = fixture();
  const std::vector<std::string> keys = {"IMSConfig", "Voice", key};
  const CarrierSettingsBase::Value fallback(kTsBooleanTrue);
  for (auto _ : state) {
    auto v = f.settings->CopyValueFromBundleForKeyHierarchyWithDefault("com.vorlane.carrier", keys, fallback, false);
    benchmark::DoNotOptimize(v.get());
  }
}

void BM_CopyIMSConfigValuePresent(benchmark::State& state) { lookUp(state, "ttyIMSSupported"); }
void BM_KeyPathPresent(benchmark::State& state) { keyPath(state, "ttyIMSSupported"); }
void BM_CopyIMSConfigValueAbsent(benchmark::State& state) { lookUp(state, "noSuchKey"); }
void BM_KeyPathAbsent(benchmark::State& state) { keyPath(state, "noSuchKey"); }
BENCHMARK(BM_CopyIMSConfigValuePresent)->UseRealTime();
BENCHMARK(BM_KeyPathPresent)->UseRealTime();
BENCHMARK(BM_CopyIMSConfigValueAbsent)->UseRealTime();
BENCHMARK(BM_KeyPathAbsent)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
