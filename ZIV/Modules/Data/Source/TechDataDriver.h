#pragma once
// The Wi-Fi data driver: one tech data context per PDP context index and a settings slot for
// each, the connection types those settings serve handed to the data service controller, and
// the platform's events relayed to the contexts. It resolves the carrier's ePDG name once for all
// contexts, over the interface the tunnel will use (the tracked Wi-Fi one, or the cellular
// Internet one), holds the Internet connection up while a context activates over cellular, and
// gathers the subscriber inputs: SIM readiness, the IMPI's user part, the user's cellular-data
// choice and the carrier's Wi-Fi service mask.
//
//   TechDataDriver::bindMaker(&makeTechDataDriver);   // done by this library when it is linked
//   auto driver = TechDataDriver::create(controller, service, controllerMonitor);
//
// A module controller "DATA:TechDriver" serialised with the controller's monitor; its event
// handlers run on its queue, the controller and the contexts call it from the data queues.

#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/TsNetwork/TsHost.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Events/Signal.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Data/Includes/TechDataContextInterface.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberSimTypes.h"

class DataConnectionAssertion;
class DataSettings;

class TechDataDriverImpl final : public TechDataDriverInterface {
 public:
  static constexpr const char* kName = "DATA:TechDriver";
  // The driver, its subscriptions made and its contexts created.
  static std::shared_ptr<TechDataDriverImpl> create(DataDriverObserver& observer, const hvu::concurrency::Monitor& parent);
  TechDataDriverImpl(DataDriverObserver& observer, const hvu::concurrency::Monitor& parent);
  ~TechDataDriverImpl() override;

  // DataDriverInterface.
  hvu::concurrency::Monitor& getMonitor() override { return *this; }
  void refreshAllDataSettings(DataSettingsUpdateReason reason) override;
  void iRatChanged(int32_t applicationType, DataContextType linkType, int32_t reasonCode) override;
  void iWLanPolicyChanged(uint32_t typeMask, bool flag) override;
  void handleCallActive() override {}
  void handleCallInactive() override {}
  void deactivateAllDataContexts(DataContextDeactivateReason reason) override;
  int32_t countActiveContexts() override;
  void shutDownDriver() override;
  void releaseQos(int32_t flowIndex) override;
  void enterLowPower(std::function<void(bool)> completion) override;
  void addiRatSubscription(const std::vector<int32_t>& applicationTypes) override;
  void removeiRatSubscription(const std::vector<int32_t>& applicationTypes) override;
  int32_t getHOPreferredMode() override;
  void dump() override;

  // TechDataDriverInterface.
  bool isReady() override { return true; }
  DataContextInterface* getDataContext(int32_t index) override;
  int32_t getDataContextCount() override { return static_cast<int32_t>(fDataContexts.size()); }
  uint32_t getDormancyMask() override { return 0; }
  int32_t handleOtaApnUpdate(int32_t) override { return 0; }
  int32_t handleTetheringSettingsChange(int32_t) override { return 0; }
  void basebandRequest() override {}
  int32_t basebandIndex() override { return -1; }
  void contextActivated() override;
  void contextDeactivated() override;
  uint64_t getWiServiceMask() override { return fWiServiceMask; }
  bool reportActivatingCheckFirst(int32_t pdpId, DataContextType transport) override;
  void clearActivating(int32_t pdpId) override;
  bool isSimReady() override { return fSimReady; }
  bool hasImpiUser() override { return !fImpiUser.empty(); }
  std::string getImpiUser() override { return fImpiUser; }
  bool isWoWSupported() override { return fIsWoWSupported; }
  void lowPowerDone(int32_t contextId) override;
  std::string getResolvedAddress(const std::string& domainName, int32_t contextId, DataContextType transport,
                                 bool& waiting) override;
  uint32_t getSupportedProtocolMask() override { return 3; }
  bool isIWLanOverCellularAllowed() override;
  int32_t getInternetConnectionState(DataProtocolFamily family) override;
  bool activateInternetContextForIWLan() override;
  std::string getInternetInterfaceName() override;
  void reservedHook1() override {}
  void reservedHook2() override {}
  void reservedHook3() override {}

  // The SIM records the REST property last gave, copied on the driver's queue.
  rest::sims copySims();

  // Stops the ePDG name resolution in flight, if any; its result is never reported.
  void cancelePDGResolution();
  // The resolution's end, on the driver's queue: the address kept or forgotten, every context
  // told, then each waiting one once more.
  void ePDGResolveCallback(TsStreamError error);
  // The IMPI file (path 26) was read: the user part of the IMPI is taken again.
  void handleImpiFileAvailable_sync(subscriber::SimFilePath path);

 protected:
  void activate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void deactivate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void dumpState() override {}

 private:
  void init();
  void finishCreation_sync(int32_t count);
  template <typename Event, typename Handler>
  void subscribe(Event& event, Handler handler);
  bool knownContext(int32_t contextId, const char* method);
  void completeLowPower();
  void updateIRatPreferences();
  void setupConfiguration();

  void handleWifiAvailable_sync(bool available, const std::vector<std::string>& interfaces);
  void handleTechKeepAlive_sync(int32_t contextId);
  void handleImsFeatureChanged_sync();
  void handleIPv6ServiceUp_sync(int32_t contextId, const ZIVPacketAddress& address);
  void handleExitLowPower_sync();
  void handleWoWChanged_sync(bool supported, const std::string& name);
  void handleInHomeCountryUpdate_sync(bool inHomeCountry);
  void handlePdpContextStateChange_sync(int32_t state, int32_t mask);
  void handleSimsChanged_sync();
  void handleBlacklistedApps_sync();
  // On the run loop's thread: only queues ePDGResolveCallback on the driver's monitor.
  static void ePDGHostClientCallback(TsHostRef host, TsHostInfoType kind, const TsStreamError* error, void* info);

  using ContextBits = std::vector<bool>;

  DataDriverObserver* fObserver;
  std::shared_ptr<DataDriverInterface> fStandIn;  // answers what only a baseband driver serves
  std::vector<std::unique_ptr<TechDataContextInterface>> fDataContexts;
  std::vector<std::shared_ptr<DataSettings>> fDataSettings;
  ContextBits fActivatingContexts;
  ContextBits fDNSWaitingContexts;
  ContextBits fLowPowerPendingContexts;
  std::function<void(bool)> fLowPowerCallback;
  int32_t fActiveContextsCnt = 0;
  uint64_t fWiServiceMask = 3;
  hvu::RestModule fRestModule;
  rest::property_sink_t<rest::sims> fSims;
  bool fSimReady = false;
  std::string fWifiInterfaceName = "en0";
  bool fIsWoWSupported = false;
  std::set<int32_t> fConfiguredAppTypes;
  std::set<int32_t> fRequestedAppTypes;
  bool fInHomeCountry = false;
  std::string fePDGAddress;  // empty: none
  TsHostRef fePDGHost = nullptr;
  ts::RunLoop* fHostRunloop = nullptr;
  std::shared_ptr<DataConnectionAssertion> fIWLanOverCellAssertion;
  std::string fImpiUser;
  int32_t fInternetState = 0;
  rest::property_sink_t<rest::cellular_data_blacklisted_apps> fBlacklistedApps;
  bool fUserAllowsIWLanOverCellular = true;
  std::vector<event::Connection> fConnections;
};
