// The send path's cut of a text at spaces (splitAtSpaces) on 1,600-character texts in GSM 7-bit,
// UCS-2 and KS C 5601 Hangul, beside the floor: a plain walk over the same UTF-8 that decodes
// every character and adds a cost. Each character's size is looked up in its own encoding's
// table (the Hangul octets from the code page's table, no converter per character), so the cut
// should stay within a small multiple of the walk. The "sms" lines are off.
//
//   sms_send_path_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <string>

#include "Platform/Tessaline/TsUnicode.h"
#include "Tests/Support/BenchRoot.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"

namespace {

std::string words(const std::string& word, size_t characters) {
  // `word` (one character each) in runs of 7, a space after each run, up to `characters`.
  std::string out;
  for (size_t n = 0; n < characters; ++n) out += (n % 8 == 7) ? std::string(" ") : word;
  return out;
}

struct Text {
  const char* name;
  sms::TextEncoding encoding;
  long threshold;
  std::string body;
};

const Text& text(int64_t index) {
  static wdtest::BenchRoot root("sms");
  static const Text kTexts[] = {
      {"gsm7", sms::kGsm7, 160, words("a", 1600)},
      {"ucs2", sms::kUcs2, 70, words("\xD0\x96", 1600)},       // U+0416
      {"hangul", sms::kKsc5601, 140, words("\xEA\xB0\x80", 1600)},  // U+AC00
  };
  return kTexts[index];
}

void BM_SplitAtSpaces(benchmark::State& state) {
  const Text& t = text(state.range(0));
  const long k = (140 + t.threshold - 1) / t.threshold;
  size_t pieces = 0;
  for (auto _ : state) {
    auto lengths = sms::splitAtSpaces(t.body, t.threshold * k, k, t.encoding, 0, U' ', 2);
    pieces = lengths.size();
    benchmark::DoNotOptimize(lengths.data());
  }
  state.SetLabel(std::string(t.name) + " " + std::to_string(pieces) + " pieces");
}

void BM_Utf8WalkFloor(benchmark::State& state) {
  const Text& t = text(state.range(0));
  for (auto _ : state) {
    long cost = 0;
    for (size_t i = 0; i < t.body.size();) {
      uint32_t cp = 0;
      if (!ts::unicode::decodeOne(t.body, i, cp)) ++i;
      cost += cp > 0xFFFF ? 2 : 1;
    }
    benchmark::DoNotOptimize(cost);
  }
  state.SetLabel(t.name);
}

BENCHMARK(BM_SplitAtSpaces)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8WalkFloor)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
