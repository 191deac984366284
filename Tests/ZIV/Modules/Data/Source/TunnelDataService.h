#pragma once
// The data service a tunnel context reaches through the radio module, for the tests and probes of
// a running tunnel: its keep-alive controller records what the context tells it, and its two
// MOBIKE metric values are the test's; `mobikeMetrics` reads the moves' metrics back.
//
//   auto& radio = wdtest::tunnel::tunnelRadio();  // installed as the process's radio on first use
//   radio.fService.fKeepAlive->calls();           // {"startKeepAlive(1)", "shrink(1)"}

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/NoOpDataService.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"

namespace wdtest::tunnel {

// Records each call as "<call>(<context>)".
class RecordingKeepAlive final : public TechKeepAliveInterface {
 public:
  RecordingKeepAlive() : TechKeepAliveInterface("test.keepAlive") {}
  void createScheduler(int32_t id) override { note("createScheduler", id); }
  void releaseScheduler(int32_t id) override { note("releaseScheduler", id); }
  void startKeepAlive(int32_t id) override { note("startKeepAlive", id); }
  void stopKeepAlive(int32_t id) override { note("stopKeepAlive", id); }
  void growKeepAliveInterval(int32_t id) override { note("grow", id); }
  void shrinkKeepAliveInterval(int32_t id) override { note("shrink", id); }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fCalls;
  }
  // The grow and shrink calls only.
  std::vector<std::string> intervalCalls() const {
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.rfind("grow", 0) == 0 || c.rfind("shrink", 0) == 0) out.push_back(c);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(fLock);
    fCalls.clear();
  }

 private:
  void note(const char* call, int32_t id) {
    std::lock_guard<std::mutex> guard(fLock);
    fCalls.push_back(std::string(call) + "(" + std::to_string(id) + ")");
  }
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
};

class TunnelDataService final : public wdtest::NoOpDataService {
 public:
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override { return fKeepAlive; }
  uint32_t getBasebandDriverValue() override { return fBasebandValue; }
  bool isCallActive() override { return fCallActive; }
  std::shared_ptr<RecordingKeepAlive> fKeepAlive = std::make_shared<RecordingKeepAlive>();
  uint32_t fBasebandValue = 7;
  bool fCallActive = true;
};

class TunnelRadio : public wdtest::FakeRadioModule {
 public:
  DataServiceInterface* getDataServiceInterface() override { return fWithService ? &fService : nullptr; }
  TunnelDataService fService;
  bool fWithService = true;
};
inline TunnelRadio& tunnelRadio() { return wdtest::FakeRadioModule::installedRadio<TunnelRadio>(); }

constexpr uint32_t kMobikeMetricId = 0x80104;

// Every MOBIKE metric the process's local metrics service has recorded, once what was submitted
// before the call has reached it.
inline std::vector<kmd::metrics::WendmireMobikeResult> mobikeMetrics() {
  if (auto submitter = kmd::metrics::getMetricsSubmitter()) submitter->getQueue()->sync([] {});
  kmd::LocalService::shared()->drain();
  std::vector<kmd::metrics::WendmireMobikeResult> out;
  for (const auto& r : metrictest::recordsOf(kMobikeMetricId))
    out.push_back(metrictest::decode<kmd::metrics::WendmireMobikeResult>(r));
  return out;
}

}  // namespace wdtest::tunnel
