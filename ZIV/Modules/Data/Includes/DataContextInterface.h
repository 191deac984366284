#pragma once
// A data context as its settings see it: one way of carrying one PDP context index (in this
// system the Wi-Fi tunnel). Several settings may want it; the context keeps one active and one
// pending settings object and arbitrates between them by priority (DataContext).

#include <cstdint>
#include <memory>
#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace vemo {
class dict;
}  // namespace vemo

class DataSettingsInterface;
using DataSettingsInterfaceRef = std::shared_ptr<DataSettingsInterface>;

class DataContextInterface {
 public:
  // Arbitration: answers the settings with handleDataContextGrabbed or ...GrabRejected.
  virtual void grabDataContext(const DataSettingsInterfaceRef& settings) = 0;
  virtual void cancelGrabDataContext(const DataSettingsInterfaceRef& settings) = 0;
  virtual void dataContextAssertionUpdate(const DataSettingsInterfaceRef& settings, bool asserted) = 0;
  virtual bool isActiveFor(const DataSettingsInterfaceRef& settings) = 0;
  virtual bool isUsedBy(const DataSettingsInterfaceRef& settings) = 0;
  virtual bool isIdle() = 0;
  virtual void releaseDataContext(const DataSettingsInterfaceRef& settings) = 0;
  virtual DataSettingsInterfaceRef getActiveDataSettings() = 0;
  virtual void setProtocolAvailable(const std::string& reason) = 0;
  virtual void reservedOperation(int32_t value) = 0;
  virtual int32_t getContextId() = 0;
  // 0 when the settings may activate.
  virtual ZIVError canActivate(const DataSettingsInterfaceRef& settings, int32_t a, int32_t b, int32_t c,
                               int32_t d) = 0;
  virtual bool reservedContextQuery() = 0;
  // The families a switch-over to another context must bring up.
  virtual DataProtocolFamily getSwitchOverFamily() = 0;
  virtual std::string getLoggerName() = 0;
  virtual std::string getName() = 0;
  virtual void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                                   bool handover) = 0;
  // True when the deactivation started.
  virtual bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                                     const std::string& requester) = 0;
  virtual int32_t requestQos(uint32_t family, uint32_t flowType, const vemo::dict& request, int32_t flowIndex) = 0;
  virtual void setPacketNotificationFilter(uint32_t enable, const vemo::dict& filter) = 0;
  virtual void dropIPPackets(const vemo::array& packets) = 0;
  virtual int32_t setQuality(uint32_t isQualityGood, uint32_t value) = 0;
  // The technology error of the last activation failure.
  virtual uint64_t getTechError() = 0;
  virtual void updateCurrentImsPref(uint64_t imsPref, bool value) = 0;
  virtual void dump() = 0;
  virtual void ipv6ServiceUp(DataProtocolFamily family) = 0;
  virtual uint32_t getContextPriority() = 0;
  virtual bool shouldHandoverBePended() = 0;
  virtual bool isPolicyAllowed() = 0;
  virtual bool reservedQuery() = 0;
  virtual std::string getInterfaceName() = 0;
  virtual void suspendDataContext() = 0;
  virtual void resumeDataContext() = 0;
  virtual void processDataTransferFailure() = 0;
  // Starts moving the context's tunnel to `target`; false when it cannot start.
  virtual bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) = 0;
  // True when the question could be answered; `possible` then says whether to move.
  virtual bool isMOBIKEPossibleTo(DataContextType target, bool& possible) = 0;
  virtual DataContextType getContextType() = 0;

 protected:
  ~DataContextInterface() = default;
};
