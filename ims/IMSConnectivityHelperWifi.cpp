#include "ims/IMSConnectivityHelperWifi.h"

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

// The iRAT application type of IMS, fixed for the process.
const int32_t kImsIRatAppType = static_cast<int32_t>(iRatAppTypeForConnection(kDataConnectionIM));

constexpr uint32_t kIMSMask = 1u << kDataConnectionIM;
constexpr uint32_t kInternetMask = 1u << kDataConnectionInternet;
constexpr int kActive = 2;
constexpr uint64_t kDefaultServiceMask = 3;

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<IMSConnectivityHelperWifi> IMSConnectivityHelperWifi::create(dispatch::QueueRef managerQueue,
                                                                             IMSConnHelperManagerInterface* manager) {
  auto helper = make_shared_ptr(new IMSConnectivityHelperWifi(std::move(managerQueue), manager));
  IMSConnectivityHelperWifi* self = helper.get();
  helper->fWakeOnWifiConnection = helper->subscribe(
      event::wakeOnWifiChanged, [self](bool, const std::string& name) { self->fWifiInterfaceName = name; });
  return helper;
}

IMSConnectivityHelperWifi::IMSConnectivityHelperWifi(dispatch::QueueRef queue, IMSConnHelperManagerInterface* manager)
    : IMSConnectivityHelperInterface("IMSConnectivityHelperWifi", manager),
      SharedLoggable(queue, "5wi.wifi", "5wi.wifi"),
      // A device without its own voice path reaches IMS over Wi-Fi until the iRAT controller says
      // otherwise.
      fLinkType(getProductConfiguration().supportsVoiceCall() ? kDataContextUnknown : kDataContextTech),
      fRestModule(queue, "IMSConnectivityHelperWifi") {
  fRestModule.connect(restEndpoint());
}

IMSConnectivityHelperWifi::~IMSConnectivityHelperWifi() {
  fWakeOnWifiConnection.disconnect();
  for (const event::Connection& c : fConnections) c.disconnect();
}

template <typename Event, typename F>
event::Connection IMSConnectivityHelperWifi::subscribe(Event& event, F handler) {
  std::shared_ptr<IMSConnectivityHelperWifi> owner = shared_from_this();
  auto call = [handler](auto&... args) {
    hvu::LogTag tag;
    handler(args...);
  };
  return event.connect(hvu::makeDispatchSlot(getQueue(), std::move(call)), std::weak_ptr<void>(owner));
}

bool IMSConnectivityHelperWifi::connectivityOf(bool wifi, bool cellularInternet, DataContextType link,
                                               bool userAllows) const {
  if (wifi && link == kDataContextTech) return true;
  return userAllows && link == kDataContextBB && cellularInternet && TechSettings::isSupportOverCell();
}

bool IMSConnectivityHelperWifi::isConnectivityAvailable() const {
  return connectivityOf(fWifiAvailable, fCellularInternetAvailable, fLinkType, fUserAllowsIWLanOverCell);
}

void IMSConnectivityHelperWifi::reportConnectivity() {
  if (isConnectivityAvailable()) {
    fManager->handleConnectivityUp();
    fManager->OnRegMaskUp();
  } else {
    fManager->handleConnectivityDown();
  }
}

void IMSConnectivityHelperWifi::changeWifiConnectivity(bool wifi, bool cellularInternet, DataContextType link,
                                                       bool userAllows) {
  HVU_LOG(fLogger, 40,
          "Change Wifi Connectivity: WiFi: %s -> %s, cellInternetAvailable: %s -> %s, iRatType: %s -> %s, "
          "userAllowsIWLanOverCell: %s -> %s",
          flag(fWifiAvailable), flag(wifi), flag(fCellularInternetAvailable), flag(cellularInternet),
          asString(fLinkType), asString(link), flag(fUserAllowsIWLanOverCell), flag(userAllows));
  HVU_LOG(fLogger, 40, "Keswold over Cellular is %s", TechSettings::isSupportOverCell() ? "Supported" : "NOT Supported");
  const bool before = isConnectivityAvailable();
  const bool after = connectivityOf(wifi, cellularInternet, link, userAllows);
  fWifiAvailable = wifi;
  fCellularInternetAvailable = cellularInternet;
  fLinkType = link;
  fUserAllowsIWLanOverCell = userAllows;
  if (before != after) reportConnectivity();
}

void IMSConnectivityHelperWifi::start() {
  HVU_LOG(fLogger, 40, "start using IMSConnectivityHelperWifi");
  fConnections.push_back(subscribe(event::dataWifiAvailable, [this](bool available, const std::vector<std::string>& names) {
    handleWifiAvailable(available, names);
  }));
  fConnections.push_back(subscribe(event::iRatChange, [this](int applicationType, int linkType, int) {
    handleiRatChange_sync(applicationType, linkType);
  }));
  fConnections.push_back(subscribe(event::active, [this] { fCallActive = true; }));
  fConnections.push_back(subscribe(event::inactive, [this] { handleCallInactive_sync(); }));
  fConnections.push_back(subscribe(event::connectionAvailability,
                                   [this](bool, const std::vector<DataConnectionAvailability>& list) {
                                     handleConnectionAvailability(list);
                                   }));
  fConnections.push_back(subscribe(event::pdpContextStateChange, [this](int, packet::State state, int mask, bool,
                                                                        IPFamily) {
    handleInternetContextState(state, mask);
  }));
  fConnections.push_back(subscribe(event::pdpContextActivateError, [this](int, ZIVError error, int mask, IPFamily) {
    handleInternetActivateError(error, mask);
  }));
  fRestModule.observeProperty(rest::paths::kCellularDataBlacklistedApps, [this](const vemo::object& value) {
    rest::from_vemo(fBlacklistedApps.fValue, value);
    handleBlacklistedAppsChanged();
  });
  resetServiceMasks();
  if (DataServiceInterface* data = getDataServiceInterface()) {
    HVU_LOG(fLogger, 40, "Add iRat subscription for type %d", kImsIRatAppType);
    data->addiRatSubscription({kImsIRatAppType});
    if (std::shared_ptr<DataiRatControllerInterface> iRat = data->getiRatController()) {
      fLinkType = iRat->getiRatAppLinkType(kImsIRatAppType);
    }
  }
  fCallActive = callStateIsActive();
  fWifiAvailable = false;
  std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
  getQueue()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<DataWifiMonitor> monitor = DataWifiMonitor::instance();
    const bool available = monitor->isWifiAvailable();
    self->handleWifiAvailable(available, {monitor->getInterfaceName()});
  });
}

void IMSConnectivityHelperWifi::stop() {
  HVU_LOG(fLogger, 40, "stop using IMSConnectivityHelperWifi");
  postDataConnectionDown();
  for (const event::Connection& c : fConnections) c.disconnect();
  fConnections.clear();
  fRestModule.stopObserving(rest::paths::kCellularDataBlacklistedApps);
  if (DataServiceInterface* data = getDataServiceInterface()) {
    HVU_LOG(fLogger, 40, "Remove iRat subscription for type %d", kImsIRatAppType);
    data->removeiRatSubscription({kImsIRatAppType});
  }
  event::updateImsPref(0ull, false);
}

void IMSConnectivityHelperWifi::activatePDN() {
  if (imshelper::takeLoggingLatch(imshelper::LoggingLatch::kWifi)) fManager->applyLoggingSettings();
  if (fTransportType != kDataContextUnknown) {
    HVU_LOG(fLogger, 40, "acitvatePDN: Data is in activating or already up on%s", asString(fTransportType));
    return;
  }
  if (fLinkType == kDataContextBB) {
    if (!(TechSettings::isSupportOverCell() && fUserAllowsIWLanOverCell)) {
      HVU_LOG(fLogger, 40, "acitvatePDN: Current iRat preference is %s, but keswold over cellular is not supported.",
              asString(fLinkType));
      return;
    }
    fTransportType = kDataContextBB;
    if (!fInternetAssertion) {
      fInternetAssertion = DataConnectionAssertion::create("SIP/TLS over Cellular", kDataConnectionInternet);
    }
    if (fInternetContextState == kActive) {
      postDataConnectionUp(kDataContextBB);
    } else if (DataServiceInterface* data = getDataServiceInterface()) {
      HVU_LOG(fLogger, 40, "acitvatePDN: Attempting to activate Cellular internet.");
      data->setConnectionActive(kInternetMask, true, kDataProtocolFamilyAny, "Activating internet for SIP/TLS");
    }
  } else if (fLinkType == kDataContextTech) {
    if (fWifiAvailable) {
      fTransportType = kDataContextTech;
      postDataConnectionUp(kDataContextTech);
    } else {
      HVU_LOG(fLogger, 40, "acitvatePDN: iRat Suggest wifi, but Wifi is not available, cannot activate.");
    }
  } else {
    HVU_LOG(fLogger, 40, "acitvatePDN: Current iRat preference is %s, cannot activate.", asString(fLinkType));
  }
}

void IMSConnectivityHelperWifi::deactivatePDN() { postDataConnectionDown(); }

std::string IMSConnectivityHelperWifi::getNetworkInterfaceName() {
  std::string name;
  if (fTransportType == kDataContextBB) {
    if (DataServiceInterface* data = getDataServiceInterface()) {
      name = data->getNetworkInterfaceByConnection(kDataConnectionInternet);
    }
  } else if (fTransportType == kDataContextTech) {
    name = fWifiInterfaceName;
  }
  HVU_LOG(fLogger, 40, "network interface: %s", name.c_str());
  return name;
}

void IMSConnectivityHelperWifi::resetServiceMasks() {
  HVU_LOG(fLogger, 40, "resetServiceMasks:, resend IMS Pref and proxy.");
  event::updateImsPref(static_cast<unsigned long long>(getWiServiceMaskFromCarrier(kDefaultServiceMask)), false);
  event::proxyUpdate(makeProxyDictionary({copyPcscfFromPrefs()}), static_cast<int>(kIMSMask), kDataContextTech);
  reportConnectivity();
}

bool IMSConnectivityHelperWifi::resetUnsubscribe() {
  if (DataServiceInterface* data = getDataServiceInterface()) data->resetUnsubscribe();
  return false;
}

void IMSConnectivityHelperWifi::handleWifiAvailable(bool available, const std::vector<std::string>& interfaces) {
  if (available && !interfaces.empty() && !interfaces.front().empty()) fWifiInterfaceName = interfaces.front();
  changeWifiConnectivity(available, fCellularInternetAvailable, fLinkType, fUserAllowsIWLanOverCell);
  if (!available && fTransportType == kDataContextTech) dataConnectionDown();
}

void IMSConnectivityHelperWifi::handleiRatChange_sync(int applicationType, int linkType) {
  assertSynchronized();
  if (applicationType != kImsIRatAppType) return;
  const DataContextType link = static_cast<DataContextType>(linkType);
  HVU_LOG(fLogger, 40, "Got iRatChange event with linkType %s", asString(link));
  changeWifiConnectivity(fWifiAvailable, fCellularInternetAvailable, link, fUserAllowsIWLanOverCell);
  if (fTransportType == kDataContextUnknown || fTransportType == link) return;
  if (fCallActive) {
    HVU_LOG(fLogger, 40, "handleiRatChange_sync: There is an active call, do nothing.");
    return;
  }
  HVU_LOG(fLogger, 40, "handleiRatChange_sync: iRat link type Changed to %s, but current transport type is %s, bring down IMS.",
          asString(link), asString(fTransportType));
  fManager->requestImsBringDown();
}

void IMSConnectivityHelperWifi::handleCallInactive_sync() {
  assertSynchronized();
  fCallActive = false;
  if (fTransportType == kDataContextUnknown || fTransportType == fLinkType) return;
  HVU_LOG(fLogger, 40,
          "handleCallInactive_sync: iRat link type has Changed to %s, but current transport type is %s, bring down IMS.",
          asString(fLinkType), asString(fTransportType));
  fManager->requestImsBringDown();
}

void IMSConnectivityHelperWifi::handleConnectionAvailability(const std::vector<DataConnectionAvailability>& list) {
  if (list.empty()) {
    HVU_LOG(fLogger, 80,
            "handleConnectionAvailability: Connection vector doesn't contain information for Internet data connection");
    return;
  }
  const bool available = list[kDataConnectionInternet].fCode == 0;
  HVU_LOG(fLogger, 40, "handleConnectionAvailability: Cellular Internet is %s", available ? "available." : "NOT available.");
  changeWifiConnectivity(fWifiAvailable, available, fLinkType, fUserAllowsIWLanOverCell);
}

void IMSConnectivityHelperWifi::handleInternetContextState(packet::State state, int mask) {
  const int newState = static_cast<int>(state);
  if ((static_cast<uint32_t>(mask) & kInternetMask) == 0 || newState == fInternetContextState) return;
  const int previous = fInternetContextState;
  fInternetContextState = newState;
  if (newState == kActive && fTransportType == kDataContextBB) dataConnectionUp(kDataContextBB);
  if (previous == kActive && fTransportType == kDataContextBB) dataConnectionDown();
}

void IMSConnectivityHelperWifi::handleInternetActivateError(ZIVError error, int mask) {
  if ((static_cast<uint32_t>(mask) & kInternetMask) && fTransportType == kDataContextBB) {
    HVU_LOG(fLogger, 40, "Activate error for internet Pdn =%s", ZIVErrorString(error));
  }
}

void IMSConnectivityHelperWifi::handleBlacklistedAppsChanged() {
  const bool allowed = isIWLanOverCellularAllowedForApps(fBlacklistedApps.get());
  changeWifiConnectivity(fWifiAvailable, fCellularInternetAvailable, fLinkType, allowed);
  if (!allowed && fTransportType == kDataContextBB) fManager->requestImsBringDown();
}

void IMSConnectivityHelperWifi::dataConnectionUp(DataContextType link) {
  if (link != fTransportType) return;
  HVU_LOG(fLogger, 40, "Data Connection %s is Up.", asString(link));
  // Over cellular Internet too the manager takes the path as iWLAN.
  fManager->handleImsPdpActive(true);
  fManager->getDefaultLoggingState();
}

void IMSConnectivityHelperWifi::dataConnectionDown() {
  HVU_LOG(fLogger, 40, "Data Connection %s is Down.", asString(fTransportType));
  fTransportType = kDataContextUnknown;
  fInternetAssertion.reset();
  fManager->handleImsPdpInactive();
  fManager->getDefaultLoggingState();
}

void IMSConnectivityHelperWifi::postDataConnectionUp(DataContextType link) {
  std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
  getQueue()->async([weak, link] {
    if (auto self = weak.lock()) self->dataConnectionUp(link);
  });
}

void IMSConnectivityHelperWifi::postDataConnectionDown() {
  std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
  getQueue()->async([weak] {
    if (auto self = weak.lock()) self->dataConnectionDown();
  });
}
