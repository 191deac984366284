#pragma once
// The daemon's client assertion types that start-up registers with the request server. These
// are their names only: what holding one does comes with the packet-data and registration
// assertions.

#include <cstdint>
#include <memory>
#include <string>

#include "Source/Assertions/WdVemoAssertionBase.h"

// An assertion that only keeps its holders.
class NamedVemoAssertion : public WdVemoAssertion<NamedVemoAssertion> {
 public:
  static std::shared_ptr<NamedVemoAssertion> create(const std::string& name);

 private:
  friend class WdVemoAssertion<NamedVemoAssertion>;
  explicit NamedVemoAssertion(const std::string& name);
};

// "pdp <index>": a client keeps a PDP context up.
struct PDPAssertion {
  static std::shared_ptr<WdVemoAssertionBase> create(uint32_t contextIndex);
};
struct DataActivationPopupAssertion {  // "popup-suppression"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct SuspendDormancyAssertion {  // "suspend dormancy"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct TetheringAssertion {  // "tethering"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct OTAActivationAssertion {  // "ota activation"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct RegNotificationAssertion {  // "reg"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct HighSpeedCellularDataAssertion {  // "high speed cellular data"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct HighPriorityCellularDataAssertion {  // "high priority cellular data"
  static std::shared_ptr<WdVemoAssertionBase> create();
};
struct VVMAssertion {  // "VVMAssertion", one per process
  static std::shared_ptr<WdVemoAssertionBase> getInstance();
};
