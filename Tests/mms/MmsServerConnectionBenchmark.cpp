// A 2 MiB MMS download through the MMSC connection (the stepped stream, its 4 KiB reads, the
// timer and the receive limit) beside the floor: the blocking libcurl GET of the same body from
// the same test server. Side by side in one interleaved run:
//   mms_server_connection_benchmark --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "Platform/Http/HttpGet.h"
#include "Tests/Support/BenchRoot.h"
#include "Tests/mms/MmsConnectionSupport.h"
#include "mms/MmsServer.h"
#include "mms/MmsServerConnection.h"

namespace {

constexpr size_t kBodyBytes = 2u << 20;

struct Served {
  wdtest::BenchRoot root{"mms"};
  std::unique_ptr<mmstest::TestMmsc> mmsc;
  Served() {
    ::unsetenv("http_proxy");
    mmsc = std::make_unique<mmstest::TestMmsc>(root.root + "/mmsc");
    mmstest::Bytes body(kBodyBytes);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    mmsc->file("big.bin", body);
    mmsc->replies(R"({"/msg": {"status": 200, "content_type": "application/vnd.wap.mms-message", "body_file": "big.bin"}})");
  }
};

std::unique_ptr<Served> gServed;

// Made on first use; main stops the server child and removes the folder.
Served& served() {
  if (!gServed) gServed = std::make_unique<Served>();
  return *gServed;
}

void BM_CurlGetFloor(benchmark::State& state) {
  plat::http::GetRequest request;
  request.url = served().mmsc->url("/msg");
  for (auto _ : state) {
    plat::http::GetResult r = plat::http::get(request);
    if (!r.transferred || r.status != 200 || r.body.size() != kBodyBytes) state.SkipWithError("no 200 with the body");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CurlGetFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MmsConnectionGet(benchmark::State& state) {
  auto server = std::make_shared<MmsServer>(served().mmsc->url("/mms").c_str());
  server->fMaxMmsSize = 3u << 20;
  const std::string url = served().mmsc->url("/msg");
  for (auto _ : state) {
    MmsServerConnection c(server, {60, 60});
    c.addAcceptedContentType(kMmsContentType);
    if (!c.getMessage(url) || c.waitForResult() != 200 || c.fResponseBody.size() != kBodyBytes) {
      state.SkipWithError("no 200 with the body");
    }
    benchmark::DoNotOptimize(c.fResponseBody.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_MmsConnectionGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gServed.reset();
  return 0;
}
