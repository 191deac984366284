#pragma once
// A spy on the events a collocation fires, each as one line in firing order.
//
//   wdtest::data::EventSpy events;
//   c.getQueue()->sync([&] { c.postPdpContextStateChangeNotification("why", false, false); });
//   events.lines()   // {"client(213 0 2 1 7 1 1 7 1 0 54)", "pdpContextStateChange(0 2 1 0 1)", ...}

#include <mutex>
#include <string>
#include <vector>

#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Tests/ZIV/Modules/Data/Source/CollocationDoubles.h"

namespace wdtest::data {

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
