#pragma once
// The packet-data service interface that the rest of the daemon calls through the radio module
// (getDataServiceInterface). The packet-data controller implements it; until that controller
// exists the radio module answers none, and every caller handles that.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/GroupHold.h"

// Why every PDP context is deactivated.
enum class DataContextDeactivateReason : uint32_t {
  kDataContextDeactivateCarrierBundleChange = 7,
  kDataContextDeactivateResetAPNOnUI = 8,
  kDataContextDeactivateModifyAPNOnUI = 9,
  kDataContextDeactivateRemovedCellularProfile = 10,
};
// The enumerator's name; "???" for another value.
inline const char* asString(DataContextDeactivateReason reason) {
  switch (reason) {
    case DataContextDeactivateReason::kDataContextDeactivateCarrierBundleChange:
      return "kDataContextDeactivateCarrierBundleChange";
    case DataContextDeactivateReason::kDataContextDeactivateResetAPNOnUI: return "kDataContextDeactivateResetAPNOnUI";
    case DataContextDeactivateReason::kDataContextDeactivateModifyAPNOnUI: return "kDataContextDeactivateModifyAPNOnUI";
    case DataContextDeactivateReason::kDataContextDeactivateRemovedCellularProfile:
      return "kDataContextDeactivateRemovedCellularProfile";
  }
  return "???";
}

// Who votes on the availability of the PDP managers' interfaces.
enum class InterfaceAvailabilitySource : uint32_t {
  kValidCarrierBundle = 8,
};

class DataServiceInterface {
 public:
  virtual ~DataServiceInterface() = default;

  // What the radio module's start and its Wi-Fi and low-power handling call.
  // The module-controller start: registers the controller for its events on its own queue.
  virtual void start() {}
  // Wi-Fi came up: the controller activates what it can; `group` counts that work.
  virtual void activateController(dispatch::GroupRef group) { (void)group; }
  // Prepares the packet data for low power; the completion receives whether it is ready.
  virtual void enterLowPower(std::function<void(bool)> completion) {
    if (completion) completion(true);
  }

  // Deactivates every connection that no client assertion holds.
  virtual void deactivateNonAsserted() = 0;
  // Waits at most `seconds` for that deactivation to finish.
  virtual void waitForDeactivateNonAsserted(uint32_t seconds) = 0;
  // Wakes every data timer after a system wake.
  virtual void wakeUpTimers() = 0;
  virtual void reInitThrottleTimer(int32_t a, int32_t b, int32_t c) = 0;
  virtual void reactivateAsserted(const std::string& reason, bool force) = 0;
  // Copies at most 16 status words of a context; the number copied.
  virtual uint32_t getDataStatusById(int32_t contextIndex, uint32_t (&status)[16]) = 0;
  // Queues the activation (or deactivation) of the connection of that type; returns at once.
  virtual void setConnectionActive(uint32_t connectionTypeMask, bool active, bool second,
                                   const std::string& reason) = 0;
  // Whether the connection of the type the mask names is active; false for a mask of no type.
  virtual bool getActiveByMask(uint32_t connectionTypeMask) = 0;
  // The PDP context index serving the connection type.
  virtual int32_t getIdByMask(uint32_t connectionTypeMask) = 0;
  // Whether a context of the data context type `contextIndex` (0 baseband, 1 Wi-Fi) is
  // configured for a connection type of the mask. None without a packet-data service.
  virtual bool getContextConfiguredByMask(uint32_t connectionTypeMask, int32_t contextIndex) {
    (void)connectionTypeMask;
    (void)contextIndex;
    return false;
  }
  virtual void resetThrottlingByConnection(int32_t connectionType) = 0;
  // Resets the data side's network settings (user-interface APNs), holding `hold` until done.
  virtual void resetNetworkSettings(dispatch::GroupHold hold) { (void)hold; }

  // Client assertions. Each is queued on the data service's queue and returns at once.
  // Hands `asserted` to the connection of the type the mask names (a mask of no type is logged
  // and ignored).
  virtual void assertionUpdate(uint32_t connectionTypeMask, bool asserted) = 0;
  virtual void setTetheringAssertion(bool held) = 0;
  virtual void setHighPriorityCellularDataAssertion(bool held) = 0;
  // The client names holding the context's assertion, as they stand after the latest change.
  virtual void setAssertionHolders(int32_t contextIndex, const std::vector<std::string>& holders) = 0;

  // Carrier bundle and device-management changes. Each returns at once.
  virtual void deactivateAllContexts(DataContextDeactivateReason reason) = 0;
  // Sets the source's availability vote on every PDP manager.
  virtual void setInterfaceAvailabilityForAll(bool available, InterfaceAvailabilitySource source) = 0;

  // Call control: a call relayed from the paired device must not be handed over meanwhile.
  virtual void setBlockInCallHandover(bool blocked) = 0;
};
