#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kModelMaskPacketData = 0x200;

using Managers = std::vector<ZIVPDPManager*>;

// Guards gPDPManagers, gDataBlocked and the service-entry updates of the APN reset. Never held
// while calling into the data service or the event system, nor around getPDPManager.
std::mutex& gPDPManagerLock() {
  static auto* lock = new std::mutex;  // never destroyed: used from any thread at exit
  return *lock;
}
Managers* gPDPManagers = nullptr;  // published once under the lock; never freed
bool gDataBlocked = false;

std::atomic<PDPManagerMaker> gMaker{nullptr};

hvu::StaticLogger dataLogger() { return makeNamedLogger("DATA:"); }
hvu::StaticLogger pdpLogger() { return makeNamedLogger("pdp.cfg"); }

// The stand-ins' context addresses a test installed, by unit and family.
std::mutex gStandInAddressLock;
std::map<std::pair<int32_t, DataProtocolFamily>, IPAddress> gStandInAddresses;

IPAddress standInAddress(int32_t unit, DataProtocolFamily family) {
  std::lock_guard<std::mutex> held(gStandInAddressLock);
  auto it = gStandInAddresses.find({unit, family});
  return it == gStandInAddresses.end() ? IPAddress() : it->second;
}

// Until the packet-data platform binds its maker: a manager that logs and records each call.
class PDPManagerStandIn final : public ZIVPDPManager {
 public:
  explicit PDPManagerStandIn(int32_t unit) : fUnit(unit) {}
  bool goOnline(const IPAddress& address, const IPAddress&, const IPAddress&, DataProtocolFamily family,
                bool resume) override {
    note("goOnline(" + address.toString() + ", " + asString(family) + ", " + asString(resume) + ")");
    return false;
  }
  void goOffline(DataProtocolFamily family) override { note(std::string("goOffline(") + asString(family) + ")"); }
  void updateStatistics() override { note("updateStatistics"); }
  PDPInterfaceStatus isAvailable() override {
    note("isAvailable");
    return kPDPInterfaceStatusUnknown;
  }
  void setProtocolAvailability(int32_t family, const std::string& reason) override {
    note("setProtocolAvailability(" + std::to_string(family) + ", " + reason + ")");
  }
  void getStatistics(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override {
    a = b = c = d = 0;
    note("getStatistics");
  }
  bool refreshIPv6() override {
    note("refreshIPv6");
    return false;
  }
  bool refreshDNS(DataProtocolFamily family, const IPAddress& dns1, const IPAddress& dns2) override {
    note(std::string("refreshDNS(") + asString(family) + ", " + dns1.toString() + ", " + dns2.toString() + ")");
    return false;
  }
  void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) override {
    note(std::string("setInterfaceAvailability(") + asString(available) + ", " + asString(source) + ")");
  }
  void setInterfaceRank(bool isDefault) override { note(std::string("setInterfaceRank(") + asString(isDefault) + ")"); }
  int32_t getMTU() override {
    note("getMTU");
    return 1450;
  }
  IPAddress getContextAddress(DataProtocolFamily family) override {
    note(std::string("getContextAddress(") + asString(family) + ")");
    return standInAddress(fUnit, family);
  }
  bool updateServiceEntry(bool apnListChanged, bool dataModeKnown, int32_t dataMode) override {
    note(std::string("updateServiceEntry(") + asString(apnListChanged) + ", " + asString(dataModeKnown) + ", " +
         std::to_string(dataMode) + ")");
    return false;
  }
  void dump() override { note("dump"); }

 private:
  void note(const std::string& call) {
    const std::string text = "OstrelPDPManager" + std::to_string(fUnit) + "::" + call;
    HVU_LOG(pdpLogger(), 40, "%s: no packet-data platform", text.c_str());
    recordPacketDataStandInCall(text);
  }
  int32_t fUnit;
};

ZIVPDPManager* makeManager(bool isPrimary, int32_t unit) {
  if (PDPManagerMaker maker = gMaker.load()) return maker(isPrimary, unit);
  const std::string call =
      std::string("OstrelPDPManager(") + asString(isPrimary) + ", " + std::to_string(unit) + ")";
  HVU_LOG(pdpLogger(), 40, "%s: no packet-data platform", call.c_str());
  recordPacketDataStandInCall(call);
  return new PDPManagerStandIn(unit);
}

int32_t contextCount() { return static_cast<int32_t>(getProductConfiguration().pdpContextCount()); }

// The activation throttling of the index (-1: all), through the data service when it exists.
void reInitThrottling(const std::string& cause, int32_t index) {
  if (DataServiceInterface* data = getDataServiceInterface()) data->reInitThrottleTimer(cause, index, true);
}

void resetAllPacketHandlersAPNs(DataSettingsUpdateReason reason, bool throttleAllAtOnce, int32_t dataMode,
                                bool suppressNotification) {
  HVU_LOG(dataLogger(), 40, "ResetAllPacketHandlersAPNs, %s", asString(reason));
  const WirelessTechnology technology =
      dataMode == -1 ? kWirelessTechnologyUnknown : dataModeToWirelessTechnology(static_cast<DataMode>(dataMode));
  const bool apnListChanged = OstrelPDPConfig::instance()->reconfigure(technology, !suppressNotification);
  const int32_t count = contextCount();
  for (int32_t i = 0; i < count; ++i) {
    ZIVPDPManager* manager = getPDPManager(i);  // takes the lock itself
    if (!manager) {
      HVU_LOG(dataLogger(), 40, "ResetAllPacketHandlersAPNs, PDP Manager %zu is not created yet!!!!!!",
              static_cast<size_t>(i));
      continue;
    }
    std::lock_guard<std::mutex> held(gPDPManagerLock());
    manager->updateServiceEntry(apnListChanged, suppressNotification, dataMode);
  }
  if (!suppressNotification) {
    if (DataServiceInterface* data = getDataServiceInterface()) data->handleAPNSettingsChange(reason);
  }
  if (throttleAllAtOnce) {
    reInitThrottling(asString(reason), -1);
  } else {
    for (int32_t i = 0; i < count; ++i) reInitThrottling(asString(reason), i);
  }
}

const bool kBound = [] {
  bindPacketHandlerAPNsReset(&resetAllPacketHandlersAPNs);
  return true;
}();

}  // namespace

void bindPDPManagerMaker(PDPManagerMaker maker) { gMaker.store(maker); }

void createPDPManagersOnce() {
  (void)kBound;
  static std::once_flag once;
  std::call_once(once, [] { createPDPManagers(); });
}

void createPDPManagers() {
  const int32_t count = contextCount();
  auto* managers = new Managers(static_cast<size_t>(std::max(count, 0)), nullptr);
  for (int32_t i = 0; i < count; ++i) (*managers)[static_cast<size_t>(i)] = makeManager(i == 0, i);
  Managers* previous = nullptr;
  {
    std::lock_guard<std::mutex> held(gPDPManagerLock());
    previous = gPDPManagers;
    gPDPManagers = managers;
  }
  // A second creation keeps the first set alive: its managers may still be in use.
  if (previous) {
    static auto* retired = new std::vector<Managers*>;  // never destroyed
    retired->push_back(previous);
  }
  event::OstrelPdpReady();
}

ZIVPDPManager* getPDPManager(int32_t index) {
  ZIVPDPManager* manager = nullptr;
  if (index >= 0 && index < contextCount()) {
    std::lock_guard<std::mutex> held(gPDPManagerLock());
    if (gPDPManagers && static_cast<size_t>(index) < gPDPManagers->size()) {
      manager = (*gPDPManagers)[static_cast<size_t>(index)];
    }
  }
  if (!manager) HVU_LOG(dataLogger(), 40, "getPDPManager: no PDP Manager or invalid context %d specified", index);
  return manager;
}

void takePDPManagersOffline() {
  Managers managers;
  {
    std::lock_guard<std::mutex> held(gPDPManagerLock());
    if (gPDPManagers) managers = *gPDPManagers;
  }
  for (ZIVPDPManager* manager : managers) {
    if (!manager) continue;
    manager->goOffline(kDataProtocolFamilyIPv4);
    manager->goOffline(kDataProtocolFamilyIPv6);
  }
}

bool isCellularDataEnabled() {
  ZIVRadioModule* radio = getRadioModule();
  return radio && radio->getCellularDataIsEnabled();
}

bool DataBlocked() {
  std::lock_guard<std::mutex> held(gPDPManagerLock());
  if (!_IsInternalBuild() && !_IsCarrierBuild()) return gDataBlocked;
  _SynchronizeWendmirePreferences();
  static const TsStringRef domain = TsStringGetConstant(kWendmirePreferencesDomain);
  TsTypeRef value = TsPreferencesCopyValue(TSSTR("DisallowCellularDataConnections"), domain, kTsPreferencesCurrentUser,
                                           kTsPreferencesAnyHost);
  if (value && TsGetTypeID(value) == kTsTypeIDBoolean) {
    gDataBlocked = TsBooleanGetValue(static_cast<TsBooleanRef>(value));
    HVU_LOG(dataLogger(), 40, "Read data blocked: [%s] in DataBlocked() from %s", gDataBlocked ? "YES" : "NO",
            kWendmirePreferencesDomain);
  }
  if (value) TsRelease(value);
  return gDataBlocked;
}

bool setDataBlocked(bool blocked) {
  std::lock_guard<std::mutex> held(gPDPManagerLock());
  if (gDataBlocked == blocked) return false;
  bool written = false;
  // Customer builds keep the flag in memory only; the others persist it for the next start.
  if (_IsInternalBuild() || _IsCarrierBuild()) {
    static const TsStringRef domain = TsStringGetConstant(kWendmirePreferencesDomain);
    TsPreferencesSetValue(TSSTR("DisallowCellularDataConnections"), blocked ? kTsBooleanTrue : kTsBooleanFalse, domain,
                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    _SynchronizeWendmirePreferences();
    written = true;
  }
  gDataBlocked = blocked;
  return written;
}

void getPacketContextStatistics(int32_t index, uint32_t& uplinkPackets, uint32_t& downlinkPackets,
                                uint32_t& uplinkBytes, uint32_t& downlinkBytes) {
  uplinkPackets = downlinkPackets = uplinkBytes = downlinkBytes = 0;
  if (!modelMaskContains(kModelMaskPacketData)) return;
  if (ZIVPDPManager* manager = getPDPManager(index)) {
    manager->getStatistics(uplinkPackets, downlinkPackets, uplinkBytes, downlinkBytes);
  }
}

bool isRatOutsideCDMA() {
  if (!modelMaskContains(kModelMaskPacketData)) return true;
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> model = radio ? radio->getRegistrationModel() : nullptr;
  if (!model) return true;
  const int32_t rat = model->getRadioAccessTechnology();
  return rat != kRatCDMA1x && rat != kRatCDMAEVDO && rat != kRatCDMAHybrid;
}

void handleCellularDataEnabledChanged(bool enabled) {
  reInitThrottling("due to _DataSettingsChanged", -1);
  if (DataServiceInterface* data = getDataServiceInterface()) data->handlePacketContextCellChanged(false);
  event::cellularDataPrefChanged(enabled);
  if (auto entitlements = CarrierEntitlementsInterface::getInstance()) entitlements->handleCellularDataEnabled(enabled);
  if (!enabled) {
    if (DataServiceInterface* data = getDataServiceInterface()) {
      data->deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff, true);
    }
  }
}

DataPlanController* getDataPlanController() { return nullptr; }

void pdp_manager_registry::testing::setStandInContextAddress(int32_t unit, DataProtocolFamily family,
                                                             const IPAddress& address) {
  std::lock_guard<std::mutex> held(gStandInAddressLock);
  gStandInAddresses[{unit, family}] = address;
}

void pdp_manager_registry::testing::reset() {
  {
    std::lock_guard<std::mutex> held(gStandInAddressLock);
    gStandInAddresses.clear();
  }
  Managers* managers = nullptr;
  {
    std::lock_guard<std::mutex> held(gPDPManagerLock());
    managers = gPDPManagers;
    gPDPManagers = nullptr;
  }
  if (!managers) return;
  for (ZIVPDPManager* m : *managers) delete m;
  delete managers;
}
