#pragma once
// A REST client of this process's REST server that keeps every value of
// "/wd/props/airplane_mode" it is sent, as JSON text, for tests to wait on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/UpwardFacades.h"

namespace wdtest {

class AirplaneModeFollower {
 public:
  // Connects and observes; false when the REST server cannot be reached.
  bool start() {
    if (!fClient.connect(restEndpoint())) return false;
    fQueue->sync([&] {
      fClient.observeProperty("/wd/props/airplane_mode", [this](const vemo::object& value) {
        {
          std::lock_guard<std::mutex> lock(fLock);
          fSeen.push_back(vemo::toJson(value));
        }
        fCond.notify_all();
      });
    });
    return true;
  }
  // No observer runs after this.
  void stop() {
    fClient.disconnect();
    fQueue->sync([] {});
  }
  bool waitSeen(size_t n) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, std::chrono::seconds(30), [&] { return fSeen.size() >= n; });
  }
  bool waitLast(const std::string& value) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, std::chrono::seconds(30), [&] { return !fSeen.empty() && fSeen.back() == value; });
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(fLock);
    return fSeen;
  }

 private:
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.airplane.follower");
  hvu::RestModule fClient{fQueue, "airplane-follower"};
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fSeen;
};

}  // namespace wdtest
