#pragma once
// The data context of the Wi-Fi data path: one PDP context index carried through an IKEv2/IPsec
// tunnel to the carrier's ePDG, over Wi-Fi or over the cellular Internet connection. The tech
// data driver makes one per index (TechDataContext::create) and forwards platform events to it.
//
//   auto context = TechDataContext::create(0, driver);
//   context->startUsing();                                  // the tunnel's virtual interface
//   context->activateDataContext(kDataProtocolFamilyIPv4, "reason", "detail", false);
//   ... the session's notifications bring it online: "tech active" ...
//
// Everything runs on the context's monitor ("DataContextInterface", a child of the driver's):
// the data layer's requests, the driver's events, the IKE session's notifications (the session
// is given the monitor's queue) and the IPv6 configuration timer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Data/Includes/DataContext.h"
#include "ZIV/Modules/Data/Includes/DataTimer.h"
#include "ZIV/Modules/Data/Includes/TechDataContextInterface.h"
#include "ZIV/Modules/Data/Includes/TechIkeSettings.h"

class DataSettings;
class TechDataDriverInterface;

// Tunnel status values (the IKE status of the session).
enum TechTunnelStatus : uint32_t {
  kTechStatusInvalid = 0,
  kTechStatusDisconnected = 1,
  kTechStatusConnecting = 2,
  kTechStatusConnected = 3,
  kTechStatusDisconnecting = 4,
  kTechStatusReasserting = 5,
};

class TechDataContextImpl : public DataContext, public DataTimerObserver, public TechDataContextInterface {
 public:
  TechDataContextImpl(int32_t index, TechDataDriverInterface& driver);
  ~TechDataContextImpl() override;

  // The seed of the random IPv6 interface identifier: one read of "/dev/urandom" unless a test
  // replaced it (null restores the device).
  using SeedSource = uint32_t (*)();
  static void setSeedSource(SeedSource source);
  // Bytes 8 to 15 of an address drawn from `seed` (0 acts as 1).
  static void randomInterfaceId(uint32_t seed, uint8_t (&out)[8]);

  // ---- The context: status, activation, tear-down and reports ---------------------------------
  void setStatus_sync(uint32_t status);
  uint32_t getStatus() const { return fStatus; }
  // The activation check; it only reads, so the collocation and the settings call it from theirs.
  ZIVError checkActivation(const DataSettingsInterfaceRef& settings);
  bool activateDataContext_sync(DataProtocolFamily family, const std::string& reason, const std::string& detail,
                                bool handover);
  bool deactivateDataContext_sync(DataProtocolFamily family, DataContextDeactivateReason reason,
                                  const std::string& requester);
  void invalidateSession_sync(bool releaseSession);
  void cleanupIPRequireds_sync(uint32_t families);
  void handleIKESessionDown_sync(uint32_t previousStatus, int32_t reason);
  void handleDataContextIPActivateFailed_sync(uint32_t families);
  void handleDataContextIPAborted_sync();
  void handleDataContextIPDeactivated_sync();
  void handleDataContextIpNetworkDisconnected_sync();
  uint32_t getActiveIPFamily();
  uint32_t getAvailableIPFamily();
  std::pair<uint32_t, uint32_t> getConnectionMaskPair();
  DataContextType getTransportType() const { return fTransportType; }
  bool isHandlingLowPower() const { return fInHandlingLowPower; }
  void shouldDoneLowPower_sync();

  // ---- The tunnel: interface, IKE session, policies, going online ----------------------------
  bool createIPSecInterface_sync();
  void releaseIPSecInterface_sync();
  virtual bool startIPSecConnection_sync();
  bool resolveRemoteAddress_sync();
  void handleePDGResolved_sync(const std::string& address);
  void handleInternetActivated_sync();
  void TechDataContextCallback_sync(nethrel::NthIPSecIKESession* session, uint32_t childId, uint32_t type,
                                    TsTypeRef data);
  void checkConnectedConditions_sync();
  bool installFirstChildSAPolicies_sync();
  void onlineWithConfigInfo_sync(TsArrayRef items);
  bool installIPSecConnection_sync();
  bool handleDataContextIPActivated_sync();
  void ipv6ServiceUp_sync(const IPAddress& address);

  // ---- TechDataContextInterface ------------------------------------------------------------
  void sendKeepAlive(bool scheduled) override;
  bool startUsing() override;
  void stopUsing() override;
  int32_t handleEnterLowPower() override;
  void handleExitLowPower() override;
  void handleePDGResolved(const std::string& address) override;
  void iWLanPolicyChanged(uint32_t typeMask, bool flag) override;
  std::string getActiveInterfaceName() override;
  void reservedTechOperation() override;
  void handleWifiAvailable(bool available, const std::vector<std::string>& interfaces) override;
  void handleInternetActivated() override;
  void handleInternetDeactivated() override;
  void handleUserAllowsIWLanOverCellularChanged(bool allowed) override;
  void ipv6ServiceUp(const ZIVPacketAddress& address) override;
  using TechDataContextInterface::ipv6ServiceUp;
  void updateImsPref() override;

  // ---- DataContextInterface / DataCollocationObserver ---------------------------------------
  void reservedOperation(int32_t value) override;
  ZIVError canActivate(const DataSettingsInterfaceRef& settings, int32_t a, int32_t b, int32_t c, int32_t d) override;
  bool reservedContextQuery() override;
  DataProtocolFamily getSwitchOverFamily() override;
  void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                           bool handover) override;
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override;
  int32_t requestQos(uint32_t family, uint32_t flowType, const vemo::dict& request, int32_t flowIndex) override;
  void setPacketNotificationFilter(uint32_t enable, const vemo::dict& filter) override;
  void dropIPPackets(const vemo::array& packets) override;
  int32_t setQuality(uint32_t isQualityGood, uint32_t value) override;
  uint64_t getTechError() override;
  void ipv6ServiceUp(DataProtocolFamily family) override;
  uint32_t getContextPriority() override;
  bool shouldHandoverBePended() override;
  bool isPolicyAllowed() override;
  std::string getInterfaceName() override;
  void suspendDataContext() override;
  void resumeDataContext() override;
  DataContextType getContextType() override;
  uint64_t getImsPref() override;
  DataContextState getContextState(DataProtocolFamily family) override;
  uint32_t getActiveIPFamilies() override;
  bool isTransitionalState() override;
  bool isTearDownOnAssertionGone() override;
  uint32_t getProtocolMask() override;
  IPAddress getIPAddress(DataProtocolFamily family) override;
  IPAddress getDNS1Address(DataProtocolFamily family) override;
  IPAddress getDNS2Address(DataProtocolFamily family) override;
  uint64_t getDataContextStateInfo() override;
  uint64_t getDataContextStateFlags() override;
  DataContextMetricInfo getContextMetricInfo(DataProtocolFamily family) override;
  void handlePeerOnline() override;
  ZIVError checkCanActivate() override;
  uint64_t getWiServiceMask();

  // DataTimerObserver.
  dispatch::QueueRef getTimerQueue() override;

  // ==== Moving the tunnel (IWLANDataContextMobility.cpp) and the platform around it ==========
  // ==== (IWLANDataContextPower.cpp): MOBIKE, hand-over, Wi-Fi, low power, keep-alive, dump ====
  bool isMOBIKEPossibleTo(DataContextType target, bool& possible) override;
  bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) override;
  bool mOBIKEHandoverTo_sync(DataContextType target, const std::string& reason);
  bool startMOBIKEHandoverTo_sync(DataContextType target, const std::string& reason, bool noMetric);
  void handleMOBIKEDone_sync(bool success, DataContextType target);
  // The cellular Internet context came up for a waiting MOBIKE.
  void continueMOBIKEToInternet_sync();
  void handleTransportationLost_sync(DataContextType lost);
  void handleInternetDeactivated_sync();
  void handleUserAllowsIWLanOverCellularChanged_sync(bool allowed);
  bool handOverToOther(DataProtocolFamily family, bool withConflict) override;
  bool handOverToOtherFailed(DataProtocolFamily family) override;
  bool handOverToOther_sync(DataProtocolFamily family, bool withConflict);
  bool handOverToOtherFailed_sync(DataProtocolFamily family);
  void handleWifiAvailable_sync(bool available, const std::vector<std::string>& interfaces);
  void handleExitLowPower_sync();
  void sendKeepAlive_sync(bool scheduled);
  void processDataTransferFailure() override;
  void iWLanPolicyChanged_sync(uint32_t typeMask, bool allowed);
  void suspendDataContext_sync();
  void resumeDataContext_sync();
  void dump() override;
  const std::vector<std::string>& getActiveInterfaces() const { return fActiveInterfaces; }
  bool isWaitingForKeepAlive() const { return fWaitingForKeepAliveReponse; }
  bool isWaitingForInternet() const { return fWaitingForInternet; }
  bool isInDisconnectingHandover() const { return fInDisconnectingHandover; }

 protected:
  // What a MOBIKE attempt remembers until the session answers it.
  struct MobikeRequest {
    DataContextType target = kDataContextUnknown;
    std::string reason;
    DataContextType before = kDataContextUnknown;
    int64_t startMs = 0;
    bool callActive = false;
    uint32_t basebandValue = static_cast<uint32_t>(-1);
    bool noMetric = false;
  };
  enum class MobikeStart { kStarted, kNotAsked, kRefused };
  MobikeStart startMOBIKE_sync(DataContextType target, const std::string& reason, bool noMetric);
  // An attempt that never reached the session: back to connected, or down when it was the
  // answer to a lost transport.
  void endUnstartedMOBIKE_sync(const std::string& reason);
  void submitMOBIKEHandoverMetric(const MobikeRequest& request, bool success, const std::string& failure);
  // The interface the tunnel leaves by over `transport`; empty when none is known.
  std::string outgoingInterfaceFor(DataContextType transport);
  // Runs `work` now when on the context's queue, else posts it.
  void onQueue(std::function<void()> work);
  bool handoverFlagSet(DataProtocolFamily family) const;
  // ==== end of the moving and platform block ==================================================

 public:
  // Read by tests and the later handover and dump work.
  const std::string& getIPSecInterfaceName() const { return fIPSecInterfaceName; }
  uint32_t getRequestedFamilies() const { return fIPFamilyRequested; }
  uint32_t getConnectedFamilies() const { return fIPFamilyConnected; }
  uint32_t getConnectedConditions() const { return fConnectedConditions; }
  int32_t getStatusReason() const { return fStatusReason; }
  bool isInUse() const { return fInUse; }
  const std::vector<std::string>& getPCSCFAddresses() const { return fPCSCFAddresses; }
  void setIPv6RequiredForTesting() { fIPv6Required = true; }

 protected:
  hvu::StaticLogger log(const char* operation) const { return logger(operation); }
  std::shared_ptr<DataSettings> activeSettings() const;
  // The families remembered before a tear-down with session release, then reported.
  void failActivation_sync(uint32_t families);
  // The session's notifications, bounced to the context.
  static void sessionCallback(nethrel::NthIPSecIKESession* session, uint32_t childId, uint32_t type, TsTypeRef data,
                              void* context);
  IPAddress addressOf(DataProtocolFamily family, const IPAddress& v4, const IPAddress& v6, const char* operation);
  // The bring-online failure path: offline at the collocation, tear down, report.
  void failOnline_sync(const char* operation);
  void removeFirstChildSAPolicies_sync();

  class Inputs;
  friend class Inputs;

  TechDataDriverInterface* fDriver;
  nethrel::NthIPSecIKESessionRef fSessionRef;
  uint32_t fIkeChildId = 0;
  nethrel::NthVirtualInterfaceRef fIPSecInterface;
  std::unique_ptr<nethrel::PolicySession> fPolicySession;
  std::string fIPSecInterfaceName;
  uint32_t fStatus = kTechStatusInvalid;
  TechIkeSettings fSettings;  // fTechSettings, fIkeData, fFirstChildData
  IPAddress fIPV4Address, fIPV4Dns[2], fIPV4NetMask;
  IPAddress fIPV6Address, fIPV6Dns[2], fIPV6NetMask;
  const IPAddress fNoAddress;
  hvu::ts::TsSharedRef<TsDictionaryRef> fFirstChildConfig;
  std::string fActivationReason;
  std::string fDeactivateReason;
  std::string fDeactivateRequester;
  std::string fText4, fText5, fText6;
  int32_t fStatusReason = 0;
  uint64_t fActivationStartTime = 0;
  uint32_t fIPFamilyRequested = 0;
  uint32_t fIPFamilyConnected = 0;
  bool fIPv4Required = false;
  bool fIPv6Required = false;
  DataContextType fTransportType = kDataContextTech;
  uint32_t fConnectedConditions = 0;
  std::vector<std::string> fPCSCFOverrides;
  std::vector<std::string> fPCSCFAddresses;
  std::string fActiveInterfaceName;
  std::vector<std::string> fActiveInterfaces;
  bool fWiFiAvailable = false;
  bool fWaitingForKeepAliveReponse = false;
  bool fInDisconnectingHandover = false;
  bool fInHandlingLowPower = false;
  DataTimer* fIPv6ConfigTimer = nullptr;
  bool fInDNSResolving = false;
  bool fWaitingForInternet = false;
  bool fInUse = false;
  DataTimer* fInternetWaitTimer = nullptr;  // ends the wait for the cellular Internet context
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
