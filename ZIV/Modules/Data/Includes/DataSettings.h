#pragma once
// Data settings: one APN as one data context can bring it up. Connections register as observers
// (DataSettingsObserver), ask the settings to activate or deactivate and hear back; the settings
// grab their data context (DataContextInterface) and fan what it reports out to every
// registered connection. Abstract: a subclass gives getDataContextType and getTypeMask (the
// Wi-Fi data path's TechDataSettings; tests use small subclasses).
//
//   auto settings = std::make_shared<MySettings>(context, "tech", 0);
//   settings->registerObserver(connection);          // "<connection> registered with us"
//   settings->handleDataContextActivated();          // Active; every observer is told
//
// No queue or lock of its own: connections call it on the data service controller's queue, the
// context and the data driver under the driver's monitor, which runs on that queue too.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "Platform/libhvutil/Logger.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Modules/Data/Includes/DataContextObserver.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataSettingsObserver.h"

namespace vemo {
class dict;
}  // namespace vemo
struct TsDictionary;
using TsDictionaryRef = const TsDictionary*;

// What a data context needs of the settings that use it.
class DataSettingsInterface : public DataContextObserver, public std::enable_shared_from_this<DataSettingsInterface> {
 public:
  virtual std::string getLoggerName() = 0;
  virtual std::string getName() = 0;
  virtual uint32_t getPriority() = 0;
  virtual uint32_t getConnectionMask(bool all) = 0;
  virtual bool hasDataAssertions() = 0;
  virtual std::string getAPN() = 0;
  virtual DataContextType handoverPossible(DataContextType candidate) = 0;
  virtual bool isSwitchOverSupported() = 0;
  virtual void updateCurrentImsPref() = 0;
  virtual bool requiresImsPref() = 0;

 protected:
  ~DataSettingsInterface() = default;
};
using DataSettingsInterfaceRef = std::shared_ptr<DataSettingsInterface>;

// "Settings:<index>:<kind>:<apn>"; the constructor and the APN refresh build the name here.
std::string dataSettingsName(int32_t contextIndex, const std::string& kind, const APNInfo* apn);

class DataSettings : public DataSettingsInterface {
 public:
  // DataContextObserver.
  DataSettingsState handleDataContextGrabbed(DataContextInterface& context) override;
  void handleDataContextGrabRejected(DataContextInterface& context) override;
  void handleDataContextActivated() override;
  bool handleDataContextActivateFailed(ZIVError error, uint64_t techError) override;
  void handleDataContextDeactivated() override;
  void handleDataContextNetworkDisconnect(uint32_t cause, uint8_t flag, uint16_t code) override;
  void handleDataContextAborted() override;
  void handleDataContextNoEffect() override;
  void handleDataContextMOBIKEDone(uint32_t result) override;
  bool handleDataContextInternationalDataRoaming(bool allowed, int32_t& error, bool post) override;
  bool isDeactivationBlocked() override;
  bool handleDataContextInThrottling(ZIVError error, bool post) override;
  bool handleDataContextDataOff(ZIVError error, bool post) override;
  bool handleDataContextBearerUnavailability(ZIVError error, bool post) override;

  virtual bool validateIPFamily(DataProtocolFamily& family, bool& ipv4Required, bool& ipv6Required, DataMode dataMode,
                                uint32_t home);
  // The APN's allowed protocol mask when `home` is 1, else its roaming mask; 1 without APN.
  virtual uint32_t getAllowedProtocolMask(uint32_t home);
  void updateCurrentImsPref() override;
  // The highest inter-RAT application type of the observers' connection types; 3 means none.
  virtual uint32_t getIRatAppType();
  virtual DataContextType getContextTypePreference(bool* forced);
  DataContextType handoverPossible(DataContextType candidate) override;
  virtual bool hasConnectionType(DataConnectionType type);
  // Fires "proxyUpdate" with the dictionary, the mask of all connections and the context type.
  virtual void updateProxy(TsDictionaryRef proxies);
  // Fires "ApplicationIDUpdate" with the value and the mask of all connections.
  virtual void updateApplicationID(uint32_t value);
  virtual bool needToWaitForBringUpComplete();
  virtual bool observersHaveDataSettings(DataContextType type);
  std::string getLoggerName() override;
  std::string getName() override;
  virtual void registerObserver(DataSettingsObserver* observer);
  virtual void unregisterObserver(DataSettingsObserver* observer);
  virtual void activateDataSettings(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                                    bool handover);
  virtual bool deactivateDataSettings(DataProtocolFamily family, const std::string& reason,
                                      const std::string& requester);
  virtual void requestDataContext();
  // The data driver made these settings for their context: logged with the context's name.
  virtual void attachToContext();
  // The OR of the observers' masks (asked with empty settings when `all`, else with these);
  // the Internet-less probe keeps only the probe and entitlement bits.
  uint32_t getConnectionMask(bool all) override;
  bool hasDataAssertions() override;
  virtual int32_t getContextId();
  virtual bool isContextActive();
  virtual bool isContextInUse();
  virtual ZIVError canActivate(uint32_t unused, bool flag, int32_t a, int32_t b, int32_t c, int32_t d);
  virtual DataProtocolFamily getSwitchOverFamily();
  virtual bool shouldHandoverBePended();
  virtual void refreshDataSettings(const std::shared_ptr<APNInfo>& apn, DataContextInterface* context);
  virtual ZIVError handleConfigurationSetup();
  virtual void dataSettingsAssertionUpdate(bool asserted);
  virtual bool reservedQuery();
  virtual int32_t requestQos(uint32_t family, uint32_t flowType, const vemo::dict& request, int32_t flowIndex);
  virtual void setPacketNotificationFilter(uint32_t enable, const vemo::dict& filter);
  virtual void dropIPPackets(const vemo::array& packets);
  virtual int32_t setQuality(uint32_t isQualityGood, uint32_t value);
  virtual DataContextType getDataContextType() = 0;
  virtual DataContextType getContextType();
  virtual bool isContextIdle();
  virtual bool isActive();
  virtual uint32_t getContextPriority();
  virtual bool isPolicyAllowed();
  virtual bool getContextReservedFlag();
  bool isSwitchOverSupported() override;
  virtual std::string getInterfaceName();
  virtual bool checkSwitchAPN(uint32_t appType, DataContextType target);
  virtual bool isSpecialAPN();
  virtual void handleDidGetPcoInfo(uint32_t identifier, uint16_t value);
  virtual void processDataTransferFailure();
  virtual bool isMOBIKEPossibleTo(DataContextType target, bool& possible);
  virtual bool mOBIKEHandoverTo(DataContextType target, const std::string& reason);
  std::string getAPN() override;
  virtual std::string getUsername();
  virtual std::string getPassword();
  virtual std::string getAuthType();
  virtual uint32_t getTypeMask() = 0;
  bool requiresImsPref() override;
  virtual bool skipsIPv6DataModeCheck();
  virtual bool getDeactivateDelay(int32_t& milliseconds);
  virtual bool reservedCheck();
  uint32_t getPriority() override;
  virtual void setPriority(uint32_t priority);
  virtual uint64_t getTechError();
  // The IMS preference mask of the context (0 for a context that keeps none).
  virtual uint64_t getImsPrefMask();
  virtual bool deactivateWithReasonAllowed(DataContextDeactivateReason reason);
  virtual bool isImsService();
  virtual uint16_t getPcoContainerId();
  virtual void dump();
  virtual ~DataSettings();
  virtual bool isIPv4Allowed(DataMode dataMode, uint32_t home);
  virtual bool isIPv6Allowed(DataMode dataMode, uint32_t home);
  virtual bool reservedCheckHook();
  virtual void onDeactivated();
  virtual void onAborted();
  virtual void onGrabbed();

  DataSettingsState getDataSettingsState() const { return fState; }

 protected:
  DataSettings(DataContextInterface& context, std::string kind, uint32_t priority);

  // Every state change: logs "<old> to <new>", also when they are equal, then stores.
  void setDataSettingsState(DataSettingsState state);
  // The originators' check before an activation: the mask of connections that may not go on.
  virtual uint32_t handleBeforeActivate(bool allowed, bool& posted, DataProtocolFamily family);
  // Posts one activation failure for the family, error and connection mask.
  virtual void postDataSettingsActivateFailed(DataProtocolFamily family, ZIVError error, uint32_t mask);
  // A shared reference to these settings, for the observers.
  DataSettingsRef self();
  hvu::StaticLogger logger(const char* operation) const;

  DataContextInterface* fDataContext;
  std::set<DataSettingsObserver*> fObservers;
  std::string fKind;
  std::string fLoggerName;
  std::string fName;
  DataSettingsState fState = kDataSettingsStateIdle;
  uint32_t fRequestedIpFamily = kDataProtocolFamilyAny;
  bool fHandover = false;
  std::string fActivationReason;
  uint32_t fPriority;
  int32_t fCBv6SupportedDataModeMask = 0;
  bool fCBv6SupportedDataModeMaskPresent = false;
  std::shared_ptr<APNInfo> fAPN;

 private:
  // Calls `call` (observer, these settings) for each observer of a copy of fObservers.
  template <typename Call>
  void fanOut(Call call);
  // A failure pass: every observer with these settings, a mask from 0 and `post`; the OR of
  // their answers; one post for a non-zero mask when `post`.
  template <typename Call, typename ErrorOf>
  bool failurePass(bool post, Call call, ErrorOf errorOf);
};
