#pragma once
// The process-wide Wi-Fi (iWLAN) policy controller that the data service hands out. No subclass
// exists in the daemon: the base class is the policy and every query allows. A test installs a
// policy of its own to see a refusal or the refresh hook.

#include <cstdint>
#include <memory>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class iWLANPolicyInterface {
 public:
  virtual ~iWLANPolicyInterface() = default;
  // The installed controller, else the plain policy, made on the first call and kept for the
  // process.
  static std::shared_ptr<iWLANPolicyInterface> getInstance();
  static void install(std::shared_ptr<iWLANPolicyInterface> policy);  // null restores the plain policy

  // After the data service refreshed its data settings.
  virtual void settingsRefreshed() {}
  // Whether the Tech data context may activate iWLAN for the connection-type mask.
  virtual bool isTechActivationAllowed(uint32_t /*typeMask*/) { return true; }
  // Whether a connection of the type may go over the Tech (Wi-Fi tunnel) context; no sends it
  // to the cellular context.
  virtual bool isTechConnectionAllowed(DataConnectionType) { return true; }
  virtual bool isCellAllowed(DataConnectionType) { return true; }
  virtual bool isHandoverAllowed(DataConnectionType, DataContextType) { return true; }
  virtual void dump() {}
};
