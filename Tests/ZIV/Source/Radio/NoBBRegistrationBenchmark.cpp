// What a no-baseband registration query costs: its logger is made for every call, so with
// level 40 off the query should cost little more than making that logger. Side by side in one
// interleaved run:
//   nobb_registration_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true
// BM_VirtualCall is the floor of a query that logs nothing; BM_MakeLogger the floor of one that
// makes its logger.
#include <benchmark/benchmark.h>

#include <memory>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Source/NoBBRegistrationController.h"

namespace {

class DroppingWriter final : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage&) override {}
  std::string getName() const override { return "drop"; }
};

hvu::LogServerPtr& server() {
  static auto* s = [] {
    auto* made = new hvu::LogServerPtr(hvu::LogServer::create("bench"));
    (*made)->addWriter(std::make_shared<DroppingWriter>());
    hvu::LogServer::setDefault(*made);
    (*made)->start();
    return made;
  }();
  return *s;
}

constexpr const char* kName = "NOBB:NoBBRegistration_NOSUPPORT:getDataMode";

void setLevel40(bool on) { server()->setDomainLevel(kName, on ? 40 : 41); }

std::shared_ptr<RegistrationInterface> model() {
  static auto* m = new std::shared_ptr<RegistrationInterface>(std::make_shared<NoBBRegistrationController>());
  return *m;
}

// The model that writes nothing: the interface's own body.
class Silent final : public RegistrationInterface {};

void BM_VirtualCall(benchmark::State& state) {
  server();
  std::shared_ptr<RegistrationInterface> silent = std::make_shared<Silent>();
  RegistrationInterface* reg = silent.get();
  benchmark::DoNotOptimize(reg);
  for (auto _ : state) benchmark::DoNotOptimize(reg->getDataMode());
}
BENCHMARK(BM_VirtualCall);

void BM_MakeLogger(benchmark::State& state) {
  setLevel40(false);
  for (auto _ : state) {
    hvu::StaticLogger log = makeLogger(kName);
    benchmark::DoNotOptimize(log.enabled(40));
  }
}
BENCHMARK(BM_MakeLogger);

void BM_GetDataModeLevel40Off(benchmark::State& state) {
  setLevel40(false);
  RegistrationInterface* reg = model().get();
  for (auto _ : state) benchmark::DoNotOptimize(reg->getDataMode());
}
BENCHMARK(BM_GetDataModeLevel40Off);

void BM_GetDataModeLevel40On(benchmark::State& state) {
  setLevel40(true);
  RegistrationInterface* reg = model().get();
  for (auto _ : state) benchmark::DoNotOptimize(reg->getDataMode());
  setLevel40(false);
}
BENCHMARK(BM_GetDataModeLevel40On);

}  // namespace

BENCHMARK_MAIN();
