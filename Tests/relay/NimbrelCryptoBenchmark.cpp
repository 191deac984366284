// A relay record's encryption and decryption round trip (a 1 KB dictionary: binary property list,
// AES-128-GCM with a fresh IV, and back), beside its floor: the same property-list serialisation
// and parse without the cipher.
//
//   nimbrel_crypto_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Support/BenchRoot.h"
#include "relay/NimbrelCryptoService.h"

namespace {

using hvu::ts::TsTypeSharedRef;

// About 1 KB as a binary property list: sixteen 48-character fields, as a relay record has.
TsTypeSharedRef record() {
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (int i = 0; i < 16; ++i) {
    std::string key = "field." + std::to_string(i);
    auto value = TsTypeSharedRef::adopt(TsStringCreateWithCString(std::string(48, static_cast<char>('a' + i)).c_str()));
    TsDictionarySetValueForKey(d.get(), key.c_str(), value.get());
  }
  return TsTypeSharedRef(d.get());
}

void BM_PropertyListFloor(benchmark::State& state) {
  wdtest::BenchRoot root("nmbr");
  TsTypeSharedRef value = record();
  for (auto _ : state) {
    TsDataRef plain = TsPropertyListCreateData(value.get(), kTsPropertyListBinaryFormat, nullptr);
    TsPropertyListRef back = TsPropertyListCreateWithData(plain, kTsPropertyListImmutable, nullptr, nullptr);
    benchmark::DoNotOptimize(back);
    TsRelease(back);
    TsRelease(plain);
  }
}
BENCHMARK(BM_PropertyListFloor);

void BM_EncryptDecryptRoundTrip(benchmark::State& state) {
  wdtest::BenchRoot root("nmbr");
  TsTypeSharedRef value = record();
  std::vector<uint8_t> secret = generateSecret();
  for (auto _ : state) {
    TsDataRef sealed = encryptPropertyList(value.get(), secret);
    TsPropertyListRef back = decryptPropertyList(sealed, secret);
    if (!back) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(back);
    TsRelease(back);
    TsRelease(sealed);
  }
}
BENCHMARK(BM_EncryptDecryptRoundTrip);

}  // namespace

BENCHMARK_MAIN();
