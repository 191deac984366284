// The proximity monitor of the paired phone against a scripted identity service: the initial
// count, changes, and that only the default-paired device near counts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ScriptedVyr.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"
#include "relay/VyrProximityMonitor.h"

namespace {

using namespace std::chrono_literals;

vyr::Device device(const std::string& id, bool paired, bool nearby) {
  return {id, paired, nearby, "Phone " + id, "Phone1,1", "dest-" + id};
}
vyr::DeviceList list(std::vector<vyr::Device> devices) {
  return std::make_shared<const std::vector<vyr::Device>>(std::move(devices));
}

class VyrProximityMonitorTest : public ::testing::Test {
 protected:
  ~VyrProximityMonitorTest() override {
    fQueue->sync([&] { fMonitor.reset(); });
    vyr::setBackend(nullptr);
  }
  void create() {
    fQueue->sync([&] {
      fMonitor = VyrProximityMonitor::create(fQueue, [this](uint32_t count) {
        std::lock_guard<std::mutex> held(fLock);
        fOnQueue = fOnQueue && fQueue->isCurrent();
        fCounts.push_back(count);
        fCalled.notify_all();
      });
      // Before the first count arrives.
      EXPECT_FALSE(fMonitor->isNearby());
      EXPECT_EQ(fMonitor->devicesCount(), 0u);
    });
  }
  std::vector<uint32_t> counts(size_t atLeast) {
    std::unique_lock<std::mutex> held(fLock);
    fCalled.wait_for(held, 30s, [&] { return fCounts.size() >= atLeast; });
    return fCounts;
  }
  void nearby(std::vector<vyr::Device> devices) {
    fVyr->notify(kRelaySettingsService, [l = list(std::move(devices))](vyr::ServiceDelegate& d) { d.nearbyDevicesChanged(l); });
    fQueue->sync([] {});
  }

  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<wdtest::ScriptedVyr> fVyr = wdtest::ScriptedVyr::install();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("entitlements.driver");
  std::shared_ptr<VyrProximityMonitor> fMonitor;
  std::mutex fLock;
  std::condition_variable fCalled;
  std::vector<uint32_t> fCounts;
  bool fOnQueue = true;
};

TEST_F(VyrProximityMonitorTest, CountsOnlyTheDefaultPairedPhoneNearAndCallsBackOnChanges) {
  fVyr->setDevices(kRelaySettingsService, {device("phone", true, true), device("tablet", false, true),
                                           device("old", true, false)});
  create();
  EXPECT_EQ(counts(1), std::vector<uint32_t>{1});
  EXPECT_TRUE(fLogs.has("nearby", " Initial set of devices: 1 device(s)"));
  fQueue->sync([&] { EXPECT_TRUE(fMonitor->isNearby()); });

  struct Step {
    std::vector<vyr::Device> devices;
    std::vector<uint32_t> after;
  };
  const Step steps[] = {
      {{device("phone", true, true), device("phone2", true, true)}, {1, 2}},
      {{device("phone", true, true), device("phone2", true, true)}, {1, 2}},  // the same count: nothing
      // A nearby device that is not the paired phone does not make it near.
      {{device("tablet", false, true)}, {1, 2, 0}},
      {{}, {1, 2, 0}},
      {{device("phone", true, true)}, {1, 2, 0, 1}},
  };
  for (const Step& s : steps) {
    nearby(s.devices);
    EXPECT_EQ(counts(s.after.size()), s.after);
  }
  EXPECT_TRUE(fLogs.has("nearby", " Set of devices changed: 0 device(s)"));
  EXPECT_TRUE(fOnQueue);
  fQueue->sync([&] { EXPECT_EQ(fMonitor->devicesCount(), 1u); });
}

TEST_F(VyrProximityMonitorTest, WithoutTheIdentityServiceThePhoneIsAway) {
  vyr::setBackend(nullptr);
  create();
  EXPECT_EQ(counts(1), std::vector<uint32_t>{0});
  fQueue->sync([&] { EXPECT_FALSE(fMonitor->isNearby()); });
}

}  // namespace
