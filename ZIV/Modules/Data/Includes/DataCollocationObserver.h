#pragma once
// What a data collocation calls on the data contexts of its PDP context index (DataContext is
// one). The two flags say on which families the context is online through the collocation;
// only the collocation writes them.

#include <cstdint>
#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/Common/IPAddress.h"
#include "ZIV/Source/Common/ZIVError.h"

// What the PDP-context metrics read of a context, fields in this order.
struct DataContextMetricInfo {
  std::string fText1;
  std::string fText2;
  std::string fText3;
  std::string fText4;
  std::string fText5;
  std::string fText6;
  int32_t fStatusCode = 0;  // the Wi-Fi tunnel's status, printable with asString(iWLanStatus)
  int32_t fNumber = 0;
  int64_t fActivationStartMs = 0;  // milliseconds since the epoch
};

class DataCollocationObserver {
 public:
  virtual std::string getLoggerName() = 0;
  virtual std::string getName() = 0;
  virtual uint32_t getContextPriority() = 0;
  virtual uint32_t getConnectionMask() = 0;
  virtual bool isAsserted() = 0;
  virtual uint32_t getActiveIPFamilies() = 0;
  virtual uint32_t getActivationFailureCause() = 0;
  virtual void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                                   bool handover) = 0;
  virtual bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                                     const std::string& requester) = 0;
  virtual bool isTransitionalState() = 0;
  virtual void resetActivationErrors() = 0;
  virtual bool isTearDownOnAssertionGone() = 0;
  virtual uint32_t getProtocolMask() = 0;
  virtual DataContextState getContextState(DataProtocolFamily family) = 0;
  virtual IPAddress getIPAddress(DataProtocolFamily family) = 0;
  virtual IPAddress getDNS1Address(DataProtocolFamily family) = 0;
  virtual IPAddress getDNS2Address(DataProtocolFamily family) = 0;
  virtual DataContextType getContextType() = 0;
  virtual std::string getApnName() = 0;
  virtual uint64_t getDataContextStateInfo() = 0;
  virtual uint64_t getDataContextStateFlags() = 0;
  // Another context of the index took the interface over.
  virtual bool handOverToOther(DataProtocolFamily family, bool withConflict) = 0;
  virtual bool handOverToOtherFailed(DataProtocolFamily family) = 0;
  virtual bool isPolicyAllowed() = 0;
  virtual DataContextType getPreferredContextType(DataContextType candidate) = 0;
  virtual bool isHandoverAllowed() = 0;
  virtual DataContextMetricInfo getContextMetricInfo(DataProtocolFamily family) = 0;
  virtual void handlePeerOnline() = 0;
  // 0 when the context may be activated.
  virtual ZIVError checkCanActivate() = 0;
  virtual bool hasPendingWork() = 0;

  bool fIsActivatedV4 = false;
  bool fIsActivatedV6 = false;

 protected:
  ~DataCollocationObserver() = default;
};
