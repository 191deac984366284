#pragma once
// The phone-services control: the phone-services object the radio module's start creates. So
// far it answers and records as the stand-in does, and takes part in stage 0 of the daemon's
// shutdown, where it does nothing yet.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay/PhoneServicesStandIn.h"

class ShutdownStageGroups;

class PhoneServicesControl final : public PhoneServicesStandIn {
 public:
  // The process-wide control, made on the first call: bound as the phone services and
  // registered with the service manager. Later calls return the same one.
  static std::shared_ptr<PhoneServicesControl> create();

  // The service adapter's side.
  std::string getName() const { return "PhoneServicesControl"; }
  std::vector<uint8_t> getShutdownStages() const { return {0}; }
  void shutdown(uint8_t, ShutdownStageGroups&) {}

 private:
  PhoneServicesControl() = default;
};
