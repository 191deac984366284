#pragma once
// The IMS registration policy's two ways to the IMS core: a connectivity helper per way (the
// cellular IMS PDN, or Wi-Fi and SIP/TLS over cellular), driven by the manager through
// IMSConnectivityHelperInterface, answering through IMSConnHelperManagerInterface, which the
// manager implements. The manager owns the helpers, outlives them and calls only the current
// one; helpers run on the manager's queue and have none of their own.

#include <cstdint>
#include <string>

#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

class IMSConnHelperManagerInterface {
 public:
  virtual ~IMSConnHelperManagerInterface() = default;
  virtual void handleConnectivityUp() = 0;
  virtual void handleConnectivityDown() = 0;
  // Something that gates registration improved.
  virtual void OnRegMaskUp() = 0;
  virtual void OnRegMaskDown() = 0;
  virtual void handleImsPdpActive(bool overIWLan) = 0;
  virtual void handleImsPdpInactive() = 0;
  // An active IMS PDN reported active again: a handover between radio technologies.
  virtual void handleHandover(bool overIWLan, DataMode mode) = 0;
  virtual bool isQualifiedToBringupPDN() = 0;
  virtual void requestImsBringDown() = 0;
  virtual void checkAndSwitchToCSCallMode() = 0;
  virtual void notifyServicesOfRegistrationState() = 0;
  virtual void updateBasebandStatus() = 0;
  virtual void resetBasebandStatus() = 0;
  virtual void setImsPref(uint64_t serviceMask) = 0;
  // Bit 0 IPv4, bit 1 IPv6.
  virtual int getAllowedPdpTypeMask() = 0;
  virtual void applyLoggingSettings() = 0;
  virtual bool getDefaultLoggingState() = 0;
};

class IMSConnectivityHelperInterface {
 public:
  // `manager` is not owned.
  IMSConnectivityHelperInterface(std::string name, IMSConnHelperManagerInterface* manager)
      : fName(std::move(name)), fManager(manager) {}

  // The helper becomes, or stops being, the current one.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void activatePDN() = 0;
  virtual void deactivatePDN() = 0;
  // True when IMS connectivity changed.
  virtual bool clearBackoffTimer() = 0;
  // Empty when the helper has none.
  virtual std::string getNetworkInterfaceName() = 0;
  virtual void resetServiceMasks() = 0;
  // The SIM changed; true makes the manager evaluate its masks again.
  virtual bool resetUnsubscribe() = 0;
  virtual DataContextType getTransportType() = 0;
  virtual ~IMSConnectivityHelperInterface() = default;

  const std::string& getName() const { return fName; }

 protected:
  const std::string fName;
  IMSConnHelperManagerInterface* const fManager;
};

namespace imshelper {
// The manager's logging settings are applied once per process and helper kind.
enum class LoggingLatch { kCellular, kWifi };
// True only the first time in the process for the kind. Any thread.
bool takeLoggingLatch(LoggingLatch kind);
namespace testing {
void resetLoggingLatches();
}  // namespace testing
}  // namespace imshelper
