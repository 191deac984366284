#pragma once
// The shared part of a data context: the arbitration between the settings that want the
// context (one active, one pending, by unsigned priority; an equal priority takes a running
// context over at once, a higher one waits while the context is taken down), the hand-over
// between contexts of one index and the dump. Abstract: the Wi-Fi data path's TechDataContext
// provides the context's own states and work; tests use small subclasses.
//
//   context.grabDataContext(settings);   // the settings hear handleDataContextGrabbed/...Rejected
//   context.dataContextBecameIdle();     // the subclass, at every Idle: the pending settings win
//
// A monitor named "DataContextInterface", child of the data driver's monitor; the base takes no
// lock: its callers run on that chain (the data service controller's queue).

#include <cstdint>
#include <string>

#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Monitor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationObserver.h"
#include "ZIV/Modules/Data/Includes/DataContextInterface.h"

class DataCollocationInterface;

class DataContext : public hvu::concurrency::Monitor,
                    public DataCollocationObserver,
                    public virtual DataContextInterface {
 public:
  // DataContextInterface, with the base behaviour where there is one.
  void grabDataContext(const DataSettingsInterfaceRef& settings) override;
  void cancelGrabDataContext(const DataSettingsInterfaceRef& settings) override;
  void dataContextAssertionUpdate(const DataSettingsInterfaceRef& settings, bool asserted) override;
  bool isActiveFor(const DataSettingsInterfaceRef& settings) override;
  bool isUsedBy(const DataSettingsInterfaceRef& settings) override;
  bool isIdle() override;
  void releaseDataContext(const DataSettingsInterfaceRef& settings) override;
  DataSettingsInterfaceRef getActiveDataSettings() override;
  void setProtocolAvailable(const std::string& reason) override;
  int32_t getContextId() override;
  std::string getLoggerName() override;
  std::string getName() override;
  void updateCurrentImsPref(uint64_t imsPref, bool value) override;
  void dump() override;
  bool isPolicyAllowed() override;
  bool reservedQuery() override;
  std::string getInterfaceName() override;
  void processDataTransferFailure() override;
  bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) override;
  bool isMOBIKEPossibleTo(DataContextType target, bool& possible) override;

  // DataCollocationObserver operations the base answers.
  uint32_t getConnectionMask() override;
  bool isAsserted() override;
  std::string getApnName() override;
  void resetActivationErrors() override;
  bool handOverToOther(DataProtocolFamily family, bool withConflict) override;
  bool handOverToOtherFailed(DataProtocolFamily family) override;
  DataContextType getPreferredContextType(DataContextType candidate) override;
  bool isHandoverAllowed() override;
  bool hasPendingWork() override;
  uint32_t getActivationFailureCause() override;

  // Named by both interfaces; the subclass gives them once.
  DataContextType getContextType() override = 0;
  void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                           bool handover) override = 0;
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override = 0;
  uint32_t getContextPriority() override = 0;

  // 0 when no IMS preference is known.
  virtual uint64_t getImsPref() = 0;
  // kImsPrefUnavailable when the settings need an IMS preference and none is known; else 0.
  ZIVError checkImsPref(const DataSettingsInterfaceRef& settings);

  const DataSettingsInterfaceRef& getPendingDataSettings() const { return fPendingDataSettings; }

  virtual ~DataContext();

 protected:
  // `parent` is the data driver's monitor; the index must have a collocation.
  DataContext(int32_t contextIndex, const hvu::concurrency::Monitor* parent);

  // The subclass calls this whenever the context's state reaches Idle: settings that won the
  // context while it was taken down get it now, as if they had grabbed it.
  void dataContextBecameIdle();

  hvu::StaticLogger logger(const char* operation) const;
  bool idleNow();

  std::string fLoggerName;
  std::string fName;
  DataCollocationInterface* fCollocation;
  DataSettingsInterfaceRef fActiveDataSettings;
  DataSettingsInterfaceRef fPendingDataSettings;
  ZIVError fLastActivateError = kNoError;
  int32_t fActivateErrorCount = 0;
};
