#pragma once
// The location manager used for emergency and Wi-Fi calls; one per process.

#include <memory>

class HvLocationManager {
 public:
  // Creates the manager on first use (main calls it once at start-up).
  static std::shared_ptr<HvLocationManager> sharedManager();
};
