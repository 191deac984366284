#pragma once
// What the system init and power observer tests share: waiting for a condition, the sleep-state
// metrics the observer submitted and the acknowledgements it posted.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Hardel/Hardel.h"
#include "Platform/Tessaline/TsNotify.h"

namespace wdtest {

// Polls `done` until it holds (true) or `timeout` passed (false).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The AP sleep-state metrics submitted, in order.
class SleepStates {
 public:
  static void record(int state) {
    std::lock_guard<std::mutex> lock(lockRef());
    statesRef().push_back(state);
  }
  static std::vector<int> all() {
    std::lock_guard<std::mutex> lock(lockRef());
    return statesRef();
  }
  static bool waitForCount(size_t n) {
    return waitUntil([n] { return all().size() >= n; });
  }

 private:
  static std::mutex& lockRef() {
    static std::mutex m;
    return m;
  }
  static std::vector<int>& statesRef() {
    static std::vector<int> v;
    return v;
  }
};

// Every acknowledgement posted, as the state read on arrival.
class Acknowledgements {
 public:
  Acknowledgements() : fQueue(dispatch::createSerialQueue("test.acknowledgements")) {
    TsNotifyRegisterDispatch(hardel::kAcknowledgedNotification, &fToken, fQueue, [this](int32_t token) {
      uint64_t state = 0;
      TsNotifyGetState(token, &state);
      std::lock_guard<std::mutex> lock(fLock);
      fIds.push_back(state);
    });
  }
  ~Acknowledgements() { TsNotifyCancel(fToken); }
  std::vector<uint64_t> ids() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fIds;
  }
  bool waitFor(uint64_t id) {
    return waitUntil([&] {
      for (uint64_t i : ids()) {
        if (i == id) return true;
      }
      return false;
    });
  }

 private:
  dispatch::QueueRef fQueue;
  int32_t fToken = -1;
  mutable std::mutex fLock;
  std::vector<uint64_t> fIds;
};

}  // namespace wdtest
