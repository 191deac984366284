#pragma once
// The network interface of one PDP context: `OstrelPDPManager` brings each family of
// "pdp_ip<unit>" up and down through the root helper (IPv6 addresses through libnumbra), publishes its IPv4 and DNS entities in the network configuration
// store's State domain, chooses its MTU, counts its traffic and republishes after a restart of
// the store. The packet-data registry makes one per context index through the maker this library
// binds (see ZIV/Modules/Data/Includes/PDPManagerRegistry.h):
//
//   ZIVPDPManager* manager = getPDPManager(0);
//   manager->goOnline(IPAddress("10.64.0.5"), dns1, dns2, kDataProtocolFamilyIPv4, false);
//
// Threads: the interface operations run on the callers' queues; the store's disconnect callback
// runs on the main run loop. "PDPManager Lock" guards every field that both touch (the family
// models included); it is never held across a root-helper round trip. Publications build their
// entities from a copy of the model taken under it.
//
// Lines go to "DATA:pdp:<operation>" at level 40, the APN checks to "DATA:ot-apn:<operation>",
// errors also to the module logger "pkt", `dump` to "DATA:".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxPreferences.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libnumbra/IPv6Service.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/PDPInterfaceStats.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/IPAddress.h"

enum PDPFamilyState : int32_t {
  kPDPFamilyError = -1,
  kPDPFamilyOffline = 0,
  kPDPFamilyOnline = 1,
};

// One IP family of a manager.
struct PDPFamilyModel {
  IPAddress fIpAddress{"0.0.0.0"};
  IPAddress fPrimaryDns{"0.0.0.0"};
  IPAddress fSecondaryDns{"0.0.0.0"};
  PDPFamilyState fState = kPDPFamilyOffline;
  DataProtocolFamily fIPFamily = kDataProtocolFamilyIPv4;
  int32_t fLastMTU = 0;    // the MTU of the last bring-up that was not a resume; 0 = none
  std::string fLastError;  // the family's last reported error, which its refusals name
};

class OstrelPDPManager final : public ZIVPDPManager {
 public:
  OstrelPDPManager(bool isPrimary, int32_t unit);
  ~OstrelPDPManager() override;
  OstrelPDPManager(const OstrelPDPManager&) = delete;
  OstrelPDPManager& operator=(const OstrelPDPManager&) = delete;

  bool goOnline(const IPAddress& address, const IPAddress& dns1, const IPAddress& dns2, DataProtocolFamily family,
                bool resume) override;
  void goOffline(DataProtocolFamily family) override;
  void updateStatistics() override;
  PDPInterfaceStatus isAvailable() override;
  void setProtocolAvailability(int32_t family, const std::string& reason) override;
  void getStatistics(uint32_t& packetsSent, uint32_t& packetsReceived, uint32_t& bytesSent,
                     uint32_t& bytesReceived) override;
  bool refreshIPv6() override;
  bool refreshDNS(DataProtocolFamily family, const IPAddress& dns1, const IPAddress& dns2) override;
  void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) override;
  void setInterfaceRank(bool isDefault) override;
  int32_t getMTU() override;
  IPAddress getContextAddress(DataProtocolFamily family) override;
  bool updateServiceEntry(bool apnListChanged, bool dataModeKnown, int32_t dataMode) override;
  void dump() override;

  // The unit's network-service entry; mode 1 forces a rewrite.
  bool writeServiceEntryToConfluxaStore(int32_t unit, int32_t mode);

 private:
  using StringRef = hvu::ts::TsSharedRef<TsStringRef>;

  PDPFamilyModel* modelOf(DataProtocolFamily family);
  PDPFamilyModel copyOf(const PDPFamilyModel& model);
  void setFamilyState(PDPFamilyModel& model, PDPFamilyState state);
  void reportError(PDPFamilyModel& model, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The offline steps; `force` takes the interface down even when the family is not online.
  void takeOffline(DataProtocolFamily family, bool force);
  // The DNS rules of a bring-up: fake servers, then given ones, then the carrier's fallback.
  // Logs on "DATA:pdp:<operation>".
  void applyDNS(PDPFamilyModel& model, const IPAddress& dns1, const IPAddress& dns2, const std::string& fallback,
                const char* operation);

  // The service entry's steps, on a preferences session of the store's own file.
  bool lockPreferences(QcxPreferencesRef prefs);
  bool commitAndApplyPreferences(QcxPreferencesRef prefs);
  std::optional<std::string> copyCurrentNetworkSet(QcxPreferencesRef prefs);
  std::optional<std::string> createCellularService(QcxPreferencesRef prefs, const std::string& set, int32_t unit);
  bool needsInterfaceConfigUpdate(TsDictionaryRef configuration, int32_t mode);
  void clearAPNConfiguration(QcxPreferencesRef prefs, const std::string& service);

  StringRef copyServiceID();
  // findServiceID, else the cached ID; null (logged with `bailText`) when neither has one.
  StringRef publicationServiceID(const char* bailText);
  bool notifyConfluxaStoreOfSettings(DataProtocolFamily family);
  // Sets the DNS entity of `model` (and the address entity, when `addressKey` is given) in one
  // multiple-set; its result.
  bool publishWithDNS(const PDPFamilyModel& model, TsStringRef serviceID, TsStringRef addressKey,
                      TsDictionaryRef addressEntity, hvu::StaticLogger& log);
  // The DNS entity of `model` merged with the other family's servers stored now; null on failure.
  TsDictionaryRef buildDNSDictionary(const PDPFamilyModel& model, TsStringRef serviceID, QcxDynamicStoreRef store);
  bool allowNoDNS(int32_t unit);
  bool cleanupStoreOnOffline(int32_t unit, DataProtocolFamily family);

  int32_t createIPv6Service(const IPAddress& address, int32_t mtu);
  bool startIPv6Monitor();
  void ipv6ServiceChanged();
  void tearDownIPv6Service();
  // Tells the root helper the link's IPv6 family is down, so the link goes once IPv4 is down too.
  void releaseIPv6Link();
  static void ipv6StoreChanged(QcxDynamicStoreRef store, TsArrayRef changedKeys, void* info);

  void publishAvailability(bool available);
  bool shouldPublishAvailability(PDPInterfaceStatus status, bool available);

  static void storeDisconnected(QcxDynamicStoreRef store, void* info);
  void handleStoreRestart();

  const int32_t fUnit;
  const bool fIsPrimary;
  const std::string fInterfaceName;  // "pdp_ip<unit>"

  mutable QrsMutex fLock{"PDPManager Lock"};
  // Serialises each read-merge-write of the unit's DNS entity, so two families publishing at once
  // keep each other's servers. Taken before fLock, never the other way round.
  std::mutex fPublishLock;
  // Serialises the availability, protocol and rank writes of the unit's Wendmire entity, which
  // read the store and then write it. Taken before fLock.
  std::mutex fAvailabilityLock;
  // Held across each whole ipv6ServiceChanged; taken before fLock.
  std::mutex fIPv6ChangeLock;

  // Under fLock from here on.
  StringRef fServiceID;
  bool fRankDefault = false;
  bool fRankNeverSet = true;
  pdp::LinkCounters fStatisticsBase;
  int32_t fAvailableProtocols = 0;
  std::map<DataProtocolFamily, PDPFamilyModel> fFamilies;
  DataMode fDataMode = kDataModeUnknown;
  WirelessTechnologyList fWirelessTechnology;
  hvu::ts::TsSharedRef<TsDictionaryRef> fIPv6Dictionary;
  hvu::ts::TsSharedRef<TsArrayRef> fIPv6Addresses;
  std::shared_ptr<numbra::IPv6Service> fIPv6Service;
  QcxDynamicStoreRef fIPv6Monitor = nullptr;
  ts::RunLoopSourceRef fIPv6MonitorSource;
  std::map<InterfaceAvailabilitySource, bool> fAvailabilityBySource;

  // Made by the constructor, released by the destructor; the callback only reads the pointer.
  QcxDynamicStoreRef fDisconnectStore = nullptr;
  ts::RunLoopSourceRef fDisconnectSource;
};

namespace ostrel_pdp_manager {
// The registry's maker: starts the resolver export and the route reader once, then makes the
// manager.
ZIVPDPManager* make(bool isPrimary, int32_t unit);
}  // namespace ostrel_pdp_manager
