#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

#include <chrono>
#include <fstream>
#include <random>

#include "Platform/Numbrel/NumbrelInterfaces.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataSettings.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr uint32_t kConditionConfiguration = 1;
constexpr uint32_t kConditionIkeConnected = 2;
constexpr uint32_t kConditionChildConnected = 4;
constexpr uint32_t kConditionChildConfiguration = 8;
constexpr uint32_t kAllConditions = 15;
constexpr uint32_t kIPv6ConfigMsec = 10000;
constexpr uint32_t kInternetWaitMsec = 30000;
constexpr int32_t kReasonUserRequested = 1000;
constexpr int32_t kReasonServerStoppedResponding = 2001;
constexpr ZIVError kTechActivateFailedError = static_cast<ZIVError>(-3);
constexpr const char* kDaemonPreferencesDomain = "com.vorlane.wendmire";

std::atomic<TechDataContextImpl::SeedSource> gSeedSource{nullptr};

uint32_t urandomSeed() {
  uint32_t value = 0;
  std::ifstream in("/dev/urandom", std::ios::binary);
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}

std::optional<std::string> stringOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

TsDictionaryRef dictOf(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(value) : nullptr;
}

TsArrayRef arrayOf(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDArray ? static_cast<TsArrayRef>(value) : nullptr;
}

// "ReasonCode" of notification data; -1 when absent or not a number.
int32_t reasonCode(TsTypeRef data) {
  TsTypeRef value = TsDictionaryGetValueForKey(dictOf(data), "ReasonCode");
  int32_t code = -1;
  if (TsGetTypeID(value) != kTsTypeIDNumber || !TsNumberGetInt32(static_cast<TsNumberRef>(value), &code)) return -1;
  return code;
}

int64_t numberOr0(TsTypeRef value) {
  int64_t n = 0;
  if (TsGetTypeID(value) == kTsTypeIDNumber) TsNumberGetInt64(static_cast<TsNumberRef>(value), &n);
  return n;
}

void setString(TsMutableDictionaryRef dict, const char* key, const std::string& value) {
  auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(value));
  TsDictionarySetValueForKey(dict, key, text.get());
}

TsSharedRef<TsDictionaryRef> dictionary(std::initializer_list<std::pair<const char*, std::string>> entries) {
  auto dict = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [key, value] : entries)
    setString(const_cast<TsMutableDictionaryRef>(dict.get()), key, value);
  return dict;
}

uint64_t nowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

const char* familyName(uint32_t family) { return asString(static_cast<DataProtocolFamily>(family)); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

// ---- The builder's inputs --------------------------------------------------------------------

class TechDataContextImpl::Inputs final : public TechSettingsInputs {
 public:
  explicit Inputs(TechDataContextImpl& context) : fContext(context) {}
  std::optional<std::string> copyImsi() override { return subscriberValue(&subscriber::copyImsi); }
  std::optional<std::string> copyImsiMcc() override { return subscriberValue(&subscriber::copyImsiMcc); }
  std::optional<std::string> copyImsiMnc() override { return subscriberValue(&subscriber::copyImsiMnc); }
  std::optional<std::string> copyImpiUser() override {
    if (!fContext.fDriver->hasImpiUser()) return std::nullopt;
    return fContext.fDriver->getImpiUser();
  }
  std::optional<std::string> copyAPNName() override {
    if (!fContext.fActiveDataSettings) return std::nullopt;
    return fContext.fActiveDataSettings->getAPN();
  }
  std::optional<std::string> copyCollocationInterfaceName() override { return fContext.fCollocation->getInterfaceName(); }
  bool hasActiveDataSettings() override { return fContext.fActiveDataSettings != nullptr; }
  bool isSwitchOverSupported() override {
    return fContext.fActiveDataSettings && fContext.fActiveDataSettings->isSwitchOverSupported();
  }
  DataContextType getContextTypePreference(bool* forced) override {
    auto settings = fContext.activeSettings();
    if (!settings) {
      if (forced) *forced = false;
      return kDataContextUnknown;
    }
    return settings->getContextTypePreference(forced);
  }
  DataMode getDataMode() override { return kDataModeUnknown; }
  std::optional<TechAddress> getCollocationAddress(DataProtocolFamily family) override {
    IPAddress address = fContext.fCollocation->getContextAddress(family);
    if (address.isZero()) return std::nullopt;
    return TechAddress{address.toString(), address.getPrefixLength()};
  }
  // The interface of the driver's last Wi-Fi event, else the one the Wi-Fi monitor tracks.
  std::string getWifiInterfaceName() override {
    if (!fContext.fActiveInterfaces.empty()) return fContext.fActiveInterfaces.front();
    std::shared_ptr<DataWifiMonitor> monitor = DataWifiMonitor::instance();
    std::string name = monitor ? monitor->getInterfaceName() : std::string();
    return name;
  }
  std::string getInternetInterfaceName() override { return fContext.fDriver->getInternetInterfaceName(); }

 private:
  static std::optional<std::string> subscriberValue(std::string (*read)(SubscriberInterface&)) {
    std::shared_ptr<SubscriberInterface> s = getSubscriberInterface();
    std::string value = s ? read(*s) : std::string();
    if (value.empty()) return std::nullopt;
    return value;
  }
  TechDataContextImpl& fContext;
};

std::string TechDataContextImpl::outgoingInterfaceFor(DataContextType transport) {
  Inputs inputs(*this);
  return techOutgoingInterface(transport, inputs);
}

// ---- Construction ----------------------------------------------------------------------------

TechDataContextImpl::TechDataContextImpl(int32_t index, TechDataDriverInterface& driver)
    : DataContext(index, &driver), fDriver(&driver) {
  fName = "TechContext:" + std::to_string(index);
  fLoggerName = "DATA:" + fName;
  fStatus = kTechStatusInvalid;
  logger("setStatus").log(40, "from %s to %s", techTunnelStatusString(kTechStatusInvalid),
                          techTunnelStatusString(kTechStatusInvalid));
  fCollocation->registerObserver(*this);
}

TechDataContextImpl::~TechDataContextImpl() {
  *fAlive = false;
  deleteTimer(fIPv6ConfigTimer);
  deleteTimer(fInternetWaitTimer);
  fInDNSResolving = false;
  fWaitingForInternet = false;
  if (fSessionRef) nethrel::NthIPSecIKEInvalidateSession(fSessionRef);
  fSessionRef.reset();
  fPolicySession.reset();
  if (fIPSecInterface) nethrel::NthVirtualInterfaceRelease(fIPSecInterface);
  fIPSecInterface.reset();
  fCollocation->unregisterObserver(*this);
}

void TechDataContextImpl::setSeedSource(SeedSource source) { gSeedSource.store(source); }

void TechDataContextImpl::randomInterfaceId(uint32_t seed, uint8_t (&out)[8]) {
  seed %= 2147483647u;
  std::minstd_rand generator(seed == 0 ? 1 : seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : out) b = static_cast<uint8_t>(byte(generator));
}

dispatch::QueueRef TechDataContextImpl::getTimerQueue() { return getQueue(); }

std::shared_ptr<DataSettings> TechDataContextImpl::activeSettings() const {
  return std::dynamic_pointer_cast<DataSettings>(fActiveDataSettings);
}

// ---- Status and small queries ------------------------------------------------------------------

void TechDataContextImpl::setStatus_sync(uint32_t status) {
  assertSynchronized();
  logger("setStatus").log(40, "from %s to %s", techTunnelStatusString(fStatus), techTunnelStatusString(status));
  fStatus = status;
  if (status == kTechStatusInvalid && !fInUse) releaseIPSecInterface_sync();
}

DataContextState TechDataContextImpl::getContextState(DataProtocolFamily family) {
  const bool counts = family == kDataProtocolFamilyAny || family == kDataProtocolFamilyIPv4v6 ||
                      (family & fIPFamilyRequested & fIPFamilyConnected) != 0;
  if (!counts) return kDataContextStateIdle;
  switch (fStatus) {
    case kTechStatusConnecting:
      return kDataContextStateActivating;
    case kTechStatusConnected:
    case kTechStatusReasserting:
      return kDataContextStateActive;
    case kTechStatusDisconnecting:
      return kDataContextStateDeactivating;
    default:
      return kDataContextStateIdle;
  }
}

uint32_t TechDataContextImpl::getActiveIPFamily() {
  if (fStatus != kTechStatusConnected && fStatus != kTechStatusReasserting) return 0;
  return fIPFamilyRequested & fIPFamilyConnected;
}
uint32_t TechDataContextImpl::getActiveIPFamilies() { return getActiveIPFamily(); }

uint32_t TechDataContextImpl::getAvailableIPFamily() {
  auto settings = activeSettings();
  if (!settings) return 0;
  return fDriver->getSupportedProtocolMask() & settings->getAllowedProtocolMask(1);
}

uint64_t TechDataContextImpl::getWiServiceMask() { return fDriver->getWiServiceMask(); }

std::pair<uint32_t, uint32_t> TechDataContextImpl::getConnectionMaskPair() { return {16, getConnectionMask()}; }

IPAddress TechDataContextImpl::addressOf(DataProtocolFamily family, const IPAddress& v4, const IPAddress& v6,
                                         const char* operation) {
  if (family == kDataProtocolFamilyIPv4) return (fIPFamilyConnected & 1) ? v4 : fNoAddress;
  if (family == kDataProtocolFamilyIPv6) return (fIPFamilyConnected & 2) ? v6 : fNoAddress;
  logger(operation).log(40, "\n**********\n   ASSERT\n %s\n**********", "called with wrong Family");
  return fNoAddress;
}
IPAddress TechDataContextImpl::getIPAddress(DataProtocolFamily family) {
  return addressOf(family, fIPV4Address, fIPV6Address, "getIPAddress");
}
IPAddress TechDataContextImpl::getDNS1Address(DataProtocolFamily family) {
  return addressOf(family, fIPV4Dns[0], fIPV6Dns[0], "getDNS1Address");
}
IPAddress TechDataContextImpl::getDNS2Address(DataProtocolFamily family) {
  return addressOf(family, fIPV4Dns[1], fIPV6Dns[1], "getDNS2Address");
}

std::string TechDataContextImpl::getInterfaceName() {
  if (getProductConfiguration().isPhoneClassDevice()) return DataContext::getInterfaceName();
  return fIPSecInterfaceName;
}

DataContextMetricInfo TechDataContextImpl::getContextMetricInfo(DataProtocolFamily) {
  DataContextMetricInfo info;
  info.fText1 = fActivationReason;
  info.fText2 = fDeactivateReason;
  info.fText3 = fDeactivateRequester;
  info.fText4 = fText4;
  info.fText5 = fText5;
  info.fText6 = fText6;
  info.fStatusCode = fStatusReason;
  info.fActivationStartMs = static_cast<int64_t>(fActivationStartTime);
  return info;
}

// Constants and empty operations of the interfaces.
void TechDataContextImpl::reservedOperation(int32_t) {}
bool TechDataContextImpl::reservedContextQuery() { return false; }
DataProtocolFamily TechDataContextImpl::getSwitchOverFamily() {
  return static_cast<DataProtocolFamily>(fIPFamilyConnected);
}
int32_t TechDataContextImpl::requestQos(uint32_t, uint32_t, const vemo::dict&, int32_t) { return 0; }
void TechDataContextImpl::setPacketNotificationFilter(uint32_t, const vemo::dict&) {}
void TechDataContextImpl::dropIPPackets(const vemo::array&) {}
int32_t TechDataContextImpl::setQuality(uint32_t, uint32_t) { return 2; }
uint64_t TechDataContextImpl::getTechError() { return static_cast<uint64_t>(static_cast<int64_t>(fStatusReason)); }
void TechDataContextImpl::ipv6ServiceUp(DataProtocolFamily) {}
DataContextType TechDataContextImpl::getContextType() { return kDataContextTech; }
uint64_t TechDataContextImpl::getImsPref() { return 0; }
bool TechDataContextImpl::isTearDownOnAssertionGone() { return false; }
uint32_t TechDataContextImpl::getProtocolMask() { return getAvailableIPFamily(); }
uint64_t TechDataContextImpl::getDataContextStateInfo() { return 0; }
uint64_t TechDataContextImpl::getDataContextStateFlags() { return 0; }
void TechDataContextImpl::handlePeerOnline() {}
ZIVError TechDataContextImpl::checkCanActivate() { return checkActivation(fActiveDataSettings); }
void TechDataContextImpl::reservedTechOperation() {}
std::string TechDataContextImpl::getActiveInterfaceName() { return fActiveInterfaceName; }
void TechDataContextImpl::updateImsPref() {}

bool TechDataContextImpl::isPolicyAllowed() {
  DataServiceInterface* data = getDataServiceInterface();
  std::shared_ptr<iWLANPolicyInterface> policy = data ? data->getPolicyController() : nullptr;
  if (!policy) return true;
  return policy->isTechActivationAllowed(getConnectionMask());
}

// ---- Using the context -------------------------------------------------------------------------

// The driver and the data layer call from their queues, which this context's queue targets:
// work that answers runs at once when already here, else it is posted and answered as started.
bool TechDataContextImpl::startUsing() {
  auto work = [this] {
    if (fInUse) return true;
    if (!createIPSecInterface_sync()) return false;
    fInUse = true;
    return true;
  };
  if (isSynchronized()) return work();
  executeBlock([this, alive = fAlive, work] {
    if (*alive) work();
  });
  return true;
}

void TechDataContextImpl::stopUsing() {
  executeBlock([this, alive = fAlive] {
    if (!*alive) return;
    fInUse = false;
    if (fStatus == kTechStatusInvalid) releaseIPSecInterface_sync();
  });
}

bool TechDataContextImpl::createIPSecInterface_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("createIPSecInterface");
  if (fIPSecInterface) {
    l.log(40, "Already created");
    return true;
  }
  fIPSecInterface = nethrel::NthVirtualInterfaceCreate(nethrel::kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  if (!fIPSecInterface) {
    l.log(40, "NthVirtualInterfaceCreate failed");
    return false;
  }
  // The tunnel rides on the Wi-Fi link: its MTU, asked of the kernel, bounds the tunnel's
  // (getIPSecMTU takes 0 as unknown, 1500).
  numbrel::InterfaceStats wifi;
  const std::string wifiName = Inputs(*this).getWifiInterfaceName();
  const uint32_t wifiMTU = numbrel::copyInterfaceStatsByName(wifiName, &wifi) == 0 ? wifi.mtu : 0;
  if (!nethrel::NthVirtualInterfaceSetMTU(fIPSecInterface, TechSettings::getIPSecMTU(wifiMTU)))
    l.log(40, "NthVirtualInterfaceSetMTU failed");
  fIPSecInterfaceName = nethrel::NthVirtualInterfaceCopyName(fIPSecInterface);
  l.log(40, "IPSec virtual interface %s created", fIPSecInterfaceName.c_str());
  return true;
}

void TechDataContextImpl::releaseIPSecInterface_sync() {
  assertSynchronized();
  if (!fIPSecInterface) return;
  nethrel::NthVirtualInterfaceRelease(fIPSecInterface);
  logger("releaseIPSecInterface").log(40, "IPSec virtual interface %s released", fIPSecInterfaceName.c_str());
  fIPSecInterfaceName.clear();
  fIPSecInterface.reset();
}

// ---- Activation ----------------------------------------------------------------------------------

ZIVError TechDataContextImpl::canActivate(const DataSettingsInterfaceRef& settings, int32_t, int32_t, int32_t,
                                          int32_t) {
  return checkActivation(settings);
}

ZIVError TechDataContextImpl::checkActivation(const DataSettingsInterfaceRef& given) {
  const hvu::StaticLogger l = logger("canActivate");
  if (ZIVError base = checkImsPref(given)) return base;
  if (fStatus != kTechStatusConnecting && fStatus != kTechStatusConnected && fStatus != kTechStatusReasserting &&
      !isPolicyAllowed()) {
    l.log(40, "Policy not allowed");
    return static_cast<ZIVError>(-1);
  }
  const bool simReady = fDriver->isSimReady();
  const bool impiUser = fDriver->hasImpiUser();
  if (!simReady || !impiUser) {
    std::optional<std::string> identifier;
    auto carrier = TsSharedRef<TsDictionaryRef>::adopt(copyCarrierTechSettings());
    identifier = stringOf(TsDictionaryGetValueForKey(dictOf(TsDictionaryGetValueForKey(carrier.get(), "IKE")),
                                                     "LocalIdentifier"));
    if (!identifier) {
      auto defaults = TsSharedRef<TsDictionaryRef>::adopt(copyDefaultTechPlist("default_tech"));
      identifier = stringOf(TsDictionaryGetValueForKey(dictOf(TsDictionaryGetValueForKey(defaults.get(), "IKE")),
                                                       "LocalIdentifier"));
    }
    if (!identifier) {
      l.log(40, "Cannot find LocalIdentifier.\n");
      return static_cast<ZIVError>(-8);
    }
    if (!simReady && identifier->find("$imsi") != std::string::npos) {
      l.log(40, "IMSI is not ready yet");
      return static_cast<ZIVError>(-1);
    }
    if (!impiUser && identifier->find("$impi_user") != std::string::npos) {
      l.log(40, "IMPI is not ready yet");
      return static_cast<ZIVError>(-1);
    }
  }
  auto settings = std::dynamic_pointer_cast<DataSettings>(given);
  bool forced = false;
  const DataContextType type = settings ? settings->getContextTypePreference(&forced) : kDataContextUnknown;
  auto active = activeSettings();
  if (type == kDataContextTech) {
    if (!fWiFiAvailable) return static_cast<ZIVError>(-5);
  } else if (type == kDataContextBB) {
    if ((active && active->hasConnectionType(kDataConnectionInternet)) || !fDriver->isIWLanOverCellularAllowed())
      return static_cast<ZIVError>(-1);
    if (int32_t state = fDriver->getInternetConnectionState(kDataProtocolFamilyAny))
      return static_cast<ZIVError>(state);
  } else {
    return static_cast<ZIVError>(-1);
  }
  if (active && active->hasConnectionType(kDataConnectionIM) && !TechSettings::isWifiCallingAllowedInRoaming() &&
      !HvLocationBasedCountryDetermination::isInHomeCountry())
    return static_cast<ZIVError>(-2);
  return kNoError;
}

void TechDataContextImpl::activateDataContext(DataProtocolFamily family, const std::string& reason,
                                              const std::string& detail, bool handover) {
  if (isSynchronized()) {
    activateDataContext_sync(family, reason, detail, handover);
    return;
  }
  executeBlock([this, alive = fAlive, family, reason, detail, handover] {
    if (*alive) activateDataContext_sync(family, reason, detail, handover);
  });
}

bool TechDataContextImpl::activateDataContext_sync(DataProtocolFamily requested, const std::string& reason,
                                                   const std::string& detail, bool handover) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("activateDataContext");
  uint32_t family = requested;
  l.log(40, "%sfor %s", handover ? "handOver " : "", familyName(family));
  bool v4Required = false;
  bool v6Required = false;
  if (family & kDataProtocolFamilyIPv4) {
    v4Required = true;
    l.log(40, "Setting v4Required to true");
  }
  if (family & kDataProtocolFamilyIPv6) {
    v6Required = true;
    l.log(40, "Setting v6Required to true");
  }
  if (family == 0) family = kDataProtocolFamilyIPv4v6;
  auto settings = activeSettings();
  auto alreadyUp = [&]() -> bool {
    fCollocation->postPdpContextStateChangeNotification("tech no effect", false, false);
    if (fActiveDataSettings) fActiveDataSettings->handleDataContextNoEffect();
    const uint32_t connected = fIPFamilyConnected & family;
    if (connected == 0) {
      l.log(40, "None of the requested ipFamily %s is in conneted %s", familyName(family),
            familyName(fIPFamilyConnected));
      return false;
    }
    l.log(40, "%sthe requested ipFamily %s is already conneted %s", connected != family ? "part of " : "",
          familyName(family), familyName(fIPFamilyConnected));
    fIPFamilyRequested |= connected;
    l.log(40, "in %s fIPFamilyRequested changed to %s", techTunnelStatusString(fStatus),
          familyName(fIPFamilyRequested));
    if (fIPv4Required && !(fIPFamilyConnected & 1)) {
      l.log(40, "%s is not supported, activation failed", familyName(kDataProtocolFamilyIPv4));
      return false;
    }
    if (fIPv6Required && !(fIPFamilyConnected & 2)) {
      l.log(40, "%s is not supported, activation failed", familyName(kDataProtocolFamilyIPv6));
      return false;
    }
    return true;
  };
  if (settings) {
    DataProtocolFamily validated = static_cast<DataProtocolFamily>(family);
    if (!settings->validateIPFamily(validated, v4Required, v6Required, static_cast<DataMode>(14), 1)) {
      l.log(40, "DataSettings does not want us to proceed, bailing");
      alreadyUp();
      return false;
    }
    family = validated;
  }
  l.log(40, "Validated activate IPFamily is %s", familyName(family));
  switch (fStatus) {
    case kTechStatusDisconnecting:
      l.log(40, "Still in disconnecting");
      return false;
    case kTechStatusConnected:
    case kTechStatusReasserting:
      return alreadyUp();
    default:
      break;
  }
  fIPv4Required |= v4Required;
  fIPv6Required |= v6Required;
  fIPFamilyRequested |= family;
  l.log(40, "in %s fIPFamilyRequested changed to %s", techTunnelStatusString(fStatus), familyName(fIPFamilyRequested));
  if (fStatus == kTechStatusConnecting) return true;

  fActivationReason = reason;
  fDeactivateReason.clear();
  fDeactivateRequester.clear();
  fText4.clear();
  fText5.clear();
  fText6.clear();
  fActivationStartTime = nowMs();
  if (!handover) {
    if (auto submitter = kmd::metrics::getMetricsSubmitter()) {
      const int32_t index = getContextId();
      submitter->getQueue()->async([index, reason, detail, family] {
        kmd::metrics::submitPdpContextActStart(index, reason, detail, static_cast<int>(family), 1);
      });
    }
  }
  const uint32_t allowed = settings ? settings->getAllowedProtocolMask(1) : kDataProtocolFamilyIPv4;
  Inputs inputs(*this);
  if (!buildTechIkeSettings(inputs, allowed, handover, fSettings)) {
    l.log(40, "TechDataContext::getSettings failed");
    fStatusReason = kNthIPSecNotifyIKEAppStatusFailedToSetting;
    failActivation_sync(fIPFamilyRequested);
    return false;
  }
  fTransportType = fSettings.fTransportType;
  if (!fSettings.fPCSCFOverrides.empty()) fPCSCFOverrides = fSettings.fPCSCFOverrides;
  const uint32_t remembered = fIPFamilyRequested;
  if (startIPSecConnection_sync()) return true;
  fStatusReason = kNthIPSecNotifyIKEAppStatusSetupFailure;
  cleanupIPRequireds_sync(kDataProtocolFamilyIPv4v6);
  executeBlock([this, alive = fAlive, remembered] {
    if (*alive) failActivation_sync(remembered);
  });
  return false;
}

void TechDataContextImpl::failActivation_sync(uint32_t families) {
  assertSynchronized();
  invalidateSession_sync(true);
  handleDataContextIPActivateFailed_sync(families);
}

void TechDataContextImpl::cleanupIPRequireds_sync(uint32_t families) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("cleanupIPRequireds");
  if ((families & 1) && fIPv4Required) {
    fIPv4Required = false;
    l.log(40, "Clearing fIPv4Required to false");
  }
  if ((families & 2) && fIPv6Required) {
    fIPv6Required = false;
    l.log(40, "Clearing fIPv6Required to false");
  }
}

// ---- Deactivation and tear-down ----------------------------------------------------------------------

bool TechDataContextImpl::deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                                                const std::string& requester) {
  if (isSynchronized()) return deactivateDataContext_sync(family, reason, requester);
  executeBlock([this, alive = fAlive, family, reason, requester] {
    if (*alive) deactivateDataContext_sync(family, reason, requester);
  });
  return true;
}

bool TechDataContextImpl::deactivateDataContext_sync(DataProtocolFamily requested, DataContextDeactivateReason reason,
                                                     const std::string& requester) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("deactivateDataContext");
  l.log(40, "for %s reason %s", familyName(requested), asString(reason));
  if (reason == DataContextDeactivateReason::kDataContextDeactivateNoData && fTransportType == kDataContextTech) {
    l.log(40, "we are not using cell, no need to drop due to no Data");
    return false;
  }
  if (reason == DataContextDeactivateReason::kDataContextDeactivateNoWiFi && fTransportType == kDataContextBB) {
    l.log(40, "we are using cell, no need to drop due to no WiFI");
    return false;
  }
  const uint32_t family = requested == 0 ? 3u : static_cast<uint32_t>(requested);
  if ((fIPFamilyRequested & family) == 0) {
    l.log(40, "%s is already down", familyName(family));
    return false;
  }
  fDeactivateReason = asString(reason);
  fDeactivateRequester = requester;
  cleanupIPRequireds_sync(family);
  fIPFamilyRequested &= ~family;
  l.log(40, "fIPFamilyRequested changed to  %s", familyName(fIPFamilyRequested));
  if (fIPFamilyRequested != 0) return true;
  switch (fStatus) {
    case kTechStatusInvalid:
    case kTechStatusDisconnected:
    case kTechStatusDisconnecting:
      l.log(40, "IKE Connection has stopped already");
      return true;
    case kTechStatusConnected:
    case kTechStatusReasserting:
      setStatus_sync(kTechStatusDisconnecting);
      break;
    default:
      break;
  }
  fStatusReason = kReasonUserRequested;
  const uint32_t status = fStatus;
  executeBlock([this, alive = fAlive, status] {
    if (!*alive) return;
    invalidateSession_sync(true);
    if (status == kTechStatusDisconnecting) handleDataContextIPDeactivated_sync();
    if (status == kTechStatusConnecting) handleDataContextIPAborted_sync();
  });
  shouldDoneLowPower_sync();
  return true;
}

void TechDataContextImpl::removeFirstChildSAPolicies_sync() {
  assertSynchronized();
  if (!fPolicySession) return;
  fPolicySession->removeAllPolicies();
  fPolicySession->apply();
  fPolicySession.reset();
}

void TechDataContextImpl::invalidateSession_sync(bool releaseSession) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("invalidateSession");
  deleteTimer(fIPv6ConfigTimer);
  deleteTimer(fInternetWaitTimer);
  fInDNSResolving = false;
  fWaitingForInternet = false;
  if (fIPSecInterface) {
    if (!nethrel::NthVirtualInterfaceRemoveAllAddresses(fIPSecInterface))
      l.log(40, "NthVirtualInterfaceRemoveAllAddresses failed");
    // The DNS servers go with the addresses: published without them, the link would keep a
    // resolver entry naming servers that only the torn-down tunnel reaches.
    if (!nethrel::NthVirtualInterfaceSetDNSServers(fIPSecInterface, {}))
      l.log(40, "NthVirtualInterfaceSetDNSServers failed with dnses %s.", "");
    if (!nethrel::NthVirtualInterfaceUpdateAdHocService(fIPSecInterface))
      l.log(40, "NthVirtualInterfaceUpdateAdHocService failed");
  }
  if (fSessionRef && releaseSession) {
    nethrel::NthIPSecIKEInvalidateSession(fSessionRef);
    l.log(40, "NthIPSecIKEInvalidateSession ok");
  }
  fIPFamilyRequested = 0;
  fIPv4Required = false;
  fIPv6Required = false;
  fDriver->clearActivating(getContextId());
  fPCSCFAddresses.clear();
  fFirstChildConfig = {};
  fConnectedConditions = 0;
  fSessionRef.reset();
  removeFirstChildSAPolicies_sync();
  fIkeChildId = 0;
  fWaitingForKeepAliveReponse = false;
  fInDisconnectingHandover = false;
  setStatus_sync(kTechStatusInvalid);
}

void TechDataContextImpl::handleIKESessionDown_sync(uint32_t previousStatus, int32_t reason) {
  assertSynchronized();
  if (reason == kReasonServerStoppedResponding && fWaitingForKeepAliveReponse) {
    DataServiceInterface* data = getDataServiceInterface();
    if (auto keepAlive = data ? data->getTechKeepAliveController() : nullptr)
      keepAlive->shrinkKeepAliveInterval(getContextId());
    fWaitingForKeepAliveReponse = false;
  }
  fStatusReason = reason;
  if (previousStatus == kTechStatusConnected || previousStatus == kTechStatusReasserting) {
    handleDataContextIpNetworkDisconnected_sync();
    return;
  }
  const uint32_t remembered = fIPFamilyRequested;
  invalidateSession_sync(true);
  if (previousStatus == kTechStatusDisconnecting) handleDataContextIPDeactivated_sync();
  if (previousStatus == kTechStatusConnecting) handleDataContextIPActivateFailed_sync(remembered);
  shouldDoneLowPower_sync();
}

void TechDataContextImpl::handleDataContextIpNetworkDisconnected_sync() {
  assertSynchronized();
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextNetworkDisconnect(fIPFamilyConnected, 6, 38);
  fInDisconnectingHandover = true;
  if (fCollocation->handleDataContextNetworkDisconnect(static_cast<DataProtocolFamily>(fIPFamilyConnected), *this))
    return;
  if (fInHandlingLowPower && fConnectedConditions == kAllConditions && !fIPv6ConfigTimer) {
    logger("handleDataContextIpNetworkDisconnected").log(40, "Not possible to handover, tell SD to de-register");
    event::controlServiceOnLowPowerModeTransistion(true);
    return;
  }
  invalidateSession_sync(true);
  handleDataContextIPDeactivated_sync();
}

void TechDataContextImpl::handleDataContextIPActivateFailed_sync(uint32_t families) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleDataContextIPActivateFailed");
  l.log(40, "Reporting error since we are done with this context");
  if (fActiveDataSettings &&
      fActiveDataSettings->handleDataContextActivateFailed(kTechActivateFailedError, fDriver->getWiServiceMask())) {
    l.log(40, "A fallback activation has been triggered");
    return;
  }
  bool posted = false;
  for (DataProtocolFamily f : {kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6}) {
    if (!(families & f)) continue;
    posted = fCollocation->postPdpContextActivateError(f, kTechActivateFailedError, *this, fStatusReason) || posted;
  }
  if (posted) fCollocation->postPdpContextStateChangeNotification("tech activate fail", true, false);
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextDeactivated();
  fDriver->contextDeactivated();
  fCollocation->handleDataContextActivateFailed(static_cast<DataProtocolFamily>(families), *this);
}

void TechDataContextImpl::handleDataContextIPAborted_sync() {
  assertSynchronized();
  if (fStatus != kTechStatusInvalid) return;
  logger("handleDataContextIPAborted").log(40, "Done with this context");
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextAborted();
  fDriver->contextDeactivated();
}

void TechDataContextImpl::handleDataContextIPDeactivated_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleDataContextIPDeactivated");
  if (fIPFamilyConnected == 0) {
    l.log(40, "Context is already deactivated");
    return;
  }
  DataServiceInterface* data = getDataServiceInterface();
  if (auto keepAlive = data ? data->getTechKeepAliveController() : nullptr) keepAlive->stopKeepAlive(getContextId());
  bool offline = false;
  for (DataProtocolFamily f : {kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6})
    if (fIPFamilyConnected & f) offline = fCollocation->handleDataContextIPOffline(f, *this) || offline;
  if (offline)
    fCollocation->postPdpContextStateChangeNotification("tech deactivated", true, false);
  else
    fCollocation->postPdpContextStateChangeNotification("tech already deactivated", false, false);
  const uint32_t was = fIPFamilyConnected;
  fIPFamilyConnected = 0;
  l.log(40, "Done with this context for %s", familyName(was));
  fPCSCFAddresses.clear();
  fActiveInterfaceName.clear();
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextDeactivated();
  fDriver->contextDeactivated();
}

// ---- The tunnel ----------------------------------------------------------------------------------

bool TechDataContextImpl::startIPSecConnection_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("startIPSecConnection");
  if (!fIPSecInterface) {
    l.log(40, "No IPSec Interface created, failed");
    return false;
  }
  if (fSessionRef) {
    l.log(40, "Seems IPSec is under connection, failed");
    return false;
  }
  if (ZIVError code = checkActivation(fActiveDataSettings)) {
    l.log(40, "canActivate check failed with error %s, failed", ZIVErrorString(code));
    return false;
  }
  setStatus_sync(kTechStatusConnecting);
  if (fTransportType == kDataContextBB) {
    fWaitingForInternet = fDriver->activateInternetContextForIWLan();
    if (fWaitingForInternet) {
      // The Internet context may never come: the wait ends as an activation failure.
      createTimer("Internet wait timer", fInternetWaitTimer, kInternetWaitMsec, [this] {
        deleteTimer(fInternetWaitTimer);
        if (!fWaitingForInternet) return;
        logger("startIPSecConnection").log(40, "Internet context did not come up, failed");
        fStatusReason = 511;
        failActivation_sync(fIPFamilyRequested);
      }, 0);
      return true;
    }
  }
  if (resolveRemoteAddress_sync()) return fInDNSResolving;
  TsMutableDictionaryRef ike = const_cast<TsMutableDictionaryRef>(fSettings.fIkeData.get());
  const bool first = fDriver->reportActivatingCheckFirst(getContextId(), fTransportType);
  TsDictionarySetValueForKey(ike, "InitialContact", first ? kTsBooleanTrue : kTsBooleanFalse);
  l.log(40, "fIkeData value is: %s", TsDescription(ike).c_str());
  l.log(40, "fFirstChildData value is: %s", TsDescription(fSettings.fFirstChildData.get()).c_str());
  auto settings = activeSettings();
  if (settings && settings->getIRatAppType() == 1) {
    l.log(40, "Set traffic class to voice");
    nethrel::NthVirtualInterfaceSetTrafficClass(fIPSecInterface, nethrel::kNthTrafficClassVoice);
  }
  fSessionRef = nethrel::NthIPSecIKECreateSession("Wendmire Tech Session", ike, fSettings.fFirstChildData.get(),
                                                  fIPSecInterface, &TechDataContextImpl::sessionCallback, this);
  bool ok = fSessionRef != nullptr;
  if (!ok) l.log(40, "NthIPSecIKECreateSession failed");
  if (ok && !nethrel::NthIPSecIKESetDispatchQueue(fSessionRef, getQueue())) {
    l.log(40, "NthIPSecIKESetDispatchQueue failed");
    ok = false;
  }
  if (ok) {
    fIkeChildId = nethrel::NthIPSecIKEStartConnection(fSessionRef);
    if (fIkeChildId == 0) {
      l.log(40, "NthIPSecIKEStartConnection failed");
      ok = false;
    } else {
      l.log(40, "NthIPSecIKEStartConnection ikeChildId=0x%04x", fIkeChildId);
      return true;
    }
  }
  invalidateSession_sync(true);
  return false;
}

bool TechDataContextImpl::resolveRemoteAddress_sync() {
  assertSynchronized();
  TsMutableDictionaryRef ike = const_cast<TsMutableDictionaryRef>(fSettings.fIkeData.get());
  const std::string name = stringOf(TsDictionaryGetValueForKey(ike, "RemoteAddress")).value_or("");
  const IPAddress literal(name);
  if (!literal.isZero()) return false;
  bool waiting = false;
  const std::string address = fDriver->getResolvedAddress(name, getContextId(), fTransportType, waiting);
  if (!address.empty()) {
    setString(ike, "RemoteAddress", address);
    return false;
  }
  fInDNSResolving = waiting;
  return true;
}

void TechDataContextImpl::handleePDGResolved(const std::string& address) {
  executeBlock([this, alive = fAlive, address] {
    if (*alive) handleePDGResolved_sync(address);
  });
}

void TechDataContextImpl::handleePDGResolved_sync(const std::string& address) {
  assertSynchronized();
  if (fStatus != kTechStatusConnecting || !fInDNSResolving) return;
  fInDNSResolving = false;
  const uint32_t remembered = fIPFamilyRequested;
  if (!address.empty()) {
    setString(const_cast<TsMutableDictionaryRef>(fSettings.fIkeData.get()), "RemoteAddress", address);
    if (startIPSecConnection_sync()) return;
    fStatusReason = kNthIPSecNotifyIKEAppStatusSetupFailure;
  } else {
    const auto name = stringOf(TsDictionaryGetValueForKey(fSettings.fIkeData.get(), "RemoteAddress"));
    logger("handleePDGResolved").log(40, "Failed to resolve DNS name for ePDG %s", name ? name->c_str() : "???");
    fStatusReason = kNthIPSecNotifyIKEAppStatusNameResolveFailure;
  }
  failActivation_sync(remembered);
}

void TechDataContextImpl::handleInternetActivated() {
  executeBlock([this, alive = fAlive] {
    if (*alive) handleInternetActivated_sync();
  });
}

void TechDataContextImpl::handleInternetActivated_sync() {
  assertSynchronized();
  if (!fWaitingForInternet) return;
  fWaitingForInternet = false;
  deleteTimer(fInternetWaitTimer);
  if (fStatus == kTechStatusReasserting) {
    continueMOBIKEToInternet_sync();
    return;
  }
  if (fStatus != kTechStatusConnecting) return;
  const uint32_t remembered = fIPFamilyRequested;
  if (startIPSecConnection_sync()) return;
  fStatusReason = kNthIPSecNotifyIKEAppStatusSetupFailure;
  failActivation_sync(remembered);
}

void TechDataContextImpl::sessionCallback(nethrel::NthIPSecIKESession* session, uint32_t childId, uint32_t type,
                                          TsTypeRef data, void* context) {
  static_cast<TechDataContextImpl*>(context)->TechDataContextCallback_sync(session, childId, type, data);
}

void TechDataContextImpl::TechDataContextCallback_sync(nethrel::NthIPSecIKESession* session, uint32_t childId,
                                                       uint32_t type, TsTypeRef data) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("TechDataContextCallback");
  l.log(40, "notification type=0x%04x ikeRef=%p ikeChildId=0x%04x", type, static_cast<void*>(session), childId);
  if (data) l.log(40, "notification data is %s", TsDescription(data).c_str());
  if (!fSessionRef) {
    l.log(40, "fSessionRef is empty, ignoring the notification");
    return;
  }
  if (fSessionRef.get() != session) {
    l.log(40, "IKE reference %p did not match. Invalid notification", static_cast<void*>(session));
    return;
  }
  const uint32_t kind = (type >> 8) & 0xF;
  if (childId == 0) {
    if ((type >> 12) != 0x1) return;
    if (kind == 0x0) {
      l.log(40, "IPSec helper is gone\n.");
      fStatusReason = reasonCode(data);
      if (fStatus == kTechStatusConnected || fStatus == kTechStatusReasserting) {
        handleDataContextIpNetworkDisconnected_sync();
      } else if (fStatus == kTechStatusConnecting) {
        const uint32_t remembered = fIPFamilyRequested;
        invalidateSession_sync(false);
        handleDataContextIPActivateFailed_sync(remembered);
      }
    } else if (kind == 0x2) {
      if (TsArrayRef items = arrayOf(data)) onlineWithConfigInfo_sync(items);
    } else if (kind == 0x1) {
      const uint32_t status = type & 0xFF;
      if (status == kTechStatusDisconnected) {
        handleIKESessionDown_sync(fStatus, reasonCode(data));
      } else if (status == kTechStatusConnected) {
        if (fStatus == kTechStatusDisconnecting) return;
        if (fStatus == kTechStatusReasserting) {
          l.log(40, "Back to connected from MOBIKE handover.");
          setStatus_sync(kTechStatusConnected);
          return;
        }
        if (fConnectedConditions & kConditionIkeConnected) return;
        fConnectedConditions |= kConditionIkeConnected;
        checkConnectedConditions_sync();
      } else {
        setStatus_sync(status);
      }
    }
    return;
  }
  if (childId != fIkeChildId) {
    l.log(40, "TechDataContext::TechDataContextCallback: Can't find the specific ChildSA, type=0x%04x", type);
    return;
  }
  l.log(40, "TechDataContext::TechDataContextCallback: for %s, type=0x%04x", "FirstChild", type);
  if (type == nethrel::kNthNotifyStatusDisconnected) {
    handleIKESessionDown_sync(fStatus, reasonCode(data));
  } else if (type == nethrel::kNthNotifyStatusConnected) {
    if (fStatus == kTechStatusDisconnecting || (fConnectedConditions & kConditionChildConnected)) return;
    fConnectedConditions |= kConditionChildConnected;
    checkConnectedConditions_sync();
  } else if ((type & 0xFF00) == 0x1200) {
    TsDictionaryRef config = dictOf(data);
    if (!config || !TsDictionaryGetValueForKey(config, "TrafficSelectorsLocal")) return;
    fFirstChildConfig = TsSharedRef<TsDictionaryRef>(config);
    if (fConnectedConditions & kConditionChildConfiguration) return;
    fConnectedConditions |= kConditionChildConfiguration;
    checkConnectedConditions_sync();
  }
}

void TechDataContextImpl::onlineWithConfigInfo_sync(TsArrayRef items) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("onlineWithConfigInfo");
  fIPV4Address = fIPV4Dns[0] = fIPV4Dns[1] = fIPV4NetMask = IPAddress();
  fIPV6Address = fIPV6Dns[0] = fIPV6Dns[1] = fIPV6NetMask = IPAddress();
  auto nextFree = [](IPAddress (&slots)[2], const IPAddress& value) {
    for (IPAddress& slot : slots)
      if (slot.isZero()) {
        slot = value;
        return;
      }
  };
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    TsDictionaryRef item = dictOf(TsArrayGetValueAtIndex(items, i));
    const auto name = stringOf(TsDictionaryGetValueForKey(item, "Name"));
    if (!name) {
      l.log(40, "No Name in item %ld", static_cast<long>(i));
      continue;
    }
    const std::string text = stringOf(TsDictionaryGetValueForKey(item, "Address")).value_or("");
    const IPAddress address(text);
    if (*name == "AssignedIPv4Address") {
      fIPV4Address = address;
    } else if (*name == "AssignedIPv4NetMask") {
      fIPV4NetMask = address;
    } else if (*name == "AssignedIPv4DNS") {
      nextFree(fIPV4Dns, address);
    } else if (*name == "AssignedIPv6Address") {
      fIPV6Address = address;
      fIPV6NetMask = IPAddress(stringOf(TsDictionaryGetValueForKey(item, "Netmask")).value_or(""));
    } else if (*name == "AssignedIPv6DNS") {
      nextFree(fIPV6Dns, address);
    } else if (*name == "AssignedPCSCFIPv4" || *name == "AssignedPCSCFIPv6") {
      if (text.empty()) {
        l.log(40, "%s is present but %s empty, ignoring", name->c_str(), "Address");
      } else {
        fPCSCFAddresses.push_back(text);
        l.log(40, *name == "AssignedPCSCFIPv4" ? "added IPv4 pcscf %s" : "added IPv6 pcscf %s", text.c_str());
      }
    } else {
      l.log(40, "got unrecognized name %s in item %ld in config Array", name->c_str(), static_cast<long>(i));
    }
  }
  const bool v4 = !fIPV4Address.isZero() && fIPV4Address.isIPv4();
  const bool v6 = !fIPV6Address.isZero() && fIPV6Address.isIPv6();
  if (!v4 && !v6) return;
  if (v4) fIPFamilyConnected |= kDataProtocolFamilyIPv4;
  if (v6) {
    fIPV6Address.setPrefixLength(fIPV6NetMask.isZero() ? 64 : fIPV6NetMask.prefixLengthOfMask());
    l.log(40, "Original IPv6 address is %s", fIPV6Address.toString().c_str());
    SeedSource source = gSeedSource.load();
    uint8_t id[8];
    randomInterfaceId(source ? source() : urandomSeed(), id);
    uint8_t bytes[16];
    std::copy(fIPV6Address.bytes(), fIPV6Address.bytes() + 16, bytes);
    std::copy(id, id + 8, bytes + 8);
    const uint8_t prefix = fIPV6Address.getPrefixLength();
    fIPV6Address.setIPv6Bytes(bytes, 16);
    fIPV6Address.setPrefixLength(prefix);
    l.log(40, "Auto generated IPv6 address is %s", fIPV6Address.toString().c_str());
    fIPFamilyConnected |= kDataProtocolFamilyIPv6;
  }
  const bool v4Required = fIPv4Required;
  const bool v6Required = fIPv6Required;
  fIPFamilyRequested &= fIPFamilyConnected;
  l.log(40, "fIPFamilyRequested changed to %s", familyName(fIPFamilyRequested));
  if (fIPFamilyRequested != 0) {
    if (!(fConnectedConditions & kConditionConfiguration)) {
      fConnectedConditions |= kConditionConfiguration;
      checkConnectedConditions_sync();
    }
  } else {
    invalidateSession_sync(true);
  }
  uint32_t missing = 0;
  if (v4Required && !(fIPFamilyConnected & 1)) {
    l.log(40, "%s wasn't activated, activation failed", familyName(kDataProtocolFamilyIPv4));
    missing = kDataProtocolFamilyIPv4;
  } else if (v6Required && !(fIPFamilyConnected & 2)) {
    l.log(40, "%s wasn't activated, activation failed", familyName(kDataProtocolFamilyIPv6));
    missing = kDataProtocolFamilyIPv6;
  }
  if (missing) {
    fStatusReason = kNthIPSecNotifyIKEAppStatusNotReceiveIPAddress;
    if (fIPFamilyRequested == 0)
      executeBlock([this, alive = fAlive, missing] {
        if (*alive) handleDataContextIPActivateFailed_sync(missing);
      });
  }
}

void TechDataContextImpl::failOnline_sync(const char* operation) {
  assertSynchronized();
  fStatusReason = kNthIPSecNotifyIKEAppStatusFailToConfigInterface;
  const uint32_t remembered = fIPFamilyRequested;
  for (DataProtocolFamily f : {kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6}) {
    const bool online = f == kDataProtocolFamilyIPv4 ? fIsActivatedV4 : fIsActivatedV6;
    if (online) fCollocation->handleDataContextIPOffline(f, *this);
  }
  (void)operation;
  fIPFamilyConnected = 0;
  failActivation_sync(remembered);
}

void TechDataContextImpl::checkConnectedConditions_sync() {
  assertSynchronized();
  if (fConnectedConditions != kAllConditions) return;
  const hvu::StaticLogger l = logger("checkConnectedConditions");
  l.log(40, "All Conditions met, install ChildSA Policies, and configure pdp_ip1");
  if (!installFirstChildSAPolicies_sync()) {
    l.log(40, "installFirstChildSAPolicies for ikeChildId=0x%04x failed", fIkeChildId);
    // Without the policies the tunnel carries nothing: fail instead of going online.
    failOnline_sync("checkConnectedConditions");
    return;
  }
  l.log(40, "installFirstChildSAPolicies for ikeChildId=0x%04x ok", fIkeChildId);
  setStatus_sync(kTechStatusConnected);
  const uint32_t requested = fIPFamilyRequested;
  if (requested & kDataProtocolFamilyIPv4) {
    if (ZIVError error = fCollocation->bringOnline(kDataProtocolFamilyIPv4, *this)) {
      (void)error;
      l.log(40, "Error bringing interface online for %s", familyName(kDataProtocolFamilyIPv4));
      failOnline_sync("bringOnline");
      return;
    }
    if (requested == kDataProtocolFamilyIPv4) {
      l.log(40, "IPv4 Interface is up");
      handleDataContextIPActivated_sync();
      return;
    }
  }
  if (requested & kDataProtocolFamilyIPv6) {
    if (fCollocation->bringOnline(kDataProtocolFamilyIPv6, *this) != kNoError) {
      l.log(40, "Error bringing interface online for %s", familyName(kDataProtocolFamilyIPv6));
      failOnline_sync("bringOnline");
      return;
    }
    createTimer("IPv6 Configuration timer", fIPv6ConfigTimer, kIPv6ConfigMsec, [this] {
      logger("fIPv6ConfigTimer").log(40, "fIPv6ConfigTimer timer fired");
      deleteTimer(fIPv6ConfigTimer);
      handleDataContextIPActivated_sync();
    }, 0);
  }
}

bool TechDataContextImpl::installFirstChildSAPolicies_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("installFirstChildSAPolicies");
  if (!fSessionRef || fIkeChildId == 0) return false;
  if (!fFirstChildConfig) {
    l.log(40, "No Traffic Selectors dictionary");
    return false;
  }
  TsArrayRef local = arrayOf(TsDictionaryGetValueForKey(fFirstChildConfig.get(), "TrafficSelectorsLocal"));
  TsArrayRef remote = arrayOf(TsDictionaryGetValueForKey(fFirstChildConfig.get(), "TrafficSelectorsRemote"));
  if (!local || !remote) {
    l.log(40, "No Local or Remote Traffic Selectors");
    return false;
  }
  if (TsArrayGetCount(local) == 0 || TsArrayGetCount(remote) == 0) {
    l.log(40, "Empty Local or Remote Traffic Selectors dictionary");
    return false;
  }
  if (!fPolicySession) fPolicySession = std::make_unique<nethrel::PolicySession>("NthIPSecIKE Child");
  fPolicySession->removeAllPolicies();
  auto add = [&](uint32_t order, TsSharedRef<TsDictionaryRef> condition, TsSharedRef<TsDictionaryRef> result) {
    TsTypeRef values[] = {condition.get()};
    auto conditions = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(values, 1));
    l.log(40, "NthPolicy to add: policySession %p:", static_cast<void*>(fPolicySession.get()));
    l.log(40, "\tconditionsArray: %s", TsDescription(conditions.get()).c_str());
    l.log(40, "\tresultDictionary: %s", TsDescription(result.get()).c_str());
    return fPolicySession->addPolicy(order, conditions.get(), result.get());
  };
  const auto remoteAddress = stringOf(TsDictionaryGetValueForKey(fSettings.fIkeData.get(), "RemoteAddress"));
  if (!remoteAddress) {
    l.log(40, "Failed to create conditions and result");
    return false;
  }
  auto skipResult = dictionary({{"Result", "Skip"}});
  auto zero = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(0));
  TsDictionarySetValueForKey(const_cast<TsMutableDictionaryRef>(skipResult.get()), "SkipOrder", zero.get());
  if (!add(10, dictionary({{"ConditionType", "RemoteAddressSubnet"}, {"Address", *remoteAddress}}), skipResult))
    return false;
  const auto internal = stringOf(TsDictionaryGetValueForKey(fSettings.fIkeData.get(), "InternalInterface"));
  for (TsIndex i = 0; i < TsArrayGetCount(local); ++i) {
    TsDictionaryRef ls = dictOf(TsArrayGetValueAtIndex(local, i));
    const auto lType = stringOf(TsDictionaryGetValueForKey(ls, "TSType"));
    const auto lStart = stringOf(TsDictionaryGetValueForKey(ls, "TSStartAddress"));
    if (!lType || !lStart) continue;
    for (TsIndex j = 0; j < TsArrayGetCount(remote); ++j) {
      TsDictionaryRef rs = dictOf(TsArrayGetValueAtIndex(remote, j));
      if (numberOr0(TsDictionaryGetValueForKey(ls, "TSProtocol")) !=
              numberOr0(TsDictionaryGetValueForKey(rs, "TSProtocol")) ||
          stringOf(TsDictionaryGetValueForKey(rs, "TSType")) != lType)
        continue;
      auto condition = internal ? dictionary({{"ConditionType", "BoundInterface"}, {"InterfaceName", *internal}})
                                : dictionary({{"ConditionType", "LocalAddressSubnet"}, {"Address", *lStart}});
      if (!add(100, condition, dictionary({{"Result", "IPTunnel"}, {"TunnelInterface", fIPSecInterfaceName}})))
        return false;
    }
  }
  return fPolicySession->apply();
}

bool TechDataContextImpl::installIPSecConnection_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("installIPSecConnection");
  if (!fSessionRef) return false;
  const std::string outgoing =
      stringOf(TsDictionaryGetValueForKey(fSettings.fIkeData.get(), "OutgoingInterface")).value_or("");
  if (!nethrel::NthVirtualInterfaceSetDelegateInterface(fIPSecInterface, outgoing)) {
    l.log(40, "NthVirtualInterfaceSetDelegateInterface failed");
    return false;
  }
  if (!fIPV4Address.isZero() &&
      !nethrel::NthVirtualInterfaceAddAddress(fIPSecInterface, fIPV4Address.toString(),
                                              fIPV4NetMask.isZero() ? "" : fIPV4NetMask.toString())) {
    l.log(40, "NthVirtualInterfaceAddAddress for v4 with (%s, %s) failed", fIPV4Address.toString().c_str(),
          fIPV4NetMask.toString().c_str());
    return false;
  }
  if (!fIPV6Address.isZero()) {
    IPAddress bare = fIPV6Address;
    bare.setPrefixLength(128);
    if (!nethrel::NthVirtualInterfaceAddAddress(fIPSecInterface, bare.toString(),
                                                fIPV6NetMask.isZero() ? "" : fIPV6NetMask.toString())) {
      l.log(40, "NthVirtualInterfaceAddAddress for v6 with (%s, %s) failed", bare.toString().c_str(),
            fIPV6NetMask.toString().c_str());
      return false;
    }
  }
  std::vector<std::string> dnses;
  for (const IPAddress* dns : {&fIPV4Dns[0], &fIPV4Dns[1], &fIPV6Dns[0], &fIPV6Dns[1]})
    if (!dns->isZero()) dnses.push_back(dns->toString());
  if (!dnses.empty()) {
    const std::string list = joined(dnses);
    l.log(40, "NthVirtualInterfaceSetDNSServers with dnses %s.", list.c_str());
    if (!nethrel::NthVirtualInterfaceSetDNSServers(fIPSecInterface, dnses)) {
      l.log(40, "NthVirtualInterfaceSetDNSServers failed with dnses %s.", list.c_str());
      return false;
    }
  }
  if (!nethrel::NthVirtualInterfaceSetRankNever(fIPSecInterface)) l.log(40, "NthVirtualInterfaceSetRankNever failed");
  if (!nethrel::NthVirtualInterfaceUpdateAdHocService(fIPSecInterface))
    l.log(40, "NthVirtualInterfaceUpdateAdHocService failed");
  return true;
}

bool TechDataContextImpl::handleDataContextIPActivated_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleDataContextIPActivated");
  if (!installIPSecConnection_sync()) {
    l.log(40, "installIPSecConnection failed for %p", static_cast<void*>(this));
    // An unconfigured interface black-holes traffic: report the failure instead of going online.
    failOnline_sync("installIPSecConnection");
    return true;
  }
  l.log(40, "installIPSecConnection good for %p", static_cast<void*>(this));
  fIPv4Required = false;
  fIPv6Required = false;
  DataServiceInterface* data = getDataServiceInterface();
  if (auto keepAlive = data ? data->getTechKeepAliveController() : nullptr) keepAlive->startKeepAlive(getContextId());
  auto settings = activeSettings();
  if (settings && settings->hasConnectionType(kDataConnectionIM)) {
    std::vector<std::string> proxies = fPCSCFAddresses;
    if (!fPCSCFOverrides.empty()) {
      l.log(40, "We have override pcscf address '%s', using it", fPCSCFOverrides.front().c_str());
      proxies = fPCSCFOverrides;
    }
    if (_IsInternalOrCarrierBuild()) {
      auto value = TsSharedRef<TsTypeRef>::adopt(
          copyPreferenceValue(TSSTR(kDaemonPreferencesDomain), TSSTR("PCSCFAddress"), nullptr));
      if (auto text = stringOf(value.get()); text && !text->empty()) {
        l.log(40, "PCSCF address substituted with %s", text->c_str());
        proxies = {*text};
      }
    }
    if (proxies.empty()) {
      l.log(40, "No proxy address found");
    } else {
      l.log(40, "%lu Proxies. Posting event", static_cast<unsigned long>(proxies.size()));
      auto list = TsSharedRef<TsArrayRef>::adopt(TsArrayCreateMutable());
      for (const auto& p : proxies) {
        auto s = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(p));
        TsArrayAppendValue(const_cast<TsMutableArrayRef>(list.get()), s.get());
      }
      auto dict = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateMutable());
      TsDictionarySetValueForKey(const_cast<TsMutableDictionaryRef>(dict.get()), "PCSCF", list.get());
      settings->updateProxy(dict.get());
    }
  }
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextActivated();
  fCollocation->postPdpContextStateChangeNotification("tech active", true, false);
  fDriver->contextActivated();
  return true;
}

void TechDataContextImpl::ipv6ServiceUp(const ZIVPacketAddress& address) {
  executeBlock([this, alive = fAlive, address] {
    if (*alive) ipv6ServiceUp_sync(address);
  });
}

void TechDataContextImpl::ipv6ServiceUp_sync(const IPAddress& address) {
  assertSynchronized();
  if (fConnectedConditions != kAllConditions) return;
  const hvu::StaticLogger l = logger("ipv6ServiceUp");
  if (!fIPv6ConfigTimer) {
    l.log(40, "IPv6 has configured or fIPv6ConfigTimer has been triggered already");
    return;
  }
  deleteTimer(fIPv6ConfigTimer);
  if (!address.isZero()) fIPV6Address = address;
  l.log(40, "IPv6 Interface is up with address %s", address.toString().c_str());
  handleDataContextIPActivated_sync();
}

// ---- Binding -------------------------------------------------------------------------------------

std::unique_ptr<TechDataContextInterface> makeTechDataContextImpl(int32_t index, TechDataDriverInterface& driver) {
  return std::make_unique<TechDataContextImpl>(index, driver);
}
