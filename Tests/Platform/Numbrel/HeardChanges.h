#pragma once
// What one subscriber of the rtnetlink watcher heard, for the watcher's tests and its probe.
//
//   wdtest::HeardChanges heard;
//   watcher->subscribe(numbrel::kChangeLink, heard.callback());
//   heard.waitFor([](const numbrel::Change& c) { return c.name == "wt0"; });

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Platform/Numbrel/NumbrelWatcher.h"

namespace wdtest {

class HeardChanges {
 public:
  numbrel::RtnetlinkWatcher::Callback callback() {
    return [this](const numbrel::Change& c) {
      {
        std::lock_guard<std::mutex> held(fLock);
        fChanges.push_back(c);
      }
      fChanged.notify_all();
    };
  }
  // Waits (20 s at most) for a change that `match` accepts.
  bool waitFor(const std::function<bool(const numbrel::Change&)>& match) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(20), [&] {
      for (auto& c : fChanges)
        if (match(c)) return true;
      return false;
    });
  }
  bool waitForCount(size_t n) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(20), [&] { return fChanges.size() >= n; });
  }
  std::vector<uint32_t> kinds() {
    std::lock_guard<std::mutex> held(fLock);
    std::vector<uint32_t> out;
    for (auto& c : fChanges) out.push_back(c.kind);
    return out;
  }
  // Whether any change heard has a kind in `kinds`.
  bool any(uint32_t kinds) {
    std::lock_guard<std::mutex> held(fLock);
    for (auto& c : fChanges)
      if (c.kind & kinds) return true;
    return false;
  }
  size_t size() {
    std::lock_guard<std::mutex> held(fLock);
    return fChanges.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<numbrel::Change> fChanges;
};

}  // namespace wdtest
