// A process of its own for the metrics cases that need a fresh process: no connection at all,
// the assertion before initKmdMetrics, and the start-up metric on a test clock. The platform
// root comes from VORLANE_ROOT. Prints "ok" (status 0) or what went wrong (status 1).
//
//   kmd_metrics_child no-connection | assert | start

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Files/Files.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"

using namespace kmd::metrics;

namespace {

int fail(const char* what) {
  std::printf("%s\n", what);
  return 1;
}

int noConnection() {
  if (forceUpload() != 0 || logConfigurations() != 0 || loadHotship() != 0 || clearConfiguration() != 0)
    return fail("a control operation answered non-zero");
  kmd::LocalService::shared()->drain();
  if (isMetricNecessary(0x8001F)) return fail("necessary without a connection");
  submitSmsSendStart(1, 2);
  std::string address = "10.20.30.40";
  submitPdpContextActEnd(1, 2, 3, address, "", "", 0, 0, "", "", "", 0);
  submitMetric(std::make_unique<WendmireStart>(), kWendmireStartMetricId);  // released (ASan)
  submitWendmireStartMetric();
  auto counters = MetricCounters::createForTesting();
  counters->getMOSMSSendSuccessfulCounter().increment();
  counters->submitRegistrationDurations();
  // Nothing registered a callback, so no id can be queried.
  if (kmd::LocalService::shared()->query(0x8001F) || kmd::LocalService::shared()->query(0x80027))
    return fail("a callback was registered");
  if (!metrictest::readRecords().empty()) return fail("something was submitted");
  std::printf("ok\n");
  return 0;
}

int startMetric() {
  // The daemon's start makes the preferences folder the start count is kept in.
  plat::files::makeFolders(plat::files::At::device(std::string(_GetWirelessUserDirectory()) + "/Library/Preferences"));
  auto clock = dispatch::TestClock::install();
  initKmdMetrics(8);
  kmd::LocalService::shared()->drain();
  if (kmd::LocalService::shared()->query(kWendmireStartMetricId)) return fail("the start metric is queriable");
  clock->advance(std::chrono::microseconds(kStartupMetricsDelayMicros - 1));
  getMetricsSubmitter()->getQueue()->sync([] {});
  if (!metrictest::recordsOf(kWendmireStartMetricId).empty()) return fail("sent before 15 s");
  clock->advance(std::chrono::microseconds(1));
  for (int i = 0; i < 2000 && metrictest::recordsOf(kWendmireStartMetricId).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto records = metrictest::recordsOf(kWendmireStartMetricId);
  if (records.size() != 1) return fail("no start metric");
  std::printf("restart=%s\n", metrictest::decode<WendmireStart>(records[0]).restart() ? "true" : "false");
  clock->advance(std::chrono::seconds(60));
  getMetricsSubmitter()->getQueue()->sync([] {});
  if (metrictest::recordsOf(kWendmireStartMetricId).size() != 1) return fail("sent twice");
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!std::strcmp(argv[1], "no-connection")) return noConnection();
  if (!std::strcmp(argv[1], "assert")) {
    getServerConnection();
    return fail("getServerConnection returned");
  }
  if (!std::strcmp(argv[1], "start")) {
    // The metrics queues and the local service still run: end without static destructors, so
    // none of them meets a destroyed signal or logger on its way out.
    const int status = startMetric();
    std::fflush(stdout);
    std::_Exit(status);
  }
  return 2;
}
