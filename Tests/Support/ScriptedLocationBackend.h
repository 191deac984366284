#pragma once
// A location backend the test drives in place of the location service: it records each start
// (with its request) and stop, and hands the test the sink that fixes and errors go to.
//
//   auto backend = std::make_shared<wdtest::ScriptedLocationBackend>();
//   mrd::MrdLocationManager::setBackendForTesting(backend);
//   ... backend->sink()->locations({fix});   backend->starts() == 1

#include <atomic>
#include <memory>
#include <mutex>

#include "Platform/Meridane/MrdLocationManager.h"

namespace wdtest {

class ScriptedLocationBackend : public mrd::Backend {
 public:
  bool servicesEnabled() override { return fEnabled; }
  void start(const mrd::Request& request, std::shared_ptr<mrd::BackendSink> sink) override {
    std::lock_guard<std::mutex> g(fLock);
    ++fStarts;
    fRequest = request;
    fSink = std::move(sink);
  }
  void stop() override {
    std::lock_guard<std::mutex> g(fLock);
    ++fStops;
  }
  std::shared_ptr<mrd::BackendSink> sink() {
    std::lock_guard<std::mutex> g(fLock);
    return fSink;
  }
  int starts() {
    std::lock_guard<std::mutex> g(fLock);
    return fStarts;
  }
  int stops() {
    std::lock_guard<std::mutex> g(fLock);
    return fStops;
  }

  std::atomic<bool> fEnabled{true};
  std::mutex fLock;
  int fStarts = 0;
  int fStops = 0;
  mrd::Request fRequest;  // the last start's
  std::shared_ptr<mrd::BackendSink> fSink;
};

}  // namespace wdtest
