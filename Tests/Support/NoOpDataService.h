/*
 * Stands in for the whole data service in tests: calls return at once, and nothing passed in is
 * stored. Setters and getters share no state, so a value set through one is not seen through
 * another, and a query gives the same answer whatever came before it. The methods do not call each
 * other either, so overriding one in a derived double changes that one alone. The one method that
 * calls back is the low-power request, which runs its completion.
 */
#pragma once
// A data service that does nothing and answers neutral values (no context, -1, empty), so that a
// test double overrides only the operations it records.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace wdtest {

// Each method is marked `override`, so a signature changed in the interface stops the build here
// instead of leaving a double with a method nobody calls.
class NoOpDataService : public DataServiceInterface {
 public:
  void start() override {}
  // The name is returned by reference, so it needs static storage; a local string would be gone
  // when the caller read it.
  const std::string& getModuleName() const override {
    static const std::string kName = "DataServiceInterface";
    return kName;
  }
  void handleSwitching_sync(WirelessTechnologyList) override {}
  void handleSwitchComplete_sync(WirelessTechnologyList) override {}
  void activateController_sync() override {}
  void deactivateController_sync() override {}
  void registerForGlobalEvents_sync() override {}
  void dump() override {}
  void activateController(dispatch::GroupRef) override {}
  void setConnectionActive(uint32_t, bool, DataProtocolFamily, const std::string&) override {}
  void setContextActiveById(int32_t, bool, DataProtocolFamily, const std::string&) override {}
  void setConnectionForceContextType(DataConnectionType, bool, DataContextType, bool) override {}
  void setConnectionDeactivateDelay(DataConnectionType, bool) override {}
  std::string getNetworkInterfaceByConnection(DataConnectionType) override { return {}; }
  // For a bool `{}` is false, so the caller is told not to wait.
  bool shouldWaitForBringUpComplete(DataConnectionType) override { return {}; }
  void processDataTransferFailure(DataConnectionType) override {}
  void postDataStatusByConnection(DataConnectionType, const std::string&) override {}
  void postDataStatusById(const std::string&, int32_t) override {}
  void reactivateAssertedAndPostDataStatus(const std::string&, bool) override {}
  void reactivateAsserted(const std::string&, bool) override {}
  void deactivateNonAsserted() override {}
  void waitForDeactivateNonAsserted(uint32_t) override {}
  void setContextInactivityTimeout(int32_t, double) override {}
  uint32_t getContextFamilyActive(int32_t) override { return {}; }
  uint32_t getContextFamilyAvailable(int32_t) override { return {}; }
  // The three references are left unwritten: the caller reads back whatever it put there, so it
  // must initialise them first.
  void getActiveAndIdByMask(uint32_t, int32_t&, bool&, DataContextType&) override {}
  bool getActiveByMask(uint32_t) override { return {}; }
  // Written out because `{}` would give 0 here, which is not the "no context" answer.
  int32_t getIdByMask(uint32_t) override { return -1; }
  bool getContextConfiguredByMask(uint32_t, DataContextType) override { return {}; }
  DataContextType getConnectionContextType(DataConnectionType) override { return kDataContextUnknown; }
  ZIVError getLastInternetActivateError() override { return kNoError; }
  bool getActiveById(int32_t) override { return {}; }
  std::vector<uint32_t> getDataDriverStatus() override { return {}; }
  void deactivateAllContexts(DataContextDeactivateReason, bool) override {}
  // Returns 0 and leaves the status words as the caller passed them.
  uint32_t getDataStatusById(int32_t, DataStatusWords&) override { return {}; }
  void reInitThrottleTimer(const std::string&, int32_t, bool) override {}
  void resetThrottlingByConnection(uint32_t) override {}
  void assertionUpdate(uint32_t, bool) override {}
  void handleAPNSettingsChange(DataSettingsUpdateReason) override {}
  void handlePacketContextCellChanged(bool) override {}
  void wakeUpTimers() override {}
  bool setNAISelection(const std::string&) override { return {}; }
  void setHighPriorityCellularDataAssertion(bool) override {}
  void setAsserted(DataConnectionType, bool) override {}
  // Reports success but does not write the int32_t reference, so code that reads an id after
  // kNoError sees its own initial value. A double for such code should override this.
  ZIVError requestQos(uint32_t, const vemo::dict&, int32_t&) override { return kNoError; }
  void releaseQos(int32_t) override {}
  void QosReleased(int32_t) override {}
  void resetUnsubscribe() override {}
  void setPacketNotificationFilter(uint32_t, bool, const vemo::dict&) override {}
  void dropIPPackets(uint32_t, const vemo::array&) override {}
  void setQuality(uint32_t, bool, DataProtocolFamily) override {}
  void resetNetworkSettings(dispatch::GroupHold) override {}
  // An empty pointer: code under test that dereferences it without a check needs a double that
  // returns a real controller.
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return {}; }
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override { return {}; }
  void setContextAssertions(int32_t, const std::vector<std::string>&) override {}
  void changeContextAssertions(int32_t, const std::string&, bool) override {}
  void setTetheringAssertion(bool) override {}
  void setInterfaceAvailabilityForAll(InterfaceAvailabilitySource, bool) override {}
  void setInterfaceAvailabilityForPrimary(InterfaceAvailabilitySource, bool) override {}
  // Ready at once.
  void enterLowPower(std::function<void(bool)> completion) override {
    // Runs on the caller's thread before enterLowPower returns, so a caller must not hold a
    // non-recursive lock that the completion takes. The check matters because calling an empty
    // std::function throws.
    if (completion) completion(true);
  }
  void setBlockInCallHandover(bool) override {}
  void addiRatSubscription(const std::vector<int32_t>&) override {}
  void removeiRatSubscription(const std::vector<int32_t>&) override {}
  // Does not go through getActiveByMask: a double that reports a context as active must override
  // both if both are used.
  bool getActiveByMask_sync(uint32_t) override { return {}; }
  int32_t getIdByConnection_sync(DataConnectionType) override { return -1; }
  bool isContextConfiguredByConnection_sync(DataConnectionType, DataContextType) override { return {}; }
  int32_t handleTetheringSettingsChange_sync(int32_t) override { return {}; }
  std::vector<std::string> copyContextAssertions(int32_t) override { return {}; }
  // The error is dropped: getLastInternetActivateError still answers kNoError afterwards.
  void setLastInternetActivateError(ZIVError) override {}
  // Stays false even after setTetheringAssertion(true).
  bool getTetheringAssertion() override { return {}; }
  std::vector<DataConnectionAvailability> getDataServiceAvailability() override { return {}; }
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return {}; }
  uint32_t getBasebandDriverValue() override { return {}; }
  bool isCallActive() override { return {}; }
  bool recalculateConnectionAvailability(const std::string&) override { return {}; }
  bool isInCallHandoverBlocked() override { return {}; }
  int32_t getHOPreferredMode_sync() override { return {}; }
  uint64_t queryBasebandDriver() override { return {}; }
  // No reference to the assertion is kept, so its lifetime is left to the caller's own pointers.
  void assertConnection(const std::shared_ptr<DataConnectionAssertion>&) override {}
  void releaseConnectionAssertion(DataConnectionType) override {}
  uint32_t getCachedDormancyMask() override { return {}; }
};

}  // namespace wdtest
