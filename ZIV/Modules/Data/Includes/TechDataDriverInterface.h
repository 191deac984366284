#pragma once
// The Wi-Fi data driver as its contexts and the data service controller reach it: the data
// driver operations, the ones only a baseband driver gives meaning to (answered neutrally), and
// the questions the tunnel's contexts ask of the driver.
//
// A module controller named "DATA:TechDriver" whose queue is serialised with the controller's;
// every operation runs there.

#include <cstdint>
#include <string>

#include "ZIV/Modules/Common/Source/Common/ModuleController.h"
#include "ZIV/Modules/Data/Includes/DataDriver.h"

class DataContextInterface;

class TechDataDriverInterface : public DataDriverInterface, public SimpleController {
 public:
  using SimpleController::SimpleController;
  ~TechDataDriverInterface() override = default;

  // Only a baseband driver serves these.
  virtual bool isReady() = 0;
  virtual DataContextInterface* getDataContext(int32_t index) = 0;
  virtual int32_t getDataContextCount() = 0;
  virtual uint32_t getDormancyMask() = 0;
  virtual int32_t handleOtaApnUpdate(int32_t value) = 0;
  virtual int32_t handleTetheringSettingsChange(int32_t value) = 0;
  virtual void basebandRequest() = 0;
  virtual int32_t basebandIndex() = 0;

  // What the contexts call.
  virtual void contextActivated() = 0;
  virtual void contextDeactivated() = 0;
  virtual uint64_t getWiServiceMask() = 0;
  // True when the context may go on with its activation.
  virtual bool reportActivatingCheckFirst(int32_t pdpId, DataContextType transport) = 0;
  virtual void clearActivating(int32_t pdpId) = 0;
  virtual bool isSimReady() = 0;
  virtual bool hasImpiUser() = 0;
  virtual std::string getImpiUser() = 0;
  virtual bool isWoWSupported() = 0;
  // The context finished entering low power.
  virtual void lowPowerDone(int32_t contextId) = 0;
  // The ePDG's resolved address, empty when none; `waiting` when a resolution is under way.
  virtual std::string getResolvedAddress(const std::string& domainName, int32_t contextId, DataContextType transport,
                                         bool& waiting) = 0;
  virtual uint32_t getSupportedProtocolMask() = 0;
  virtual bool isIWLanOverCellularAllowed() = 0;
  // The cellular Internet connection's state (-3 without the connection).
  virtual int32_t getInternetConnectionState(DataProtocolFamily family) = 0;
  // False while the cellular Internet context is already active; else asks for it and is true.
  virtual bool activateInternetContextForIWLan() = 0;
  virtual std::string getInternetInterfaceName() = 0;
  virtual void reservedHook1() = 0;
  virtual void reservedHook2() = 0;
  virtual void reservedHook3() = 0;
};
