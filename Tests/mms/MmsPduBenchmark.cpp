// What the MMS codec costs on a large m-retrieve-conf (about 300 KB in five parts) and on the
// notification push, beside a floor that copies the same bytes once. Side by side in one
// interleaved run:
//   mms_pdu_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Tests/mms/MmsPduFixtures.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"

namespace {

const mmstest::Bytes& large() {
  // Built on the first call and never freed. The benchmarks fetch it ahead of their timed loops,
  // so building the fixture is not measured, and no destructor runs on it at exit.
  static const auto* bytes = new mmstest::Bytes(mmstest::retrieveConf({150 * 1024, 150 * 1024}));
  return *bytes;
}

const mmstest::Bytes& push() {
  static const auto* bytes = new mmstest::Bytes(mmstest::wapPush(mmstest::notification()));
  return *bytes;
}

void copyFloor(benchmark::State& state, const mmstest::Bytes& bytes) {
  for (auto _ : state) {
    mmstest::Bytes copy(bytes);
    // Nothing reads the copy, so these two calls keep the optimizer from dropping it; without them
    // the floor could shrink towards an empty loop.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_CopyLarge(benchmark::State& state) { copyFloor(state, large()); }
BENCHMARK(BM_CopyLarge);

void BM_DecodeLarge(benchmark::State& state) {
  const mmstest::Bytes& bytes = large();
  for (auto _ : state) {
    // A decoder per iteration makes each pass start at the first byte. Building it and freeing the
    // decoded message both fall inside the measured time.
    MmsPduDecoder d(bytes.data(), bytes.size());
    auto message = d.decodeMessage(true, true);
    if (!message) state.SkipWithError("did not decode");
    benchmark::DoNotOptimize(message.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLarge);

void BM_EncodeLarge(benchmark::State& state) {
  const mmstest::Bytes& bytes = large();
  MmsPduDecoder d(bytes.data(), bytes.size());
  // Decoded once ahead of the loop, so that only encoding is timed.
  std::unique_ptr<MmsMessage> message = d.decodeMessage(true, true);
  for (auto _ : state) {
    MmsPduEncoder e;
    // With 106 the encoder returns a message of this shape byte for byte, as
    // MmsRoundTrip.RetrieveConfInTheEncodersForm checks, so bytes.size() below is the size of the
    // output too.
    e.fCharset = 106;
    if (!e.encodeMessage(*message)) state.SkipWithError("did not encode");
    benchmark::DoNotOptimize(e.fBytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_EncodeLarge);

void BM_CopyPush(benchmark::State& state) { copyFloor(state, push()); }
BENCHMARK(BM_CopyPush);

void BM_DecodePush(benchmark::State& state) {
  const mmstest::Bytes& bytes = push();
  for (auto _ : state) {
    MmsPduDecoder d(bytes.data(), bytes.size());
    int status = 0;
    auto message = d.decodeWapPush(status);
    benchmark::DoNotOptimize(message.get());
  }
}
BENCHMARK(BM_DecodePush);

void BM_EncodeNotification(benchmark::State& state) {
  // The message encoded here is the notification inside the push, without the six WSP bytes in
  // front of it. No byte count is set, so the result is a time only.
  const mmstest::Bytes& bytes = push();
  MmsPduDecoder d(bytes.data(), bytes.size());
  int status = 0;
  std::unique_ptr<MmsMessage> message = d.decodeWapPush(status);
  for (auto _ : state) {
    MmsPduEncoder e;
    e.encodeMessage(*message);
    benchmark::DoNotOptimize(e.fBytes.data());
  }
}
BENCHMARK(BM_EncodeNotification);

}  // namespace

BENCHMARK_MAIN();
