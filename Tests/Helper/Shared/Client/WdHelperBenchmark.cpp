// Round trips to the real helper program: what a blocking helper call costs its caller.

#include <benchmark/benchmark.h>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

struct Fixture {
  wdtest::TempRoot root;
  wdtest::HelperProcess helper{wdtest::helperProgram(), {"--log-file", root("/helper.log")}};
};

void BM_RootHelperStart(benchmark::State& state) {
  Fixture f;
  WdHelperRef h = WdRootHelperCreate();
  for (auto _ : state) benchmark::DoNotOptimize(WdRootHelperStart(h.get()));
}
BENCHMARK(BM_RootHelperStart);

void BM_ConnectAndRelease(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(WdRootHelperCreate());
}
BENCHMARK(BM_ConnectAndRelease);

void BM_MobilePreferenceRead(benchmark::State& state) {
  Fixture f;
  WdHelperRef h = WdMobileHelperCreate();
  WdMobileHelperSetPreference(h.get(), TSSTR("com.example.bench"), TSSTR("k"), TSSTR("value"));
  for (auto _ : state) {
    TsPropertyListRef v = nullptr;
    benchmark::DoNotOptimize(WdMobileHelperCopyPreference(h.get(), TSSTR("com.example.bench"), TSSTR("k"), &v));
    TsRelease(v);
  }
}
BENCHMARK(BM_MobilePreferenceRead);

}  // namespace

BENCHMARK_MAIN();
