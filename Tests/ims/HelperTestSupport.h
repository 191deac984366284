#pragma once
// What the connectivity helpers' tests share: a recording manager on the manager's queue, with
// scripted answers, a Wi-Fi interface in a private network namespace, and the steps that let the
// queue run.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Source/Events/DataPathEvents.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ims/IMSConnectivityHelperInterface.h"

namespace imstest {

// Every call, in order: "handleConnectivityUp", "handleImsPdpActive true", "setImsPref 3",
// "handleHandover false 14", "getDefaultLoggingState"; the scripted queries are not recorded.
class RecordingManager final : public IMSConnHelperManagerInterface {
 public:
  void handleConnectivityUp() override { fRecord.add("handleConnectivityUp"); }
  void handleConnectivityDown() override { fRecord.add("handleConnectivityDown"); }
  void OnRegMaskUp() override { fRecord.add("OnRegMaskUp"); }
  void OnRegMaskDown() override { fRecord.add("OnRegMaskDown"); }
  void handleImsPdpActive(bool overIWLan) override {
    fRecord.add(std::string("handleImsPdpActive ") + (overIWLan ? "true" : "false"));
  }
  void handleImsPdpInactive() override { fRecord.add("handleImsPdpInactive"); }
  void handleHandover(bool overIWLan, DataMode mode) override {
    fRecord.add(std::string("handleHandover ") + (overIWLan ? "true " : "false ") + std::to_string(mode));
  }
  bool isQualifiedToBringupPDN() override { return qualified.load(); }
  void requestImsBringDown() override { fRecord.add("requestImsBringDown"); }
  void checkAndSwitchToCSCallMode() override { fRecord.add("checkAndSwitchToCSCallMode"); }
  void notifyServicesOfRegistrationState() override { fRecord.add("notifyServicesOfRegistrationState"); }
  void updateBasebandStatus() override { fRecord.add("updateBasebandStatus"); }
  void resetBasebandStatus() override { fRecord.add("resetBasebandStatus"); }
  void setImsPref(uint64_t serviceMask) override { fRecord.add("setImsPref " + std::to_string(serviceMask)); }
  int getAllowedPdpTypeMask() override { return allowedPdpType.load(); }
  void applyLoggingSettings() override { fRecord.add("applyLoggingSettings"); }
  bool getDefaultLoggingState() override {
    fRecord.add("getDefaultLoggingState");
    return false;
  }

  std::atomic<bool> qualified{true};
  std::atomic<int> allowedPdpType{3};
  wdtest::CallRecord fRecord;
};

// What the helpers asked of the fake data service, in order; the radio module's own calls (its
// start, which may come late) left out.
inline std::vector<std::string> helperDataCalls(const wdtest::FakeRadioModule& radio) {
  std::vector<std::string> out;
  for (const std::string& c : radio.record.calls()) {
    for (const char* prefix : {"setConnectionActive", "assertConnection", "releaseConnectionAssertion", "resetUnsubscribe",
                               "addiRatSubscription", "removeiRatSubscription"}) {
      if (c.rfind(prefix, 0) == 0) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

// A veth end `name` (its peer "far0"), marked Wi-Fi, carrying the default route; the Wi-Fi
// monitor has seen it. Inside a private network namespace only.
inline void wifiInterface(const std::string& name) {
  wdtest::CallRecord seen;
  event::Connection spy = event::dataWifiAvailable.connect([&](bool available, const std::vector<std::string>& names) {
    if (available && !names.empty()) seen.add(names.front());
  });
  ASSERT_TRUE(wdtest::sh("ip link add " + name + " type veth peer name far0 && ip link set far0 up && ip link set " +
                         name + " up"));
  ASSERT_TRUE(wdtest::sh("ip addr add 10.8.0.1/24 dev " + name + " && ip route add default via 10.8.0.2 dev " + name));
  nethrel::testing::setWifiInterface(name, true);
  nethrel::waitForDeliveries();
  DataWifiMonitor::instance();
  ASSERT_TRUE(seen.waitFor(name));
  spy.disconnect();
}

// Lets what the queue was given so far run.
inline void drain(const dispatch::QueueRef& queue) { queue->sync([] {}); }

// Moves virtual time on by `delta`, and returns once every timer due by then has run on `queue`:
// a sentinel due at the same time fires on the same queue after them.
inline void advanceAndSettle(dispatch::TestClock& clock, const dispatch::QueueRef& queue, dispatch::Nanos delta) {
  std::mutex lock;
  std::condition_variable fired;
  bool done = false;
  hvu::TimerPtr sentinel = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      "sentinel", hvu::TimerService::kMonotonic, std::chrono::duration_cast<std::chrono::microseconds>(delta).count(),
      queue, [&] {
        std::lock_guard<std::mutex> held(lock);
        done = true;
        fired.notify_all();
      });
  clock.advance(delta);
  std::unique_lock<std::mutex> held(lock);
  fired.wait_for(held, std::chrono::seconds(30), [&] { return done; });
  held.unlock();
  drain(queue);
}

}  // namespace imstest
