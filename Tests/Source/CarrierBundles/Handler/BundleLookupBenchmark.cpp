// A cached carrier-bundle look-up through CarrierBundleInterface beside a bare synchronous hop
// onto a serial queue, in one run: the handler holds 50 cached look-ups and the criteria asked for
// are the last of them (the cache is searched in order). The handler's and the carrier settings'
// debug lines are off, as with a configured device.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Tests/Support/BenchRoot.h"

namespace {

class LookupServer final : public BundleCommandServer {
 public:
  vemo::object handleCommand(const vemo::dict& request) override {
    if (request.getString(kBundleCommandKey) != "kLookupBundle") return {};
    vemo::dict reply;
    reply.set_value(kNameOfBundleKey, vemo::makeString("310410"));
    reply.set_value(kBundleIdentifierKey, vemo::makeString("com.vorlane.310410"));
    return reply;
  }
};

hvu::ts::TsSharedRef<TsDictionaryRef> criteria(int n) {
  auto d = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d, "InternationalMobileSubscriberIdentity",
                             hvu::ts::makeTsStringFromStdString("3104101234" + std::to_string(10000 + n)));
  TsDictionarySetValueForKey(d, "IntegratedCircuitCardIdentity", hvu::ts::makeTsStringFromStdString("8901410"));
  return hvu::ts::TsSharedRef<TsDictionaryRef>(d.get());
}

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("cb.client") {
    log->setDomainLevel("cs", 50);
    interface = std::make_shared<CarrierBundleInterface>(
        makeCarrierBundleHandlerAccess(CarrierBundleHandler::create(std::make_shared<LookupServer>())));
    for (int n = 0; n < 50; ++n) interface->lookupBundle(criteria(n).get());
    asked = criteria(49);
  }
  std::shared_ptr<CarrierBundleInterface> interface;
  hvu::ts::TsSharedRef<TsDictionaryRef> asked;
  dispatch::QueueRef queue = dispatch::createSerialQueue("bench.hop");
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // never freed: the queues outlive the run
  return *f;
}

void BM_BareSyncHop(benchmark::State& state) { wdtest::runBareSyncHop(state, fixture().queue); }
BENCHMARK(BM_BareSyncHop)->UseRealTime();

void BM_CachedLookupAmong50(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    BundleLookupResult r = f.interface->lookupBundle(f.asked.get());
    if (r.fName.empty()) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r.fName.data());
  }
}
BENCHMARK(BM_CachedLookupAmong50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
