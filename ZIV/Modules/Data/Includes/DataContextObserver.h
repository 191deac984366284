#pragma once
// What a data context calls on the settings that use it (DataSettings): its answers to a grab
// and what happens to the context afterwards.

#include <cstdint>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Source/Common/ZIVError.h"

class DataContextInterface;

class DataContextObserver {
 public:
  // The context accepted these settings; the settings' state afterwards.
  virtual DataSettingsState handleDataContextGrabbed(DataContextInterface& context) = 0;
  // The context refused or dropped these settings.
  virtual void handleDataContextGrabRejected(DataContextInterface& context) = 0;
  virtual void handleDataContextActivated() = 0;
  virtual bool handleDataContextActivateFailed(ZIVError error, uint64_t techError) = 0;
  virtual void handleDataContextDeactivated() = 0;
  virtual void handleDataContextNetworkDisconnect(uint32_t cause, uint8_t flag, uint16_t code) = 0;
  virtual void handleDataContextAborted() = 0;
  virtual void handleDataContextNoEffect() = 0;
  virtual void handleDataContextMOBIKEDone(uint32_t result) = 0;
  // The failure passes: true when some observer was affected; `post` asks for the failure to be
  // posted for the affected connections.
  virtual bool handleDataContextInternationalDataRoaming(bool allowed, int32_t& error, bool post) = 0;
  virtual bool isDeactivationBlocked() = 0;
  virtual bool handleDataContextInThrottling(ZIVError error, bool post) = 0;
  virtual bool handleDataContextDataOff(ZIVError error, bool post) = 0;
  virtual bool handleDataContextBearerUnavailability(ZIVError error, bool post) = 0;

 protected:
  ~DataContextObserver() = default;
};
