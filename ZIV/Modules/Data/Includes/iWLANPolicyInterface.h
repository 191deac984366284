#pragma once
// The process-wide Wi-Fi (iWLAN) policy controller that the data service hands out. Its
// operations have defaults that allow everything; the stand-in instance records the
// settings-refresh hook ("iWLANPolicyInterface::settingsRefreshed").

#include <cstdint>
#include <memory>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class iWLANPolicyInterface {
 public:
  virtual ~iWLANPolicyInterface() = default;
  // The installed controller, or the stand-in.
  static std::shared_ptr<iWLANPolicyInterface> getInstance();
  static void install(std::shared_ptr<iWLANPolicyInterface> policy);  // null restores the stand-in

  // After the data service refreshed its data settings.
  virtual void settingsRefreshed() {}
  // Whether a connection of the type may activate over the Wi-Fi tunnel.
  virtual bool isTechAllowed(DataConnectionType) { return true; }
  virtual bool isCellAllowed(DataConnectionType) { return true; }
  virtual bool isHandoverAllowed(DataConnectionType, DataContextType) { return true; }
  virtual void dump() {}
};
