#pragma once
// The counter fake: link counters a test sets by link name, installed as the PDP managers' source
// while it lives (Source/PDPInterfaceStats.h). A link never set is missing.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Source/PDPInterfaceStats.h"

namespace wdtest {

class FakeLinkCounters {
 public:
  FakeLinkCounters() : fState(std::make_shared<State>()) {
    pdp::setInterfaceStatsSourceForTesting([state = fState](const std::string& name, pdp::LinkCounters* out) {
      std::lock_guard<std::mutex> guard(state->lock);
      auto it = state->links.find(name);
      if (it == state->links.end()) return false;
      *out = it->second;
      return true;
    });
  }
  ~FakeLinkCounters() { pdp::setInterfaceStatsSourceForTesting(nullptr); }
  FakeLinkCounters(const FakeLinkCounters&) = delete;
  FakeLinkCounters& operator=(const FakeLinkCounters&) = delete;

  void set(const std::string& name, pdp::LinkCounters counters) {
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->links[name] = counters;
  }
  void remove(const std::string& name) {
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->links.erase(name);
  }

 private:
  struct State {
    std::mutex lock;
    std::map<std::string, pdp::LinkCounters> links;
  };
  std::shared_ptr<State> fState;
};

}  // namespace wdtest
