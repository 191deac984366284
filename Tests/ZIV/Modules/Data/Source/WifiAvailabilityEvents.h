#pragma once
// Every "dataWifiAvailable" while it lives, for tests of the data network monitor and of what
// follows it; usable without GoogleTest.
//
//   WifiAvailabilityEvents wifi;
//   ... Wi-Fi goes ...
//   EXPECT_TRUE(wifi.waitFor(false, "pdp_ip0"));

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Source/Events/DataPathEvents.h"

namespace wdtest::data {

class WifiAvailabilityEvents {
 public:
  using Fired = std::pair<bool, std::vector<std::string>>;

  WifiAvailabilityEvents() {
    fConnection = event::dataWifiAvailable.connect([this](bool available, const std::vector<std::string>& names) {
      {
        std::lock_guard<std::mutex> held(fLock);
        fFired.emplace_back(available, names);
      }
      fChanged.notify_all();
    });
  }
  ~WifiAvailabilityEvents() { fConnection.disconnect(); }
  WifiAvailabilityEvents(const WifiAvailabilityEvents&) = delete;
  WifiAvailabilityEvents& operator=(const WifiAvailabilityEvents&) = delete;

  std::vector<Fired> all() {
    std::lock_guard<std::mutex> held(fLock);
    return fFired;
  }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fFired.clear();
  }
  // Waits until `n` have been announced; the bound only ends a broken run.
  bool waitForCount(size_t n, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, bound, [&] { return fFired.size() >= n; });
  }
  // Waits for one announcing `available` on just `name`.
  bool waitFor(bool available, const std::string& name, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> held(fLock);
    const Fired wanted(available, {name});
    return fChanged.wait_for(held, bound, [&] {
      for (const auto& fired : fFired)
        if (fired == wanted) return true;
      return false;
    });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<Fired> fFired;
  event::Connection fConnection;
};

}  // namespace wdtest::data
