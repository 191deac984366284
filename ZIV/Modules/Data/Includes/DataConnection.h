#pragma once
// The data connection: the rules every connection shares. It never talks to the network: it
// picks one of at most two settings (cellular kDataContextBB, Wi-Fi tunnel kDataContextTech),
// asks them to activate or deactivate, follows their reports (DataSettingsObserver) and keeps
// the network agent that publishes it. The factory makes a plain DataConnection for eight types
// and a subclass for the other fourteen; subclasses change the rules through the "Trigger"
// hooks, whose base answers are neutral.
//
// No queue of its own and no lock: everything runs on the observer's (the data service
// controller's) queue, and the operations that change members assert it first. Members are
// protected so that subclasses and tests reach them.
//
// Log lines go to "DATA:Connection:<name>:<operation>" at level 40; the dump to "DATA:".

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Logger.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAgentInterface.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInterface.h"
#include "ZIV/Modules/Data/Includes/DataSettings.h"
#include "ZIV/Modules/Data/Includes/DataTimer.h"

class DataServiceInterface;
class RegistrationInterface;

class DataConnection : public DataConnectionInterface, public DataSettingsObserver, public DataTimerObserver {
 public:
  // `name` is the connection's own ("MMS" gives "Connection:MMS"); the agent is made here, once.
  DataConnection(DataConnectionObserver& observer, const std::string& name, DataConnectionType type);

  std::string getLoggerName() override;
  std::string getName() override;
  int32_t canActivate(bool withState) override;
  void activateConnection(DataProtocolFamily family, const std::string& reason, const std::string& requester) override;
  void deactivateConnection(DataProtocolFamily family, const std::string& reason,
                            const std::string& requester) override;
  void handleShutdown() override;
  bool setDataSettings(DataContextType type, const std::shared_ptr<DataSettings>& settings, bool& changed) override;
  void dataServiceConfigStateDidChange(bool techDriver) override;
  void availabilityRecalculated() override;
  void getContextInfo(int32_t& contextId, bool& active, bool withState, DataContextType& activeOver) override;
  bool isContextActive() override;
  bool isContextInUse() override;
  int32_t getContextId() override;
  bool hasDataSettings(DataContextType type) override;
  bool reactivationRequired(int32_t& contextId, int32_t& priority, bool ignorePreviousFailure) override;
  bool prepareToReactivate() override;
  void updateAssertionState(bool flag) override;
  void handleDataAttachChanged(bool attached) override;
  void updateInactivityTimeout(double seconds) override;
  void reactivateConnection() override;
  void setConnectionAsserted(bool asserted) override;
  void addAssertion(const std::weak_ptr<DataConnectionAssertion>& assertion) override;
  void removeAssertion() override;
  int32_t requestQos(DataProtocolFamily family, DataQosFlowType type, const vemo::dict& request,
                     int32_t flowIndex) override;
  bool getContextIdTrigger(int32_t& contextId) override;
  bool getInterfaceNameTrigger(std::string& name) override;
  void setPacketNotificationFilter(bool enable, const vemo::dict& filter) override;
  void dropIPPackets(const vemo::array& packets) override;
  void setQuality(bool isQualityGood, int32_t value) override;
  int32_t setForceContextType(bool set, DataContextType type, bool switchNow) override;
  bool enableBBContext(bool enable) override;
  bool enableiWLanContext(bool enable) override;
  void setDeactivateDelay(bool delay) override;
  void iRatChanged(int32_t applicationType, DataContextType recommended, int32_t reasonCode) override;
  bool allowsGeneralTraffic() override;
  void fallbackActivate(DataContextType type) override;
  void dump() override;
  void handleCallInactive() override;
  void updateAgentState(bool active, bool available) override;
  std::string getInterfaceName(bool anySettings) override;
  bool needToWaitForBringUpComplete() override;
  void processDataTransferFailure() override;
  bool resetUnsubscribe() override;
  DataConnectionType getConnectionType() override;
  DataContextType getTransportType() override;
  dispatch::QueueRef getObserverQueue() override;
  void shutdownTrigger() override;
  void handleDataSettingsActivated(const DataSettingsRef& settings) override;
  void handleDataSettingsActivating(const DataSettingsRef& settings) override;
  bool handleDataSettingsActivateFailed(const DataSettingsRef& settings, ZIVError error, uint64_t imsPrefMask) override;
  void handleDataSettingsDeactivated(const DataSettingsRef& settings) override;
  void handleDataSettingsNetworkDisconnect(const DataSettingsRef& settings, uint32_t cause, uint8_t flag,
                                           uint16_t code) override;
  void handleDataSettingsAborted(const DataSettingsRef& settings) override;
  void handleDataSettingsNoEffect(const DataSettingsRef& settings) override;
  uint32_t handleDataSettingsBeforeActive(const DataSettingsRef& settings, bool allowed, bool& posted,
                                          bool internal) override;
  bool handleDataSettingsInternationalDataRoaming(const DataSettingsRef& settings, bool allowed, int32_t& error,
                                                  uint32_t& mask, bool activating) override;
  bool isDeactivationAllowed(const DataSettingsRef& settings) override;
  bool handleDataSettingsInThrottling(const DataSettingsRef& settings, uint32_t& mask, bool activating) override;
  bool handleDataSettingsDataOff(const DataSettingsRef& settings, uint32_t& mask, bool activating) override;
  bool handleDataSettingsBearerUnavailability(const DataSettingsRef& settings, uint32_t& mask,
                                              bool activating) override;
  void handleDataSettingsMOBIKEDone(const DataSettingsRef& settings, bool succeeded) override;
  void handleDataSettingsDidGetPcoInfo(const DataSettingsRef& settings, uint32_t identifier, uint16_t value) override;
  uint32_t getConnectionMask(const DataSettingsRef& settings) override;
  bool hasDataAssertions(const DataSettingsRef& settings) override;
  bool isInternalUse(const DataSettingsRef& settings) override;
  bool isOriginator(const DataSettingsRef& settings) override;
  bool needsInternetIfSamePdp(const DataSettingsRef& settings) override;
  bool dataPlanQueryTrigger(uint32_t mask, DataProtocolFamily family) override;
  DataContextType handoverPossible(DataContextType target) override;
  void updateCurrentImsPref(const DataSettingsRef& settings, bool value) override;
  DataContextType getForceContextType() override;
  bool needToSwitchAPN(const DataSettingsRef& settings, uint32_t appType, DataContextType preferred) override;
  bool isCurrentSettings(const DataSettingsRef& settings) override;
  bool activateConnectionBeforeTrigger(bool internal, bool& posted) override;
  bool hasDataAssertionsTrigger(bool& asserted) override;
  bool allowedWithCellularDataOff(bool first, bool second) override;
  bool connectionMaskTrigger(uint32_t& mask) override;
  bool activateFailedTrigger(ZIVError error, uint64_t imsPrefMask) override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool otherSettingsActivatedTrigger(const DataSettingsRef& settings) override;
  bool handoverFailedTrigger(const DataSettingsRef& settings) override;
  bool mobikeDoneTrigger(const DataSettingsRef& settings, bool succeeded) override;
  bool deactivatedTrigger() override;
  void deactivatedOnNetworkDisconnectTrigger(uint32_t cause, uint8_t flag, uint16_t code) override;
  bool activatingTrigger(const DataSettingsRef& settings) override;
  bool getContextIdOverrideTrigger(int32_t& contextId) override;
  bool skipContextStateTrigger(bool withState) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool inThrottlingTrigger(bool activating) override;
  bool dataOffTrigger() override;
  bool bearerUnavailabilityTrigger() override;
  bool isInternalUseTrigger() override;
  bool connectionAssertionUpdateTrigger(bool& flag) override;
  bool canActivateTrigger(int32_t& code) override;
  bool refuseActivationTrigger(int32_t& code) override;
  bool willActivateTrigger(DataProtocolFamily family) override;
  DataContextType contextSelectionTrigger(DataContextType chosen) override;
  bool activateWithNoSettingsTrigger() override;
  bool allAssertionsRemovedTrigger(bool& flag) override;
  bool reactivateWithoutSettingsTrigger() override;
  bool shouldActivateOnObtainingDataSettingsTrigger() override;
  void pcoTrigger(uint32_t identifier, uint16_t value) override;
  void dataServiceConfigStateDidChangeTrigger(bool techDriver) override;
  void availabilityRecalculatedTrigger() override;
  bool canActivateWhileNonProvisionedTrigger(bool provisioned) override;
  void handOverNotPossibleTrigger(DataProtocolFamily family, const std::string& reason) override;
  bool requiresImsPref() override;
  bool allowsReactivation() override;
  bool skipsIPv6DataModeCheck() override;
  bool getDeactivateDelay(int32_t& milliseconds) override;
  bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) override;
  bool isImsService() override;
  DataSettingsRef getDataSettings(DataContextType type) override;
  DataSettingsRef findDataSettings(DataContextType type) override;
  int32_t reviseCanActivateResult(int32_t code, DataContextType type) override;
  DataContextType getPreferredLinkType() override;
  bool isMOBIKEPossibleTo(DataContextType type, bool& possible) override;
  bool shouldActOnTransportTypeChangeTo(DataContextType type) override;
  virtual ~DataConnection();

  // Moves the connection to `target` by a MOBIKE hand-over, a hand-over activation of the target
  // settings, or a pended one retried by the back-off timer; true when one of them was started.
  bool switchOverTo(DataContextType target, const std::string& reason);
  // How long a pended hand-over waits before it is tried again.
  static constexpr uint32_t kHandoverBackOffMsec = 2000;
  static constexpr uint32_t kHandoverBackOffLeewayMsec = 1;

  // DataTimerObserver: the observer's queue.
  dispatch::QueueRef getTimerQueue() override;

  // The settings of fCurrentDataContextType, without the enable check; empty when idle.
  DataSettingsRef getCurrentSettings();
  DataSettingsRef getCurrentSettings() const;
  // The settings are the current ones, or the other settings of this connection while the
  // current ones are active (a hand-over target).
  bool isCurrentOrHandOverSettings(const DataSettingsRef& settings);
  // Logs "settings from <old> to <new>".
  void setCurrentDataContextType(DataContextType type);
  void setActivateFromIdle(bool value);
  // BB, then Tech: the first enabled settings that are not current and whose context is busy
  // become current; else none.
  void clearCurrentDataContextType();
  // The enabled BB settings' mask over all their observers; 0 without them.
  uint32_t getBBConnectionMask();
  // A boolean carrier value of "com.vorlane.carrier"; `absent` when missing, `notBoolean` when
  // it is some other type.
  static bool carrierBool(const char* key, bool absent, bool notBoolean = false);
  // fName as C text, valid while the connection lives.
  const char* nameCString() const { return fName.c_str(); }

 protected:
  hvu::StaticLogger logger(const char* operation) const;
  // The settings the packet operations go to: current, else enabled BB, else enabled Tech.
  DataSettingsRef packetSettings();
  // The settings' getName, or "nothing".
  static std::string settingsName(const DataSettingsRef& settings);
  void assertOnQueue();
  // Stops the process on empty settings: every report names the settings it comes from.
  void requireSettings(const DataSettingsRef& settings) const;
  int32_t canActivateDataSettingsForContextType(DataContextType type, bool withState);
  // Event 213 with the six words, "pdpContextActivateError", both for context -1.
  void postActivateFailed(DataProtocolFamily family, int32_t error);
  // The agent learns that the start failed.
  void startFailed();
  // The activation this connection asked for will not come: the agent is told, the originator
  // and SIM-swap flags cleared.
  void letActivationGo();
  // Gives up the activation for a hand-over that cannot happen: the current settings go down.
  void giveUpActivation(const std::string& reason);
  // A hand-over to the forced type failed: the current settings go down, both families.
  void deactivateAfterForcedHandoverFailed(const hvu::StaticLogger& log, const DataSettingsRef& current);
  // The discard step of a switch-over: a pended hand-over is dropped. Answers false.
  bool discardPendingHandover();
  // The MOBIKE step of a switch-over. Answers true.
  bool mobikeHandoverTo(DataContextType target, const std::string& reason);
  // enableBBContext and enableiWLanContext: one rule on the flag and settings slot of `type`.
  bool enableContext(DataContextType type, bool enable, bool& flag, const char* operation, const char* label);
  // The end of an activation: family, from-idle, reactivation and originator flags cleared.
  void clearActivation();
  void cleanupFailedConnection();
  // The current settings went away: flags and family cleared, the other busy type or idle.
  void leaveSettings();
  // "ignoring from <settings>, we are on <current>".
  void logIgnored(const hvu::StaticLogger& log, const DataSettingsRef& settings);
  // True (after the log line) when a blocking report is not for these settings.
  bool ignoredReport(const char* operation, const DataSettingsRef& settings);
  // A blocking condition's outcome: true when `letGo`; else an activation from idle is killed.
  bool blockedReport(const DataSettingsRef& settings, bool letGo, ZIVError error, uint32_t& mask, bool activating);
  // The observer when it is the data service, else the radio module's.
  DataServiceInterface* dataService();

  // Hook forms several subclasses share.
  // Originator-only: true (handled) unless this connection originated the activation.
  bool originatorOnly() const { return !fActivateOriginator; }
  // Roaming-permissive: refuses only a non-originator's activation while roaming is not allowed.
  bool roamingPermissive(bool allowed, bool activating) const {
    return allowed || fActivateOriginator || !activating;
  }
  // Throttling-permissive: exempt unless a non-originator's activation is in progress.
  bool throttlingPermissive(bool activating) const { return fActivateOriginator || !activating; }
  // The radio module's registration model; none without a radio module.
  static std::shared_ptr<RegistrationInterface> registrationModel();
  // "created <%p>" / "destroyed <%p>" under "<logger name>:<class>" / "<logger name>:~<class>".
  void logLifetime(const char* className, bool created) const;

  static constexpr const char* kOwnRequester = "Wendmire";

  uint32_t fActivatingIpFamily = kDataProtocolFamilyAny;
  DataConnectionType fDataConnectionType;
  std::string fLoggerName;
  std::string fName;
  bool fReactivationFailed = false;
  bool fReactivating = false;
  std::vector<std::weak_ptr<DataConnectionAssertion>> fCurrentAssertions;
  bool fIsCellEnabled = true;
  bool fIsIWLanEnabled = true;
  std::unique_ptr<DataConnectionAgentInterface> fAgent;
  DataContextType fCurrentDataContextType = kDataContextUnknown;
  std::array<DataSettingsRef, 2> fDataSettings;
  DataConnectionObserver& fObserver;
  bool fActivateOriginator = false;
  bool fActivateFromIdle = false;
  bool fAsserted = false;
  bool fIsActivatingAccrossSimSwap = false;
  DataTimer* fHandoverTimer = nullptr;
  DataContextType fForceContextType = kDataContextUnknown;
  DataContextType fFallbackContextType = kDataContextUnknown;
};
