#pragma once
// A SIM identity handed to the daemon by hand on internal builds, for local runs without a
// radio: the preference domain "com.vorlane.wendmire.simulated-sim" of the daemon's user (any
// host) holds match criteria (string values) and "WirelessTechnology" (a number, 0 when absent).
// While the domain holds criteria, the carrier match runs with them on the bundle handler's
// queue: once behind the handler's start block, and again at every post of the notification
// "com.vorlane.wendmire.simulated-sim.changed". `carrierctl sim` writes the domain and posts.
//
//   auto sim = SimulatedSim::createIfInternal(handler);   // null on other builds

#include <cstdint>
#include <memory>

#include "Platform/Tessaline/TsSharedRef.h"

class CarrierBundleHandler;

inline constexpr const char* kSimulatedSimDomain = "com.vorlane.wendmire.simulated-sim";
inline constexpr const char* kSimulatedSimChanged = "com.vorlane.wendmire.simulated-sim.changed";
inline constexpr const char* kSimulatedSimUser = "_wireless";

class SimulatedSim : public std::enable_shared_from_this<SimulatedSim> {
 public:
  // Made with the handler, before its start block runs; null unless this is an internal build.
  static std::shared_ptr<SimulatedSim> createIfInternal(const std::shared_ptr<CarrierBundleHandler>& handler);
  ~SimulatedSim();
  SimulatedSim(const SimulatedSim&) = delete;
  SimulatedSim& operator=(const SimulatedSim&) = delete;

 private:
  explicit SimulatedSim(std::weak_ptr<CarrierBundleHandler> handler) : fHandler(std::move(handler)) {}
  // Reads the domain again; posts the match when it holds criteria.
  void postMatch();

  std::weak_ptr<CarrierBundleHandler> fHandler;
  int32_t fToken = -1;
};
