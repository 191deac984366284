#pragma once
// Parts for the tests of a collocation at work: a context that records what the collocation
// asks of it, a data service that records the collocation's calls, and spies on the events it
// fires.
//
//   wdtest::data::CollocationRadio& radio = wdtest::data::collocationRadio();   // installed once
//   wdtest::data::RecordingObserver o("O");
//   c.registerObserver(o);
//   c.getQueue()->sync([&] { c.dataCollocationAssertionUpdate(false, false); });
//   o.fCalls   // {"deactivateDataContext(kDataProtocolFamilyAny, ..., Wendmire)"}

#include <mutex>
#include <string>
#include <vector>

#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace wdtest::data {

// A context whose answers the test sets; it records the calls that change something.
class RecordingObserver : public FakeObserver {
 public:
  using FakeObserver::FakeObserver;
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override {
    fCalls.push_back(std::string("deactivateDataContext(") + asString(family) + ", " + asString(reason) + ", " +
                     requester + ")");
    return fDeactivates;
  }
  void resetActivationErrors() override { fCalls.push_back("resetActivationErrors"); }
  bool isTransitionalState() override { return fTransitional; }
  bool isTearDownOnAssertionGone() override { return fTearDownOnAssertionGone; }
  uint64_t getDataContextStateInfo() override { return fInfo; }
  uint64_t getDataContextStateFlags() override { return fFlags; }

  bool fDeactivates = true;
  bool fTransitional = false;
  bool fTearDownOnAssertionGone = false;
  uint64_t fInfo = 0;
  uint64_t fFlags = 0;
  std::vector<std::string> fCalls;
};

// Records "recalculateConnectionAvailability(<reason>)" and "reactivateAsserted(<reason>, <force>)".
class RecordingDataService : public wdtest::NoOpDataService {
 public:
  bool recalculateConnectionAvailability(const std::string& reason) override {
    // The controller's operation runs only on its queue: a call elsewhere is marked.
    const bool offQueue = fQueue && !fQueue->isCurrent();
    add("recalculateConnectionAvailability(" + reason + ")" + (offQueue ? " off queue" : ""));
    return true;
  }
  void reactivateAsserted(const std::string& reason, bool force) override {
    add("reactivateAsserted(" + reason + ", " + asString(force) + ")");
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> held(fLock);
    return fCalls;
  }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.clear();
  }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back(std::move(call));
  }
  std::mutex fLock;
  std::vector<std::string> fCalls;

 public:
  dispatch::QueueRef fQueue;  // the controller's queue, when a test sets it
};

class CollocationRadio : public wdtest::FakeRadioModule {
 public:
  RecordingDataService service;
  bool withService = true;
  DataServiceInterface* getDataServiceInterface() override { return withService ? &service : nullptr; }
};

// The process's radio module for these tests (install it before anything asks for one).
inline CollocationRadio& collocationRadio() { return wdtest::FakeRadioModule::installedRadio<CollocationRadio>(); }

// The events a collocation fires, each as one line, in firing order.
class EventSpy {
 public:
  EventSpy() {
    fConnections.push_back(event::notifyClientsOfZIVEvent.connect([this](const event::ZIVEvent& e) {
      std::string line = "client(" + std::to_string(e.fType);
      for (int32_t p : e.fParams) line += " " + std::to_string(p);
      add(line + ")");
    }));
    fConnections.push_back(event::pdpContextStateChange.connect(
        [this](int pdp, packet::State state, int mask, bool zero, IPFamily families) {
          add("pdpContextStateChange(" + std::to_string(pdp) + " " + std::to_string(state) + " " +
              std::to_string(mask) + " " + std::to_string(zero) + " " + std::to_string(families) + ")");
        }));
    fConnections.push_back(event::pdpDataContextState.connect(
        [this](int pdp, packet::State state, int mask, std::vector<DataModeConnectionMask> infos,
               unsigned long long flags) {
          std::string line = "pdpDataContextState(" + std::to_string(pdp) + " " + std::to_string(state) + " " +
                             std::to_string(mask) + " [";
          for (const auto& i : infos)
            line += "(" + std::to_string(i.fDataMode) + "," + std::to_string(i.fConnectionMask) + ")";
          add(line + "] " + std::to_string(flags) + ")");
        }));
    fConnections.push_back(event::pdpContextActivateError.connect(
        [this](int pdp, ZIVError error, int mask, IPFamily family) {
          add("pdpContextActivateError(" + std::to_string(pdp) + " " + std::to_string(error) + " " +
              std::to_string(mask) + " " + std::to_string(family) + ")");
        }));
    fConnections.push_back(event::recalculateConnectionAvailability.connect(
        [this](bool force, const std::string& reason) {
          add(std::string("recalculateConnectionAvailability(") + asString(force) + ", " + reason + ")");
        }));
  }
  ~EventSpy() {
    for (auto& c : fConnections) c.disconnect();
  }
  EventSpy(const EventSpy&) = delete;
  EventSpy& operator=(const EventSpy&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(fLock);
    return fLines;
  }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fLines.clear();
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> held(fLock);
    fLines.push_back(std::move(line));
  }
  std::mutex fLock;
  std::vector<std::string> fLines;
  std::vector<event::Connection> fConnections;
};

}  // namespace wdtest::data
