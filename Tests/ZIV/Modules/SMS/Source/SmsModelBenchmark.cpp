// The SMS model's encodePdus on texts of 10 and 100 segments in each alphabet (GSM 7-bit, the
// Turkish table, UCS-2 with emoji, KS C 5601 Hangul, 8-bit data), for the cost per segment: the
// splitting and encoding must stay linear in the text. A fake carrier look-up answers the
// settings; the "sms" lines are off.
//
//   sms_model_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
//
// The counter "per_segment" is the time of one segment.

#include <benchmark/benchmark.h>

#include <string>

#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/BenchRoot.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsModel.h"

namespace {

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("sms") { bindCarrierSettings(&settings); }
  wdtest::FakeCarrierSettings settings;
};

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct Alphabet {
  sms::TextEncoding encoding;
  std::string segment;  // the text of one whole segment
};

const Alphabet kAlphabets[] = {
    {sms::kGsm7, repeat("a", 153)},
    {sms::kISOLatin5, repeat("ş", 74) + "a"},        // 149 septets
    {sms::kUcs2, repeat("ab😀", 16) + "abc"},         // 67 UTF-16 units, no pair cut
    {sms::kKsc5601, repeat("가", 67)},                // 134 octets
    {sms::kBinary, repeat(std::string("\x01\xfe", 2), 66) + "x"},  // 133 octets
};

void BM_EncodePdus(benchmark::State& state) {
  static Fixture f;
  const Alphabet& a = kAlphabets[state.range(0)];
  const size_t segments = static_cast<size_t>(state.range(1));
  const std::string body = repeat(a.segment, segments);
  auto model = sms::GSMModel::createOutgoing(1);
  model->setDestAddress("+15551234567");
  size_t queued = 0;
  for (auto _ : state) {
    model->setBody(body, a.encoding);
    model->encodePdus(false);
    queued = model->getPduCount();
  }
  state.SetLabel(sms::asString(a.encoding) + " " + std::to_string(queued) + " segments");
  state.counters["per_segment"] =
      benchmark::Counter(static_cast<double>(queued), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_EncodePdus)->ArgsProduct({{0, 1, 2, 3, 4}, {10, 100}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
