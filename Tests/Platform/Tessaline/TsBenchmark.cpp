// Costs of the calls the daemon makes most: cached preference reads, dictionary look-ups,
// property-list parsing and string comparison.

#include <benchmark/benchmark.h>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Tests/Support/TempRoot.h"

using namespace hvu::ts;

namespace {

// Entries run from "key0" up to one below the requested count, each holding the string "value "
// plus the same number. Building happens outside the timed loops of its callers.
TsDictionarySharedRef sampleDictionary(int entries) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (int i = 0; i < entries; ++i) {
    TsDictionarySetValueForKey(d, "key" + std::to_string(i), makeTsStringFromStdString("value " + std::to_string(i)));
  }
  return d;
}

void BM_PreferencesCopyValueCached(benchmark::State& state) {
  wdtest::TempRoot root;
  auto domain = makeTsStringFromStdString("com.vorlane.wendmire");
  auto key = makeTsStringFromStdString("Modem");
  // Set once before timing starts, so the loop measures repeated reads of a value that is already
  // there.
  TsPreferencesSetAppValue(key, makeTsStringFromStdString("/dev/modem"), domain);
  for (auto _ : state) {
    TsPropertyListRef v = TsPreferencesCopyAppValue(key, domain);
    benchmark::DoNotOptimize(v);
    // The Copy call hands over a reference, so each pass has to release it or the run would pile
    // them up. The release is therefore part of the measured time.
    TsRelease(v);
  }
}
BENCHMARK(BM_PreferencesCopyValueCached);

void BM_DictionaryGetValue(benchmark::State& state) {
  auto d = sampleDictionary(static_cast<int>(state.range(0)));
  // "key7" exists in both sizes used, 16 and 1024, so this times a hit. With an argument of 7 or
  // less it would time a miss.
  auto key = makeTsStringFromStdString("key7");
  for (auto _ : state) benchmark::DoNotOptimize(TsDictionaryGetValue(d, key));
}
BENCHMARK(BM_DictionaryGetValue)->Arg(16)->Arg(1024);

void BM_ParsePropertyList(benchmark::State& state, TsPropertyListFormat format) {
  // The bytes are produced once, ahead of the loop, which leaves only parsing in the timed part.
  auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(sampleDictionary(static_cast<int>(state.range(0))), format, nullptr));
  for (auto _ : state) {
    TsPropertyListRef p = TsPropertyListCreateWithData(data, kTsPropertyListImmutable, nullptr, nullptr);
    benchmark::DoNotOptimize(p);
    TsRelease(p);
  }
  // Iterations times the input length turns the result into a throughput, so the XML and binary
  // runs can be compared although their sizes differ.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TsDataGetLength(data)));
}
BENCHMARK_CAPTURE(BM_ParsePropertyList, xml, kTsPropertyListXMLFormat)->Arg(100)->Arg(2000);
BENCHMARK_CAPTURE(BM_ParsePropertyList, binary, kTsPropertyListBinaryFormat)->Arg(100)->Arg(2000);

void BM_CompareNumerically(benchmark::State& state) {
  // The third component is never needed: after equal 14s, 2 against 10 decides. By characters the
  // order would be the opposite, as '2' sorts after '1'.
  auto a = makeTsStringFromStdString("14.2.1");
  auto b = makeTsStringFromStdString("14.10");
  for (auto _ : state) benchmark::DoNotOptimize(TsStringCompare(a, b, kTsCompareNumerically));
}
BENCHMARK(BM_CompareNumerically);

}  // namespace

BENCHMARK_MAIN();
