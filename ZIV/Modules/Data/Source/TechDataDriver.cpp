// The Wi-Fi data driver: contexts and settings slots per PDP context index, the served
// connection types, the relayed events, low power, the active count, the ePDG name resolution
// with the activation bookkeeping, the subscriber inputs and the dump.
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LowPowerEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SimFileEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/TechDataSettings.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/Common/IPAddress.h"

namespace {

hvu::StaticLogger driverLog(const char* method) { return makeLogger(std::string(TechDataDriverImpl::kName) + ":" + method); }

const char* text(bool value) { return value ? "true" : "false"; }

bool anySet(const std::vector<bool>& bits) { return std::find(bits.begin(), bits.end(), true) != bits.end(); }

// Compared with the state carried by pdpContextStateChange: reaching this value tells the contexts
// that the Internet is up, leaving it that it is down.
constexpr int32_t kInternetActive = 2;
// The one SIM file whose file_data events the driver acts on; finishCreation_sync passes the same
// path to run the first read.
constexpr auto kImpiFilePath = static_cast<subscriber::SimFilePath>(26);
constexpr int32_t kPreferCellular = 2;

std::shared_ptr<DataDriverInterface> makeTechDataDriver(DataDriverObserver& observer, DataServiceInterface&,
                                                        const hvu::concurrency::Monitor& parent) {
  return TechDataDriverImpl::create(observer, parent);
}

// The real driver replaces the stand-in wherever the Wi-Fi data path is linked.
const bool kBound = [] {
  // kBound exists for the side effect of its initialiser, which binds the maker while this unit's
  // statics are initialised.
  TechDataDriver::bindMaker(&makeTechDataDriver);
  return true;
}();

}  // namespace

// Creation takes two steps because init calls shared_from_this, which works only once a shared_ptr
// owns the driver. Calling init from the constructor would throw.
std::shared_ptr<TechDataDriverImpl> TechDataDriverImpl::create(DataDriverObserver& observer,
                                                               const hvu::concurrency::Monitor& parent) {
  auto driver = std::make_shared<TechDataDriverImpl>(observer, parent);
  driver->init();
  return driver;
}

// The base comes first because fRestModule takes the queue that getQueue returns. The constructor
// subscribes to nothing; that is left to init.
TechDataDriverImpl::TechDataDriverImpl(DataDriverObserver& observer, const hvu::concurrency::Monitor& parent)
    : TechDataDriverInterface(kName, WirelessTechnologyList(1), parent),
      fObserver(&observer),
      fStandIn(TechDataDriver::createStandIn(*this)),
      fRestModule(getQueue(), kName) {}

TechDataDriverImpl::~TechDataDriverImpl() {
  // The handlers capture a bare this, so the connections are cut before the members go. The host
  // client holds the same bare pointer and is detached by the cancellation.
  for (const event::Connection& c : fConnections) c.disconnect();
  cancelePDGResolution();
}

template <typename Event, typename Handler>
void TechDataDriverImpl::subscribe(Event& event, Handler handler) {
  // The owner is passed as a weak pointer, so the connections kept in fConnections do not hold the
  // driver alive. The slot runs the handler on the driver's queue and in its work group, which is
  // what lets the _sync handlers assert that they are synchronised.
  std::weak_ptr<void> owner = std::static_pointer_cast<void>(shared_from_this());
  auto call = [handler](auto&... args) {
    hvu::LogTag tag;
    handler(args...);
  };
  fConnections.push_back(event.connect(hvu::makeDispatchSlotWithGroup(getQueue(), std::move(call), getWorkGroup()),
                                       owner));
}

void TechDataDriverImpl::init() {
  // The five per-context vectors get the same length here, before the first subscription, so a
  // context index checked against this count is good for each of them.
  const int32_t count = static_cast<int32_t>(getProductConfiguration().pdpContextCount());
  for (int32_t i = 0; i < count; ++i) fDataContexts.push_back(TechDataContext::create(i, *this));
  fDataSettings.assign(count, nullptr);
  fActivatingContexts.assign(count, false);
  fDNSWaitingContexts.assign(count, false);
  fLowPowerPendingContexts.assign(count, false);

  subscribe(event::dataWifiAvailable, [this](bool available, const std::vector<std::string>& interfaces) {
    handleWifiAvailable_sync(available, interfaces);
  });
  subscribe(event::TechKeepAlive, [this](int id) { handleTechKeepAlive_sync(id); });
  subscribe(event::ImsFeatureChanged, [this](int, int) { handleImsFeatureChanged_sync(); });
  subscribe(event::IPv6ServiceUp,
            [this](int id, const ZIVPacketAddress& address) { handleIPv6ServiceUp_sync(id, address); });
  subscribe(event::exitLowPower, [this] { handleExitLowPower_sync(); });
  subscribe(event::wakeOnWifiChanged,
            [this](bool supported, const std::string& name) { handleWoWChanged_sync(supported, name); });
  // Only the second flag of the home pair reaches the handler; the data modes are ignored.
  subscribe(event::inHomeCountryUpdate,
            [this](const std::pair<bool, bool>& home, const std::pair<DataMode, DataMode>&) {
              handleInHomeCountryUpdate_sync(home.second);
            });
  subscribe(event::file_data,
            [this](subscriber::SimFilePath path, const std::shared_ptr<const std::vector<unsigned char>>&) {
              handleImpiFileAvailable_sync(path);
            });
  subscribe(event::pdpContextStateChange, [this](int, packet::State state, int mask, bool, IPFamily) {
    handlePdpContextStateChange_sync(static_cast<int32_t>(state), mask);
  });

  fRestModule.connect(restEndpoint());
  fSims.bind_impl(fRestModule, this, &TechDataDriverImpl::handleSimsChanged_sync, std::true_type{});
  fBlacklistedApps.bind_impl(fRestModule, this, &TechDataDriverImpl::handleBlacklistedApps_sync, std::true_type{});

  (void)RoamingHandler::getInstance();
  // Home is assumed until an event says otherwise. A first update of true is therefore no change,
  // while a first false renews the inter-RAT preferences.
  fInHomeCountry = true;

  // The rest runs on the driver's queue, which the creator's (the controller's) queue serves:
  // its handlers may only run there.
  std::shared_ptr<TechDataDriverImpl> self = std::static_pointer_cast<TechDataDriverImpl>(shared_from_this());
  // The block holds a strong reference, so the driver lives at least until its creation has
  // finished, even if the creator drops it at once.
  executeBlock([self, count] { self->finishCreation_sync(count); });
}

// Fetches the state that the subscriptions would only report on its next change: the Wi-Fi link,
// the SIMs and the IMPI file are read now and passed through the ordinary handlers.
void TechDataDriverImpl::finishCreation_sync(int32_t count) {
  assertSynchronized();

  std::shared_ptr<DataWifiMonitor> wifi = DataWifiMonitor::instance();
  // Without a monitor Wi-Fi counts as unavailable and the list stays empty. With one, the
  // interface name is passed on even while Wi-Fi is unavailable.
  const bool available = wifi && wifi->isWifiAvailable();
  std::vector<std::string> interfaces;
  if (wifi) {
    const std::string name = wifi->getInterfaceName();
    if (!name.empty()) {
      HVU_LOG(driverLog("TechDataDriver"), 40, "Found available WiFi interface: %s", name.c_str());
      interfaces.push_back(name);
    }
  }
  handleWifiAvailable_sync(available, interfaces);
  // The controller has to exist before refreshAllDataSettings asks for it, or no keep-alive
  // scheduler is created for the contexts.
  fObserver->createTechKeepAliveController(count);
  handleSimsChanged_sync();
  handleImpiFileAvailable_sync(kImpiFilePath);
  HVU_LOG(driverLog("TechDataDriver"), 40, "<%p> created", static_cast<void*>(this));
}

// With four contexts, 0 to 3 pass, while 4 and -1 are logged under the caller's method name and
// refused. Callers must leave on false, since they index the vectors next.
bool TechDataDriverImpl::knownContext(int32_t contextId, const char* method) {
  // A negative ID is as unknown as one past the end: neither may index the contexts.
  if (contextId >= 0 && contextId < getDataContextCount()) return true;
  HVU_LOG(driverLog(method), 40, "context ID %d is too large, not exist.", contextId);
  return false;
}

// The pointer is borrowed: the driver owns the context, and a holder must not outlive the driver.
// An unknown index gives null without a log line.
DataContextInterface* TechDataDriverImpl::getDataContext(int32_t index) {
  if (index < 0 || index >= getDataContextCount()) return nullptr;
  return fDataContexts[index].get();
}

// --- settings --------------------------------------------------------------------------------

void TechDataDriverImpl::refreshAllDataSettings(DataSettingsUpdateReason) {
  // Each context's slot is filled, refreshed or emptied according to its APN. The connection types
  // are handed out once, after the loop, because setupConfiguration compares all slots with each
  // other.
  const hvu::StaticLogger l = driverLog("refreshAllDataSettings");
  HVU_LOG(l, 40, "%s", "");
  fWiServiceMask = getWiServiceMaskFromCarrier(static_cast<uint32_t>(fWiServiceMask)) & 0xFFFFFFFFull;
  std::shared_ptr<TechKeepAliveInterface> keepAlive = fObserver->getTechKeepAliveController();
  std::shared_ptr<OstrelPDPConfig> config = OstrelPDPConfig::instance();
  for (int32_t i = 0; i < getDataContextCount(); ++i) {
    HVU_LOG(l, 40, "for %d", i);
    std::shared_ptr<APNInfo> apn = config ? config->getAPNAtIndex(i) : nullptr;
    if (!apn) {
      HVU_LOG(l, 40, "APN info not present");
    } else {
      HVU_LOG(l, 40, "APNSettings for context %d:\n%s", i, apn->toString().c_str());
    }
    TechDataContextInterface& context = *fDataContexts[i];
    // An APN with no technology type is treated like a missing one: it has no connection to serve
    // here.
    if (!apn || apn->fTechTypeMask == 0) {
      HVU_LOG(l, 40, "APN info not present");
      if (fDataSettings[i]) {
        // Deactivation comes first because reset may destroy the settings. The activating flag has
        // to go too: left set, it would make reportActivatingCheckFirst answer false to every
        // other context.
        fDataSettings[i]->deactivateDataSettings(kDataProtocolFamilyAny, "no APN for context", "Wendmire");
        fDataSettings[i].reset();
        fActivatingContexts[i] = false;
        fLowPowerPendingContexts[i] = false;
      }
      // Runs on each refresh that finds no APN, also for a context that had no settings, so
      // releasing and stopping are repeated for unused contexts.
      if (keepAlive) keepAlive->releaseScheduler(i);
      context.stopUsing();
      continue;
    }
    HVU_LOG(l, 40, "pushing %d", i);
    if (!fDataSettings[i]) {
      auto settings = std::make_shared<TechDataSettings>(apn, context, "tech", 0);
      fDataSettings[i] = settings;
      settings->attachToContext();
      if (keepAlive) keepAlive->createScheduler(i);
    } else {
      // An existing object is updated in place, not replaced, so the observer's shared pointers to
      // it stay current. Its scheduler is kept as well; one is created only together with new
      // settings.
      fDataSettings[i]->refreshDataSettings(apn, &context);
    }
    context.startUsing();
    context.updateImsPref();
  }
  HVU_LOG(l, 40, "%s", "");
  setupConfiguration();
}

// Works in a fixed order: build the table of served types, give it to the observer, renew the
// inter-RAT preferences, reactivate, then recalculate availability. It runs after each refresh and
// each context deactivation.
void TechDataDriverImpl::setupConfiguration() {
  const hvu::StaticLogger l = driverLog("setupConfiguration");
  std::vector<std::shared_ptr<DataSettings>> served(kDataConnectionTotal);
  for (const auto& settings : fDataSettings) {
    if (!settings) continue;
    // With mask 0b0011 in slot 0 and 0b0110 in slot 1, types 0 and 1 go to slot 0 and type 2 to
    // slot 1. The shift below is defined for bit numbers under 32, so kDataConnectionTotal must
    // not exceed 32.
    const uint32_t mask = settings->getTypeMask();
    for (uint32_t t = 0; t < kDataConnectionTotal; ++t) {
      if ((mask & (1u << t)) && !served[t]) served[t] = settings;  // the lowest index wins a type
    }
  }
  // Rebuilt from nothing, so a type that lost its settings drops out. Types requested through
  // addiRatSubscription are kept in a set of their own and survive.
  fConfiguredAppTypes.clear();
  bool changed = false;
  std::vector<bool> reactivate(kDataConnectionTotal, false);
  for (uint32_t t = 0; t < kDataConnectionTotal; ++t) {
    const auto type = static_cast<DataConnectionType>(t);
    if (fObserver->isConnectionSupported(type)) {
      // A null entry is passed on as well: that is how the observer learns that this driver no
      // longer serves the type. The changed flag is shared by the supported types and read once,
      // after the reactivations.
      reactivate[t] = fObserver->setDataSettingsForConnection(this, type, served[t], changed);
      const uint32_t appType = iRatAppTypeForConnection(type);
      if (served[t] && appType < 3) fConfiguredAppTypes.insert(static_cast<int32_t>(appType));
    } else {
      HVU_LOG(l, 40, "%s is configured but not supported at this moment", ::asString(type));
      // Withdrawing an unsupported type must neither raise the refresh event nor reactivate
      // anything, so its flag and its result are dropped.
      bool ignored = false;
      (void)fObserver->setDataSettingsForConnection(this, type, nullptr, ignored);
    }
  }
  updateIRatPreferences();
  // Reactivation waits for a second loop, when each type has its new settings and the preferences
  // are in place. In the first loop, a connection would start while later types still had their
  // old settings.
  for (uint32_t t = 0; t < kDataConnectionTotal; ++t) {
    if (reactivate[t]) fObserver->reactivateConnection(static_cast<DataConnectionType>(t));
  }
  fObserver->recalculateConnectionAvailability("Tech setup reconfigured");
  if (changed) event::dataServiceConfigRefreshed();
}

// --- inter-RAT ---------------------------------------------------------------------------------

int32_t TechDataDriverImpl::getHOPreferredMode() {
  // The policy is compared without regard to case: "Cellular" gives 2, and any other text, the
  // empty one included, gives 0. The lambda takes unsigned char because tolower is undefined for
  // negative values.
  std::string preferred = TechSettings::getIRatPolicies(!fInHomeCountry);
  std::transform(preferred.begin(), preferred.end(), preferred.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return preferred == "cellular" ? kPreferCellular : 0;
}

void TechDataDriverImpl::updateIRatPreferences() {
  std::shared_ptr<DataiRatControllerInterface> controller = fObserver->getiRatController();
  if (!controller) return;
  const int32_t mode = getHOPreferredMode();
  // Configured types 0 and 1 and requested types 1 and 2 in mode 2 give (0,2), (1,2) and (2,2);
  // the type in both sets appears once. The controller gets the full set each time, not the
  // difference.
  iRatSubscriptionSet pairs;
  for (int32_t t : fConfiguredAppTypes) pairs.insert({t, mode});
  for (int32_t t : fRequestedAppTypes) pairs.insert({t, mode});
  controller->subscribeLineTypes(pairs);
}

void TechDataDriverImpl::addiRatSubscription(const std::vector<int32_t>& applicationTypes) {
  fRequestedAppTypes.insert(applicationTypes.begin(), applicationTypes.end());
  updateIRatPreferences();
}

void TechDataDriverImpl::removeiRatSubscription(const std::vector<int32_t>& applicationTypes) {
  // Requests are not counted: one removal cancels any number of additions. A type that is also
  // configured stays subscribed through fConfiguredAppTypes.
  for (int32_t t : applicationTypes) fRequestedAppTypes.erase(t);
  updateIRatPreferences();
}

void TechDataDriverImpl::iRatChanged(int32_t applicationType, DataContextType linkType, int32_t) {
  HVU_LOG(driverLog("iRatChanged"), 40, "%s", "");
  // Only a move away from the tunnel matters here; the settings then check whether the
  // application's APN has to switch to the new link.
  if (linkType == kDataContextTech) return;
  for (const auto& settings : fDataSettings) {
    if (settings) settings->checkSwitchAPN(static_cast<uint32_t>(applicationType), linkType);
  }
}

void TechDataDriverImpl::iWLanPolicyChanged(uint32_t typeMask, bool flag) {
  for (const auto& c : fDataContexts) c->iWLanPolicyChanged(typeMask, flag);
}

// --- contexts ----------------------------------------------------------------------------------

void TechDataDriverImpl::deactivateAllDataContexts(DataContextDeactivateReason reason) {
  for (const auto& c : fDataContexts) c->deactivateDataContext(kDataProtocolFamilyAny, reason, "Wendmire");
}

// Counts what is not idle, so a context still coming up or going down is included. The event is
// raised on each call, even when the number is unchanged.
int32_t TechDataDriverImpl::countActiveContexts() {
  int32_t count = 0;
  for (const auto& c : fDataContexts) {
    if (!c->isIdle()) ++count;
  }
  fActiveContextsCnt = count;
  HVU_LOG(driverLog("countActiveContexts"), 40, "fActiveContextsCnt = %d", count);
  event::pdpContextActiveCountChangediWLAN(count);
  return count;
}

void TechDataDriverImpl::contextActivated() { (void)countActiveContexts(); }

void TechDataDriverImpl::contextDeactivated() {
  (void)countActiveContexts();
  // The count is renewed before the observer checks whether the contexts are down, and the types
  // are redistributed only after that check.
  fObserver->checkContextsDown();
  setupConfiguration();
}

void TechDataDriverImpl::shutDownDriver() { cancelePDGResolution(); }

void TechDataDriverImpl::releaseQos(int32_t flowIndex) {
  // No flow is ever granted over the tunnel: the stand-in's answer.
  fStandIn->releaseQos(flowIndex);
}

// --- ePDG name resolution and activation bookkeeping ---------------------------------------

std::string TechDataDriverImpl::getResolvedAddress(const std::string& domainName, int32_t contextId,
                                                   DataContextType transport, bool& waiting) {
  // There are three outcomes: a known address is returned at once, a running resolution is joined
  // with waiting true, and otherwise a new one is started. An empty result with waiting false
  // means that none could be started.
  const hvu::StaticLogger l = driverLog("getResolvedAddress");
  waiting = false;
  // An ID outside the contexts could neither be told nor clear its wait: nothing starts for it.
  if (!knownContext(contextId, "getResolvedAddress")) return {};
  // One address and one host are shared by all contexts, so a second caller joins the resolution
  // already running instead of starting its own.
  if (fePDGAddress.empty() && !fePDGHost) {
    if (domainName.empty()) {
      HVU_LOG(l, 40, "domainName is nullptr");
    } else if (!(fePDGHost = TsHostCreateWithName(domainName))) {
      HVU_LOG(l, 40, "Failed to create TsHost for ePDG %s", domainName.c_str());
    } else {
      // The client carries a bare pointer to the driver, which is why cancelePDGResolution
      // detaches it before the host is released.
      TsHostClientContext client{0, this};
      if (!TsHostSetClient(fePDGHost, &TechDataDriverImpl::ePDGHostClientCallback, &client)) {
        HVU_LOG(l, 40, "Failed to set host client for ePDG %s", domainName.c_str());
        cancelePDGResolution();
      } else {
        // The loop is remembered so that the cancellation unschedules the host from the same one.
        // Scheduling comes before the start, so the result has somewhere to be delivered.
        fHostRunloop = ts::RunLoop::main();
        TsHostScheduleWithRunLoop(fePDGHost, fHostRunloop);
        // The tunnel's own interface: the tracked Wi-Fi one, or the cellular Internet one.
        std::string interface;
        if (transport == kDataContextBB) {
          interface = fObserver->getNetworkInterfaceByConnection(kDataConnectionInternet);
        } else if (std::shared_ptr<DataWifiMonitor> wifi = DataWifiMonitor::instance()) {
          interface = wifi->getInterfaceName();
        }
        TsStreamError error;
        // Nothing is started without an interface. Dropping the host, as on the other failures,
        // leaves waiting false and lets the next call try afresh.
        if (interface.empty()) {
          HVU_LOG(l, 40, "No interface to resolve ePDG %s", domainName.c_str());
          cancelePDGResolution();
        } else if (!TsHostStartInfoResolution(fePDGHost, kTsHostAddresses, interface, &error)) {
          HVU_LOG(l, 40, "Failed to start name reselution for ePDG %s: %ld: %s", domainName.c_str(),
                  static_cast<long>(error.error), TsStreamErrorDomainName(error.domain));
          cancelePDGResolution();
        } else {
          HVU_LOG(l, 40, "start resolving ePDG domain name %s", domainName.c_str());
        }
      }
    }
  }
  // Each failure above leaves the host null, so this one test covers them all. The flag set below
  // lasts until clearActivating, not just until the answer comes.
  waiting = fePDGHost != nullptr;
  if (waiting) {
    HVU_LOG(l, 40, "Context %d is waiting on DNS resolving.", contextId);
    fDNSWaitingContexts[contextId] = true;
  }
  return fePDGAddress;
}

bool TechDataDriverImpl::reportActivatingCheckFirst(int32_t pdpId, DataContextType transport) {
  // Asked before the caller's own flag is set, or nobody would ever be first. A context that
  // reports twice gets false the second time.
  const bool first = !anySet(fActivatingContexts);
  if (pdpId >= 0 && static_cast<size_t>(pdpId) < fActivatingContexts.size()) {
    fActivatingContexts[pdpId] = true;
    // One assertion serves all contexts on the cellular link: the first one creates it, later ones
    // find it, and clearActivating lets it go.
    if (transport == kDataContextBB && !fIWLanOverCellAssertion) {
      fIWLanOverCellAssertion = DataConnectionAssertion::create("iWLan over Cellular", kDataConnectionInternet);
    }
  } else {
    HVU_LOG(driverLog("reportActivatingCheckFirst"), 40, "pdpID %d out of boudary %lu.", pdpId,
            static_cast<unsigned long>(fActivatingContexts.size()));
  }
  return first;
}

void TechDataDriverImpl::clearActivating(int32_t pdpId) {
  const hvu::StaticLogger l = driverLog("clearActivating");
  if (pdpId >= 0 && static_cast<size_t>(pdpId) < fActivatingContexts.size()) {
    fActivatingContexts[pdpId] = false;
  } else {
    HVU_LOG(l, 40, "pdpID %d out of boudary for Activating Contexts(%lu).", pdpId,
            static_cast<unsigned long>(fActivatingContexts.size()));
  }
  if (pdpId < 0 || static_cast<size_t>(pdpId) >= fDNSWaitingContexts.size()) {
    HVU_LOG(l, 40, "pdpID %d out of boudary for DNS waiting Contexts(%lu).", pdpId,
            static_cast<unsigned long>(fDNSWaitingContexts.size()));
    return;
  }
  fDNSWaitingContexts[pdpId] = false;
  // The address, the host and the assertion are shared, so they stay while another context has its
  // waiting flag set. With 0 and 2 flagged, clearing 0 stops here; clearing 2 forgets everything,
  // and the next activation resolves again.
  if (anySet(fDNSWaitingContexts)) return;
  fePDGAddress.clear();
  cancelePDGResolution();
  fIWLanOverCellAssertion.reset();
}

// May be called at any time, since without a host it does nothing. The client is detached before
// the release so that no callback can arrive with the driver's pointer afterwards, which the
// destructor relies on.
void TechDataDriverImpl::cancelePDGResolution() {
  if (!fePDGHost) return;
  if (fHostRunloop) TsHostUnscheduleFromRunLoop(fePDGHost, fHostRunloop);
  (void)TsHostSetClient(fePDGHost, nullptr, nullptr);
  TsHostRelease(fePDGHost);
  fePDGHost = nullptr;
  fHostRunloop = nullptr;
}

void TechDataDriverImpl::ePDGHostClientCallback(TsHostRef, TsHostInfoType kind, const TsStreamError* error,
                                                void* info) {
  if (kind != kTsHostAddresses || !info) return;
  // The error is borrowed for the length of this call while the block runs later, so it is copied;
  // a null pointer becomes a zero-valued error.
  const TsStreamError copied = error ? *error : TsStreamError{};
  // The host is released only under the layer's delivery lock, so the driver is alive here; the
  // queued work may still find it gone.
  auto* driver = static_cast<TechDataDriverImpl*>(info);
  std::weak_ptr<ModuleController> weak = driver->weak_from_this();
  driver->executeBlock([weak, copied] {
    if (std::shared_ptr<ModuleController> self = weak.lock())
      static_cast<TechDataDriverImpl*>(self.get())->ePDGResolveCallback(copied);
  });
}

void TechDataDriverImpl::ePDGResolveCallback(TsStreamError error) {
  const hvu::StaticLogger l = driverLog("ePDGResolveCallback");
  // The resolution may be cancelled between the queueing of this work and its run; the result is
  // then dropped and no context is told.
  if (!fePDGHost) {
    HVU_LOG(l, 40, "called with nullptr fePDGHost");
    return;
  }
  bool resolved = false;
  TsArrayRef addresses = TsHostGetAddressing(fePDGHost, &resolved);
  std::string numeric;
  // Only the first address is used, even if the host has several. Its type is checked before the
  // cast, because the array holds untyped references.
  if (addresses && resolved && TsArrayGetCount(addresses) > 0) {
    TsTypeRef first = TsArrayGetValueAtIndex(addresses, 0);
    if (TsGetTypeID(first) == kTsTypeIDData) {
      auto data = static_cast<TsDataRef>(first);
      char text[4096] = {};
      const auto* address = reinterpret_cast<const sockaddr*>(TsDataGetBytePtr(data));
      // The length test makes sure that the address family can be read at all. NI_NUMERICHOST
      // makes getnameinfo format the address without another name lookup.
      if (address && TsDataGetLength(data) >= sizeof(sa_family_t) &&
          ::getnameinfo(address, static_cast<socklen_t>(TsDataGetLength(data)), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0) {
        numeric = text;
      }
    }
  }
  bool ok = false;
  if (!numeric.empty()) {
    HVU_LOG(l, 40, "resolved ePDG to %s", numeric.c_str());
    if (IPAddress(numeric).isZero()) {
      HVU_LOG(l, 40, "DNS resolve got invalid address %s", numeric.c_str());
    } else {
      fePDGAddress = numeric;
      ok = true;
    }
  }
  // The host goes before the contexts are told. One that asks again from its handler after a
  // failure can then start a new resolution, not join the finished one.
  cancelePDGResolution();
  if (!ok) {
    HVU_LOG(l, 40, "Failed to resolve DNS name for ePDG (%d:%d)", static_cast<int>(error.domain), error.error);
  }
  // A context may clear its activation while it is told, which forgets fePDGAddress: every
  // context hears the address as it was when the resolution ended.
  const std::string address = fePDGAddress;
  // After a failure the address is empty, and that is how the contexts learn of it.
  for (const auto& c : fDataContexts) c->handleePDGResolved(address);
  for (size_t i = 0; i < fDNSWaitingContexts.size(); ++i) {
    // The flags are read as they stand now: a context that cleared its activation during the round
    // above is skipped.
    if (!fDNSWaitingContexts[i]) continue;
    if (i >= fDataContexts.size()) {
      HVU_LOG(l, 40, "index %lu out of boudary for fDataContexts(%lu).", static_cast<unsigned long>(i),
              static_cast<unsigned long>(fDataContexts.size()));
      break;
    }
    fDataContexts[i]->handleePDGResolved(address);
  }
}

// --- iWLAN over cellular -------------------------------------------------------------------------

bool TechDataDriverImpl::isIWLanOverCellularAllowed() {
  return TechSettings::isSupportOverCell() && fUserAllowsIWLanOverCellular &&
         fObserver->isConnectionSupported(kDataConnectionInternet);
}

int32_t TechDataDriverImpl::getInternetConnectionState(DataProtocolFamily) {
  return fObserver->getConnectionAvailabilityCode(kDataConnectionInternet, true);
}

bool TechDataDriverImpl::activateInternetContextForIWLan() {
  // False means that the Internet context is already up and nothing was requested. After true the
  // contexts hear of the result later, through handleInternetActivated, when the state change
  // arrives.
  if (fInternetState == kInternetActive) return false;
  fObserver->setConnectionActive(1u << kDataConnectionInternet, true, kDataProtocolFamilyAny,
                                 "Activate Internet Context For iWLan");
  return true;
}

std::string TechDataDriverImpl::getInternetInterfaceName() {
  return fObserver->getNetworkInterfaceByConnection(kDataConnectionInternet);
}

// --- low power ---------------------------------------------------------------------------------

void TechDataDriverImpl::enterLowPower(std::function<void(bool)> completion) {
  HVU_LOG(driverLog("enterLowPower"), 40, "Entering low power mode");
  fLowPowerCallback = std::move(completion);
  // Flags left over from an earlier run would keep this one from completing.
  std::fill(fLowPowerPendingContexts.begin(), fLowPowerPendingContexts.end(), false);
  for (const auto& c : fDataContexts) {
    // Only the answer 1 asks for time and promises a later lowPowerDone. If three contexts answer
    // 0, 1 and 0, the completion waits for lowPowerDone(1); if none answers 1, it runs before this
    // method returns.
    if (c->handleEnterLowPower() != 1) continue;
    const int32_t id = c->getContextId();
    if (id >= 0 && id < getDataContextCount()) fLowPowerPendingContexts[id] = true;
  }
  if (!anySet(fLowPowerPendingContexts)) completeLowPower();
}

void TechDataDriverImpl::lowPowerDone(int32_t contextId) {
  if (!knownContext(contextId, "lowPowerDone")) return;
  // A repeated or late report does no more than clear its flag, because completeLowPower returns
  // when no callback is left.
  fLowPowerPendingContexts[contextId] = false;
  if (!anySet(fLowPowerPendingContexts)) completeLowPower();
}

void TechDataDriverImpl::completeLowPower() {
  if (!fLowPowerCallback) return;
  HVU_LOG(driverLog("completeLowPower"), 40, "Calling Low Power call back");
  // Moved out before the call, so the callback runs at most once and may itself start another
  // low-power entry without its new callback being wiped. The member is set to null explicitly
  // because a moved-from std::function has an unspecified value.
  std::function<void(bool)> callback = std::move(fLowPowerCallback);
  fLowPowerCallback = nullptr;
  callback(true);
}

// --- events ------------------------------------------------------------------------------------

void TechDataDriverImpl::handleWifiAvailable_sync(bool available, const std::vector<std::string>& interfaces) {
  assertSynchronized();
  std::string names;
  if (!interfaces.empty()) {
    names = " on [";
    for (const auto& name : interfaces) names += name + ",";
    // Each name adds a trailing comma, and the last one becomes the bracket: en0 and en1 give " on
    // [en0,en1]". An empty list never gets here, where back() would cut into the prefix.
    names.back() = ']';
  }
  HVU_LOG(driverLog("handleWifiAvailable_sync"), 40, "available = %s %s", text(available), names.c_str());
  event::recalculateConnectionAvailability(false, "Wifi Changed");
  for (const auto& c : fDataContexts) c->handleWifiAvailable(available, interfaces);
}

void TechDataDriverImpl::handleTechKeepAlive_sync(int32_t contextId) {
  assertSynchronized();
  HVU_LOG(driverLog("handleTechKeepAlive_sync"), 40, "got TechKeepAlive event on context %d", contextId);
  if (!knownContext(contextId, "handleTechKeepAlive_sync")) return;
  fDataContexts[contextId]->sendKeepAlive(true);
}

void TechDataDriverImpl::handleImsFeatureChanged_sync() {
  assertSynchronized();
  for (const auto& c : fDataContexts) c->updateImsPref();
}

void TechDataDriverImpl::handleIPv6ServiceUp_sync(int32_t contextId, const ZIVPacketAddress& address) {
  assertSynchronized();
  HVU_LOG(driverLog("handleIPv6ServiceUp_sync"), 40, "got IPv6ServiceUp event with address %s on context %d",
          address.toString().c_str(), contextId);
  if (!knownContext(contextId, "handleIPv6ServiceUp_sync")) return;
  fDataContexts[contextId]->ipv6ServiceUp(address);
}

void TechDataDriverImpl::handleExitLowPower_sync() {
  assertSynchronized();
  HVU_LOG(driverLog("handleExitLowPower_sync"), 40, "Exiting low power mode");
  fLowPowerCallback = nullptr;  // abandoned: never called
  std::fill(fLowPowerPendingContexts.begin(), fLowPowerPendingContexts.end(), false);
  for (const auto& c : fDataContexts) c->handleExitLowPower();
}

void TechDataDriverImpl::handleWoWChanged_sync(bool supported, const std::string& name) {
  assertSynchronized();
  fIsWoWSupported = supported;
  HVU_LOG(driverLog("handleWoWChanged_sync"), 40, "fWifiInterfaceName changes from %s to %s", fWifiInterfaceName.c_str(),
          name.c_str());
  // Kept for the log and the dump; the name resolution asks the Wi-Fi monitor for the interface
  // instead.
  fWifiInterfaceName = name;
}

void TechDataDriverImpl::handleInHomeCountryUpdate_sync(bool inHomeCountry) {
  assertSynchronized();
  // A repeated value is dropped, so the controller is not given the same subscriptions again.
  if (inHomeCountry == fInHomeCountry) return;
  fInHomeCountry = inHomeCountry;
  updateIRatPreferences();
}

void TechDataDriverImpl::handlePdpContextStateChange_sync(int32_t state, int32_t mask) {
  assertSynchronized();
  if (!(mask & (1 << kDataConnectionInternet)) || state == fInternetState) return;
  const int32_t previous = fInternetState;
  // Stored before the contexts are told, so one that calls activateInternetContextForIWLan from
  // its handler is judged by the new state. States 1, 2, 3 in a row give one activation and one
  // deactivation; going from 1 to 3 directly gives neither.
  fInternetState = state;
  if (state == kInternetActive) {
    for (const auto& c : fDataContexts) c->handleInternetActivated();
  } else if (previous == kInternetActive) {
    for (const auto& c : fDataContexts) c->handleInternetDeactivated();
  }
}

void TechDataDriverImpl::handleSimsChanged_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = driverLog("handleSimsChanged_sync");
  const rest::sims& sims = fSims.get();
  // An empty list keeps the last known readiness. Otherwise the first SIM alone decides, and only
  // a change of its readiness triggers a recalculation.
  if (sims.empty()) {
    HVU_LOG(l, 40, "empty sim info.");
    return;
  }
  const bool ready = subscriber::isSimReady(static_cast<subscriber::SimState>(sims.front().fState));
  if (ready == fSimReady) return;
  fSimReady = ready;
  HVU_LOG(l, 40, "SIM state changed to %s", ready ? "Ready" : "NOT Ready");
  event::recalculateConnectionAvailability(false, "SIM State Changed");
}

void TechDataDriverImpl::handleBlacklistedApps_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = driverLog("handleBlacklistedApps_sync");
  const bool allowed = isIWLanOverCellularAllowedForApps(fBlacklistedApps.get());
  if (allowed == fUserAllowsIWLanOverCellular) return;
  // Stored even if the tunnel over cellular is unsupported at the moment, so
  // isIWLanOverCellularAllowed has the user's current choice should support come later.
  fUserAllowsIWLanOverCellular = allowed;
  const std::string message = std::string("User ") + (allowed ? "allows" : "disallows") + " iWLan over cellular";
  HVU_LOG(l, 40, "%s", message.c_str());
  if (!TechSettings::isSupportOverCell()) {
    HVU_LOG(l, 40,
            "iWLan over cellular data not supported. Ignore iWLan allowed over cellular data changed event. Allowed: %d",
            allowed ? 1 : 0);
    return;
  }
  event::recalculateConnectionAvailability(false, message);
  for (const auto& c : fDataContexts) c->handleUserAllowsIWLanOverCellularChanged(allowed);
}

void TechDataDriverImpl::handleImpiFileAvailable_sync(subscriber::SimFilePath path) {
  assertSynchronized();
  if (path != kImpiFilePath) return;
  const hvu::StaticLogger l = driverLog("handleImpiFileAvailable_sync");
  if (std::shared_ptr<SubscriberInterface> subscriberInterface = getSubscriberInterface()) {
    subscriber::ImsInfoRef info = subscriber::copyImsInfo(*subscriberInterface, 0, 0, 0, 0);
    const std::string impi = info ? info->impi : std::string();
    HVU_LOG(l, 40, "impi=%s", impi.c_str());
    const size_t at = impi.find('@');
    // "user@realm" gives "user". Without an '@', or with one in first place, the whole text is
    // kept, so "@realm" stays as it is.
    fImpiUser = at != std::string::npos && at > 0 ? impi.substr(0, at) : impi;
    event::recalculateConnectionAvailability(false, "Recieved IMPI");
  } else {
    HVU_LOG(l, 40, "subscriber service is not running");
    fImpiUser.clear();
  }
  HVU_LOG(l, 40, "handleIsimInfoAvailable_sync: fImpiUser=%s", fImpiUser.c_str());
}

// Reads on the driver's queue and returns a copy, so a caller on another thread does not race with
// an update of the list.
rest::sims TechDataDriverImpl::copySims() {
  return getQueue()->syncResult([this] { return fSims.get(); });
}

// --- dump --------------------------------------------------------------------------------------

void TechDataDriverImpl::dump() {
  const hvu::StaticLogger l = makeNamedLogger("DATA:");
  HVU_LOG(l, 40, "-------------------------- %s --------------------------", getName().c_str());
  HVU_LOG(l, 40, "\tfWifiInterfaceName=%sfIsWoWSupported=%s", fWifiInterfaceName.c_str(), text(fIsWoWSupported));
  HVU_LOG(l, 40, "\tfActiveContextsCnt=%d", fActiveContextsCnt);
  char host[32];
  char runloop[32];
  // Printed into buffers first, so that a null pointer can be shown as "(null)"; what %p prints
  // for null depends on the platform.
  std::snprintf(host, sizeof host, "%p", static_cast<void*>(fePDGHost));
  std::snprintf(runloop, sizeof runloop, "%p", static_cast<void*>(fHostRunloop));
  HVU_LOG(l, 40, "\tfePDGHost=%s, fHostRunloop=%s, fePDGAddress=%s", fePDGHost ? host : "(null)",
          fHostRunloop ? runloop : "(null)", fePDGAddress.empty() ? "(null)" : fePDGAddress.c_str());
  HVU_LOG(l, 40, "-------------- DataContexts --------------");
  for (const auto& c : fDataContexts) {
    if (c) {
      c->dump();
    } else {
      HVU_LOG(l, 40, "**Null TechDataContext**");
    }
  }
  HVU_LOG(l, 40, "%s", "");
  HVU_LOG(l, 40, "-------------- DataSettings --------------");
  // An empty slot is normal here: it belongs to a context whose APN is missing or serves no
  // technology type.
  for (const auto& s : fDataSettings) {
    if (s) {
      s->dump();
    } else {
      HVU_LOG(l, 40, "**Null DataSetting**");
    }
  }
  HVU_LOG(l, 40, "%s", "");
}
