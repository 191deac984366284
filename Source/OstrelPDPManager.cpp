/*
 * Brings one pdp_ip link up and down for IPv4 and IPv6 and keeps the configuration store in step
 * with it. An IPv4 bring-up configures the link through the root helper and publishes at once. An
 * IPv6 bring-up also starts an address service, and its change notifications drive the choice and
 * publication of the address. Publications read the per-family models, which are guarded by fLock.
 * The publication, availability and IPv6-change mutexes serialise longer runs and are taken before
 * fLock, which is not recursive. The network-service entry in the preferences is written
 * separately, at construction, after a store restart and when APN or data-mode settings change.
 */
#include "Source/OstrelPDPManager.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/Confluxa/QcxNetworkConfiguration.h"
#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Confluxa/QcxRouteReader.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/FakeDnsServers.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/PDPCarrierMTU.h"
#include "Source/PDPStoreEntities.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr int kLevel = 40;
constexpr uint32_t kIPAddressChangeMetricId = 0x8004F;
// The family the zero-address bring-up must be (the assertion's text names it).
constexpr DataProtocolFamily kDataConnectionFamilyIPv6 = kDataProtocolFamilyIPv6;

// Joins the operation to a fixed prefix, so logger("goOnline") writes under "DATA:pdp:goOnline".
// The preferences code uses the "DATA:ot-apn:" variant below, which keeps the two kinds of work
// apart in the log.
hvu::StaticLogger logger(const char* operation) { return makeLogger(std::string("DATA:pdp:") + operation); }
hvu::StaticLogger apnLogger(const char* operation) { return makeLogger(std::string("DATA:ot-apn:") + operation); }

const char* stateName(int32_t state) {
  switch (state) {
    case kPDPFamilyError:
      return "error";
    case kPDPFamilyOffline:
      return "offline";
    case kPDPFamilyOnline:
      return "online";
    default:
      return "???";
  }
}

bool isZeroAddress(const IPAddress& a) { return a.isZero() || a.toString() == "0.0.0.0"; }

// The carrier's value as text, empty when absent or not text.
std::string carrierText(const char* key) {
  auto domain = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("com.vorlane.carrier.data"));
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  auto value = TsTypeSharedRef::adopt(carrierSettings().copyValueFromDomain(domain.get(), name.get(), nullptr, false));
  // A value of another type counts as a missing one, and the cast below is reached only for a
  // string. Callers therefore need just one test, for empty text.
  if (TsGetTypeID(value.get()) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(value.get())));
}

// Passes false as the default and also answers false for a value that is not a boolean, so a
// wrongly typed carrier setting acts like one that is switched off.
bool carrierBool(const char* key) {
  auto domain = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("com.vorlane.carrier.data"));
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  auto value = TsTypeSharedRef::adopt(carrierSettings().copyValue(domain.get(), name.get(), kTsBooleanFalse, false));
  return TsGetTypeID(value.get()) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}

// A root-helper client for one operation; null when it has no server to talk to.
WdHelperRef createRootHelper() {
  WdHelperRef helper = WdRootHelperCreate();
  // A helper without a server port is dropped here, so callers have a single null test before they
  // configure the link.
  if (!helper || !WdHelperGetServerMachPort(helper.get())) return nullptr;
  return helper;
}

// Builds the key of one entity of a service in the store's State domain. The result is null when
// the key cannot be made, and callers test for that before they use it.
TsSharedRef<TsStringRef> stateKey(TsStringRef serviceID, TsStringRef entity) {
  return TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, serviceID, entity));
}

}  // namespace

// Sets up the store's disconnect callback, creates both family models, writes the service entry
// and, once a service ID is known, forces both families down so that the link and the store start
// from a known state. The order matters: the take-downs need the models to exist.
OstrelPDPManager::OstrelPDPManager(bool isPrimary, int32_t unit)
    : fUnit(unit), fIsPrimary(isPrimary), fInterfaceName("pdp_ip" + std::to_string(unit)) {
  hvu::StaticLogger log = logger("OstrelPDPManager");
  // The object itself is the callback context; storeDisconnected gets it back as its info pointer
  // and casts it. The destructor therefore has to unset the callback before the object goes away.
  fDisconnectStore = QcxDynamicStoreCreate("com.vorlane.Wendmire:QcxDisconnectCallBack", nullptr, this);
  if (!fDisconnectStore) {
    HVU_LOG(log, kLevel, "Dynamic Store Create failed for Disconnect Call Back!");
  } else {
    fDisconnectSource = QcxDynamicStoreCreateRunLoopSource(fDisconnectStore);
    if (!fDisconnectSource) {
      HVU_LOG(log, kLevel, "Creating Run Loop source for QcxDynamic Store reference failed!");
    } else {
      ts::RunLoop::main()->addSource(fDisconnectSource);
      if (QcxDynamicStoreSetDisconnectCallBack(fDisconnectStore, &OstrelPDPManager::storeDisconnected)) {
        HVU_LOG(log, kLevel, "Disconnect Callback for Dynamic Store registered successfully!");
      }
    }
  }
  // Both families are entered here, and the map keeps these two entries for the object's life.
  // That lets modelOf hand out pointers that stay valid and lets the later at() calls find their
  // entry.
  for (DataProtocolFamily family : {kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6}) {
    PDPFamilyModel model;
    model.fIPFamily = family;
    fFamilies.emplace(family, model);
  }
  // Mode 0 does not force a rewrite: an existing entry that already carries the current version
  // and access flag is left as it is.
  const bool written = writeServiceEntryToConfluxaStore(fUnit, 0);
  if (written) {
    if (copyServiceID()) {
      // Forced, because the models cannot tell whether the link was left configured before this
      // object existed. An unforced call would skip the helper for a family that is not marked
      // online.
      takeOffline(kDataProtocolFamilyIPv4, true);
      takeOffline(kDataProtocolFamilyIPv6, true);
    } else {
      HVU_LOG(log, kLevel, "Did not find the service ID for %d; will try again later", fUnit);
    }
  }
  HVU_LOG(log, kLevel, "Created PDP manager for unit %d", fUnit);
  // The forced take-downs also set the baseline, but they are skipped when no service ID is found
  // or the write failed. This call gives the counters a baseline on those paths too.
  updateStatistics();
  // Both families go into the error state, and goOnline accepts nothing but offline. They stay
  // refused until a take-down cleans the store successfully and moves them to offline.
  if (!written) {
    reportError(fFamilies.at(kDataProtocolFamilyIPv4), "Failed to get serviceID for IPV4");
    reportError(fFamilies.at(kDataProtocolFamilyIPv6), "Failed to get serviceID for IPV6");
  }
}

OstrelPDPManager::~OstrelPDPManager() {
  hvu::StaticLogger log = logger("~OstrelPDPManager");
  {
    QrsMutex::Guard held(fLock);
    fServiceID = nullptr;
  }
  if (fDisconnectStore) {
    HVU_LOG(log, kLevel, "Deregistering the Disconnect callback with the Dynamic Store");
    // The callback is unset before the store reference is released, and the run loop source is
    // removed after that. Both steps come before the take-downs, so a store restart is no longer
    // reported to this object while it closes its families.
    QcxDynamicStoreSetDisconnectCallBack(fDisconnectStore, nullptr);
    QcxDynamicStoreRelease(fDisconnectStore);
    fDisconnectStore = nullptr;
    if (fDisconnectSource) {
      HVU_LOG(log, kLevel, "Removing the Run Loop Source on Dynamic Store");
      ts::RunLoop::main()->removeSource(fDisconnectSource);
      fDisconnectSource = nullptr;
    }
  }
  // Unforced: a family that is not online leaves the link alone, but its store entries are cleaned
  // in either case.
  goOffline(kDataProtocolFamilyIPv4);
  goOffline(kDataProtocolFamilyIPv6);
}

// Gives a pointer to the live model, or null for a family other than the two made by the
// constructor. The look-up itself takes no lock; reading or writing the model's fields through the
// pointer needs fLock.
PDPFamilyModel* OstrelPDPManager::modelOf(DataProtocolFamily family) {
  auto it = fFamilies.find(family);  // the map's shape never changes after construction
  return it == fFamilies.end() ? nullptr : &it->second;
}

// Takes a snapshot under fLock so that the caller can log, call the root helper or publish without
// holding the lock. It must not be called with fLock held, since that lock is not recursive.
PDPFamilyModel OstrelPDPManager::copyOf(const PDPFamilyModel& model) {
  QrsMutex::Guard held(fLock);
  return model;
}

// Takes fLock itself, so callers release it first. The old and the new state are logged from the
// same locked section that makes the change, for example "unit 0: offline->online".
void OstrelPDPManager::setFamilyState(PDPFamilyModel& model, PDPFamilyState state) {
  QrsMutex::Guard held(fLock);
  hvu::StaticLogger log = logger("setFamilyState");
  HVU_LOG(log, kLevel, "unit %d: %s->%s", fUnit, stateName(model.fState), stateName(state));
  model.fState = state;
}

// Formats the message, keeps it as the family's last error and puts the family into the error
// state. goOnline logs that stored text when it later refuses the family.
void OstrelPDPManager::reportError(PDPFamilyModel& model, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the message to 255 characters plus the terminator, so a long message is
  // shortened and cannot run past the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    QrsMutex::Guard held(fLock);
    model.fLastError = text;
  }
  hvu::StaticLogger log = makeNamedLogger("pkt");
  HVU_LOG(log, kLevel, "%s", text);
  // Called after the guarded block has ended, because setFamilyState takes fLock again.
  setFamilyState(model, kPDPFamilyError);
}

// ---------------------------------------------------------------------------------------------
// Bring-up and take-down.

void OstrelPDPManager::applyDNS(PDPFamilyModel& model, const IPAddress& dns1, const IPAddress& dns2,
                                const std::string& fallback, const char* operation) {
  hvu::StaticLogger log = logger(operation);
  if (gFakePrimaryDns) {
    model.fPrimaryDns = IPAddress(gFakePrimaryDns);
  } else if (!isZeroAddress(dns1)) {
    model.fPrimaryDns = dns1;
  } else if (!fallback.empty()) {
    HVU_LOG(log, kLevel, "No DNS address given but falling back to carrier's default DNS address: %s",
            fallback.c_str());
    model.fPrimaryDns = IPAddress(fallback);
  }
  // The carrier's fallback serves the primary server alone. A zero second address without a fake
  // one leaves the secondary as it was.
  if (gFakeSecondaryDns) {
    model.fSecondaryDns = IPAddress(gFakeSecondaryDns);
  } else if (!isZeroAddress(dns2)) {
    model.fSecondaryDns = dns2;
  }
}

// Returns true when the family ends up online, including when it already was. It picks the MTU,
// configures the link, records address and DNS in the model and then publishes. IPv4 publishes
// directly, IPv6 by starting the monitor that runs ipv6ServiceChanged.
bool OstrelPDPManager::goOnline(const IPAddress& address, const IPAddress& dns1, const IPAddress& dns2,
                                DataProtocolFamily family, bool resume) {
  hvu::StaticLogger log = logger("goOnline");
  // Moves the statistics baseline to now, so getStatistics counts from this call. This happens
  // before the state check, so a call for a family that is already online restarts the count as
  // well.
  updateStatistics();
  PDPFamilyModel* model = modelOf(family);
  if (!model) {
    HVU_LOG(log, kLevel, "Unit %d cannot go online with ipFamily %u", fUnit, static_cast<unsigned>(family));
    return false;
  }
  // A zero address means that the address is not known yet. That is allowed for IPv6 alone, where
  // ipv6ServiceChanged fills it in from the address service.
  if (address.isZero()) {
    ZIV_ASSERT(model->fIPFamily == kDataConnectionFamilyIPv6);
    HVU_LOG(log, kLevel, "Unit %d going online with IPv6", fUnit);
  } else {
    HVU_LOG(log, kLevel, "Unit %d going online with IP %s, DNS1 %s, DNS2 %s, ipFamily %u", fUnit,
            address.toString().c_str(), dns1.toString().c_str(), dns2.toString().c_str(),
            static_cast<unsigned>(family));
  }
  // Read here, ahead of the locked section that uses it, so the carrier look-up does not run under
  // fLock.
  const std::string fallback = carrierText("FallbackDNSAddress");
  {
    const PDPFamilyModel now = copyOf(*model);
    // An online family answers true without being touched. A family in error answers false and
    // stays refused until a take-down has moved it back to offline.
    if (now.fState != kPDPFamilyOffline) {
      HVU_LOG(log, kLevel, "Cannot go online, Error reason = %s", now.fLastError.c_str());
      return now.fState == kPDPFamilyOnline;
    }
  }
  // Both families need the helper: whichever comes up first makes the link.
  WdHelperRef helper = createRootHelper();
  if (!helper) {
    HVU_LOG(log, kLevel, "Unable to create Wendmire Helper. Cannot go online");
    return false;
  }
  const int32_t lastMTU = copyOf(*model).fLastMTU;
  int32_t mtu = 0;
  // A resume keeps the MTU of the last bring-up even if the data mode has changed since. With a
  // last MTU of 1400, resume uses 1400; with 0, meaning that none was recorded, the current mode
  // decides as for a fresh start.
  if (resume && lastMTU != 0) {
    mtu = lastMTU;
    HVU_LOG(log, kLevel, "Reason for going online is resume(%d). Using last known MTU %d", resume, mtu);
  } else {
    // getMTU takes fLock for the data mode, so it runs before the guarded store of the result.
    mtu = getMTU();
    {
      QrsMutex::Guard held(fLock);
      model->fLastMTU = mtu;
    }
    HVU_LOG(log, kLevel,
            "Reason for going online is not resume(%d) or there is no last knonwn MTU. Using current RAT MTU %d",
            resume, mtu);
  }
  bool up = false;
  if (family == kDataProtocolFamilyIPv6) {
    // The helper configures the link first, because the IPv6 service is then created on that
    // interface by name.
    up = WdHelperSucceeded(
        WdRootHelperConfigureInterfaceIPv6(helper.get(), static_cast<uint32_t>(fUnit), static_cast<uint32_t>(mtu), true));
    // The service is not attempted when the helper failed; the 0 then just leaves "up" false.
    // Otherwise a nonzero result cancels the bring-up, and the link's IPv6 side is given back
    // unless another bring-up still uses it.
    const int32_t error = up ? createIPv6Service(address, mtu) : 0;
    if (error != 0) {
      up = false;
      // A service that is still going up keeps its side of the link.
      if (error != EALREADY) releaseIPv6Link();
    }
  } else {
    // IPv4 needs no service object: the address goes to the helper as one 32-bit word together
    // with the unit and the MTU.
    const uint32_t word = address.toIPv4Word();
    up = WdHelperSucceeded(WdRootHelperConfigureInterface(helper.get(), static_cast<uint32_t>(fUnit), word, word,
                                                          static_cast<uint32_t>(mtu), true));
  }
  if (!up) {
    HVU_LOG(log, kLevel, "Error bringup interface for unit %d for IPfamily %d", fUnit, static_cast<int>(family));
    return false;
  }
  {
    QrsMutex::Guard held(fLock);
    // A zero address carries no information, so it does not overwrite the model. Address and DNS
    // are recorded before the publishing steps below, which read them from the model.
    if (!address.isZero()) model->fIpAddress = address;
    applyDNS(*model, dns1, dns2, fallback, "goOnline");
  }
  if (family == kDataProtocolFamilyIPv6) {
    // startIPv6Monitor also handles the first change, which may already have set the state. The
    // comparisons with the current state avoid logging a transition that did not happen. If the
    // service has no information yet, the family still goes online here and its address follows
    // with a later notification.
    if (!startIPv6Monitor()) {
      tearDownIPv6Service();
      if (copyOf(*model).fState != kPDPFamilyOffline) setFamilyState(*model, kPDPFamilyOffline);
    } else if (copyOf(*model).fState != kPDPFamilyOnline) {
      setFamilyState(*model, kPDPFamilyOnline);
    }
  } else {
    const PDPFamilyModel now = copyOf(*model);
    HVU_LOG(log, kLevel, "fIpAddress  %s", now.fIpAddress.toString().c_str());
    HVU_LOG(log, kLevel, "fPrimaryDns  %s", now.fPrimaryDns.toString().c_str());
    HVU_LOG(log, kLevel, "fSecondaryDns  %s", now.fSecondaryDns.toString().c_str());
    // The family counts as online only once the store has its address and DNS. When publishing
    // fails the link is configured down again and the state stays offline.
    if (notifyConfluxaStoreOfSettings(kDataProtocolFamilyIPv4)) {
      setFamilyState(*model, kPDPFamilyOnline);
    } else {
      WdRootHelperConfigureInterface(helper.get(), static_cast<uint32_t>(fUnit), now.fIpAddress.toIPv4Word(), 0, 0,
                                     false);
    }
  }
  // Read back from the model, so both branches report the state they really reached.
  return copyOf(*model).fState == kPDPFamilyOnline;
}

// The public take-down: unlike the constructor's calls, it brings the link down only if the family
// is online.
void OstrelPDPManager::goOffline(DataProtocolFamily family) { takeOffline(family, false); }

// Brings the link down if the family is online or the call is forced, then clears the model's
// addresses, cleans the store and settles the state. The last three steps also run for a family
// that is not online, which is how one in error gets back to offline.
void OstrelPDPManager::takeOffline(DataProtocolFamily family, bool force) {
  hvu::StaticLogger log = logger("goOffline");
  PDPFamilyModel* model = modelOf(family);
  if (!model) return;
  HVU_LOG(log, kLevel, "Unit %d going offline, fIPFamily %u", fUnit, static_cast<unsigned>(family));
  updateStatistics();
  const PDPFamilyModel now = copyOf(*model);
  if (now.fState == kPDPFamilyOnline || force) {
    if (family == kDataProtocolFamilyIPv4) {
      WdHelperRef helper = createRootHelper();
      if (!helper) {
        HVU_LOG(log, kLevel, "Unable to create Wendmire Helper. Cannot go offline");
        // Leaves the model and the store untouched: the link is still configured, so the family
        // goes on being reported in its present state.
        return;
      }
      const WdHelperResult r = WdRootHelperConfigureInterface(helper.get(), static_cast<uint32_t>(fUnit),
                                                              now.fIpAddress.toIPv4Word(), 0, 0, false);
      if (!WdHelperSucceeded(r)) {
        // The error state set here lasts only until the store clean-up below. If that succeeds the
        // family ends offline, while the message stays in fLastError.
        reportError(*model, "unable to bring down interface: %d for IPfamily %u", r.code,
                    static_cast<unsigned>(family));
      }
    } else {
      tearDownIPv6Service();
    }
  } else {
    HVU_LOG(log, kLevel, "Unit %d already offline for IPfamily %u", fUnit, static_cast<unsigned>(family));
  }
  {
    QrsMutex::Guard held(fLock);
    // Cleared after the helper call, which uses the address from the snapshot taken earlier.
    model->fIpAddress = model->fPrimaryDns = model->fSecondaryDns = IPAddress("0.0.0.0");
  }
  // A failed clean-up may leave entries in the store, so the family goes into error and goOnline
  // refuses it until a later take-down cleans up.
  if (!cleanupStoreOnOffline(fUnit, family)) {
    setFamilyState(*model, kPDPFamilyError);
  } else if (copyOf(*model).fState != kPDPFamilyOffline) {
    setFamilyState(*model, kPDPFamilyOffline);
    HVU_LOG(log, kLevel, "Unit %d is offline for IPfamily %u", fUnit, static_cast<unsigned>(family));
  }
}

// Runs under the publication lock, so the removal cannot fall in the middle of a publication.
// Callers must not hold fPublishLock, which is a plain mutex.
bool OstrelPDPManager::cleanupStoreOnOffline(int32_t unit, DataProtocolFamily family) {
  std::lock_guard<std::mutex> publishing(fPublishLock);
  return pdp::cleanupStoreOnOffline(unit, family);
}

// Records new DNS servers and publishes them without an address. A zero server follows the same
// fallback rules as in a bring-up. The result is false for an unknown family, without a service
// ID, or when the store refuses the write.
bool OstrelPDPManager::refreshDNS(DataProtocolFamily family, const IPAddress& dns1, const IPAddress& dns2) {
  hvu::StaticLogger log = logger("refreshDNS");
  HVU_LOG(log, kLevel, "Unit %d is refreshing DNS, DNS1 %s, DNS2 %s, ipFamily %u", fUnit, dns1.toString().c_str(),
          dns2.toString().c_str(), static_cast<unsigned>(family));
  PDPFamilyModel* model = modelOf(family);
  if (!model) return false;
  const std::string fallback = carrierText("FallbackDNSAddress");
  {
    QrsMutex::Guard held(fLock);
    applyDNS(*model, dns1, dns2, fallback, "refreshDNS");
  }
  HVU_LOG(log, kLevel, "%s: In Function", "refreshDNS");
  std::lock_guard<std::mutex> publishing(fPublishLock);
  StringRef serviceID = publicationServiceID("Cache is also NULL, bailing out, not setting DNS for Unit %d");
  if (!serviceID) return false;
  // The two null arguments leave the address entity out, so the one already in the store is not
  // rewritten.
  return publishWithDNS(copyOf(*model), serviceID.get(), nullptr, nullptr, log);
}

// ---------------------------------------------------------------------------------------------
// Publication.

OstrelPDPManager::StringRef OstrelPDPManager::copyServiceID() {
  {
    QrsMutex::Guard held(fLock);
    if (fServiceID) return fServiceID;
  }
  // The store is searched without fLock. Two threads may search at the same time; the second check
  // keeps whichever result was stored first, and both return it. A null result does not block
  // later attempts, since the next call searches again.
  StringRef found = StringRef::adopt(pdp::findServiceID(fUnit));
  QrsMutex::Guard held(fLock);
  if (!fServiceID) fServiceID = found;
  return fServiceID;
}

// Asks the store first and falls back to the cached ID, the reverse of copyServiceID, so that a
// publication follows a service whose ID has changed. The cache covers a store that has no entry
// at the moment. bailText is used as a format and must take one integer, the unit.
OstrelPDPManager::StringRef OstrelPDPManager::publicationServiceID(const char* bailText) {
  hvu::StaticLogger log = logger("notifyConfluxaStoreOfSettings");
  StringRef id = StringRef::adopt(pdp::findServiceID(fUnit));
  if (id) return id;
  HVU_LOG(log, kLevel, "Did not receive Service ID from QcxDynamicStore for Unit %d. Retrieving it from cache", fUnit);
  {
    QrsMutex::Guard held(fLock);
    id = fServiceID;
  }
  if (id) {
    HVU_LOG(log, kLevel, "Found Service ID from cache for Unit %d, using it", fUnit);
  } else {
    HVU_LOG(log, kLevel, bailText, fUnit);
  }
  return id;
}

// Publishes one family's address together with its DNS servers. The publication lock is held
// throughout, so the model is read and written to the store before another publication or a
// clean-up starts. It takes fLock inside and must be called without it.
bool OstrelPDPManager::notifyConfluxaStoreOfSettings(DataProtocolFamily family) {
  hvu::StaticLogger log = logger("notifyConfluxaStoreOfSettings");
  HVU_LOG(log, kLevel, "%s: In Function", "notifyConfluxaStoreOfSettings");
  std::lock_guard<std::mutex> publishing(fPublishLock);
  StringRef serviceID = publicationServiceID("Cache is also NULL, bailing out, not setting IP address or DNS for Unit %d");
  if (!serviceID) return false;
  PDPFamilyModel* model = modelOf(family);
  if (!model) return false;
  const PDPFamilyModel copy = copyOf(*model);
  TsSharedRef<TsDictionaryRef> entity;
  if (family == kDataProtocolFamilyIPv4) {
    // The IPv4 entity is built here from the model's address. The IPv6 one comes ready-made from
    // ipv6ServiceChanged, and until that has accepted a first entity there is nothing to publish.
    entity = TsSharedRef<TsDictionaryRef>::adopt(pdp::createIPv4Entity(copy.fIpAddress, fInterfaceName));
    if (!entity) {
      HVU_LOG(log, kLevel, "Creating IPv4 dictionary for Qcx failed for Unit %d, bailing out", fUnit);
      return false;
    }
  } else {
    {
      QrsMutex::Guard held(fLock);
      entity = fIPv6Dictionary;
    }
    if (!entity) {
      HVU_LOG(log, kLevel, "IPv6 dictionary for Qcx is not ready yet for Unit %d, bailing out", fUnit);
      return false;
    }
  }
  auto addressKey = stateKey(serviceID.get(), family == kDataProtocolFamilyIPv4 ? kQcxEntNetIPv4 : kQcxEntNetIPv6);
  if (!addressKey) {
    HVU_LOG(log, kLevel, "Creating key for IP address failed for Unit %d, bailing out", fUnit);
    return false;
  }
  return publishWithDNS(copy, serviceID.get(), addressKey.get(), entity.get(), log);
}

// Writes DNS and, if addressKey is set, the address entity in one store call, so that readers are
// not given one without the other. When the DNS dictionary cannot be built the address is not
// published either. Both callers hold fPublishLock.
bool OstrelPDPManager::publishWithDNS(const PDPFamilyModel& model, TsStringRef serviceID, TsStringRef addressKey,
                                      TsDictionaryRef addressEntity, hvu::StaticLogger& log) {
  QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.vorlane.Wendmire:notifyConfluxaStoreOfSettings", nullptr, nullptr);
  if (!store) {
    HVU_LOG(log, kLevel, "Failed to create QcxDynamicStore for notifyConfluxaStoreOfSettings for Unit %d, bailing out",
            fUnit);
    return false;
  }
  bool result = false;
  auto dns = TsSharedRef<TsDictionaryRef>::adopt(buildDNSDictionary(model, serviceID, store));
  auto dnsKey = stateKey(serviceID, kQcxEntNetDNS);
  if (!dns) {
    HVU_LOG(log, kLevel, "Failed to create QcxD Dict for DNS for Unit %d, bailing out", fUnit);
  } else if (!dnsKey) {
    HVU_LOG(log, kLevel, "Creating key for DNS failed for Unit %d, bailing out", fUnit);
  } else {
    auto toSet = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    if (addressKey) TsDictionarySetValue(toSet.get(), addressKey, addressEntity);
    TsDictionarySetValue(toSet.get(), dnsKey.get(), dns.get());
    result = QcxDynamicStoreSetMultiple(store, toSet.get(), nullptr, nullptr);
    HVU_LOG(log, kLevel, "QcxDynamicStoreSetMultiple() result %u for Unit %d", result ? 1u : 0u, fUnit);
  }
  // Every path after the store was created comes through here; that is why the failures above log
  // and fall through instead of returning.
  QcxDynamicStoreRelease(store);
  return result;
}

// Returns a new dictionary owned by the caller, or null when no server list can be made, which
// then stops the whole publication.
TsDictionaryRef OstrelPDPManager::buildDNSDictionary(const PDPFamilyModel& model, TsStringRef serviceID,
                                                     QcxDynamicStoreRef store) {
  hvu::StaticLogger log = logger("buildDNSDictionary");
  auto dnsKey = stateKey(serviceID, kQcxEntNetDNS);
  if (!dnsKey) {
    HVU_LOG(log, kLevel, "Creating key for DNS failed for Unit %d, bailing out", fUnit);
    return nullptr;
  }
  auto current = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(store, dnsKey.get()));
  // The DNS entity now in the store goes into the choice of servers along with the model and the
  // carrier's preference. A value that is not a dictionary is passed on as null.
  TsDictionaryRef currentEntity =
      TsGetTypeID(current.get()) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(current.get()) : nullptr;
  auto servers = TsSharedRef<TsArrayRef>::adopt(pdp::createDNSServerList(
      fUnit, model.fIPFamily, model.fPrimaryDns, model.fSecondaryDns, currentEntity, carrierBool("PreferPrimaryDNS"),
      [this] { return allowNoDNS(fUnit); }));
  if (!servers) return nullptr;
  TsStringRef keys[] = {kQcxPropNetDNSServerAddresses};
  TsTypeRef values[] = {servers.get()};
  return TsDictionaryCreate(keys, values, 1);
}

// Tells whether a unit's APN may be used without DNS servers. Without a configuration or an APN
// the answer is no.
bool OstrelPDPManager::allowNoDNS(int32_t unit) {
  hvu::StaticLogger log = apnLogger("allowNoDNS");
  std::shared_ptr<OstrelPDPConfig> config = OstrelPDPConfig::instance();
  std::shared_ptr<APNInfo> apn = config ? config->getAPNAtIndex(unit) : nullptr;
  if (!apn) return false;
  if (apn->fAllowNoDNS) {
    HVU_LOG(log, kLevel, "pdp%d, APN allows no DNS", unit);
    return true;
  }
  // The mask is compared as a whole, not bit by bit. An APN with mask 4 qualifies, but one with 5
  // has a further type and still needs DNS.
  if (apn->fTypeMask == 0x20000) {
    HVU_LOG(log, kLevel, "pdp%d, allowing no DNS", unit);
    return true;
  }
  if (apn->fTypeMask == 4) {
    HVU_LOG(log, kLevel, "pdp%d, allowing no DNS for (MMS-only)", unit);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Store restart.

void OstrelPDPManager::storeDisconnected(QcxDynamicStoreRef, void* info) {
  // The context is the object that the constructor passed when it created the store.
  auto* self = static_cast<OstrelPDPManager*>(info);
  hvu::StaticLogger log = logger("storeDisconnected");
  HVU_LOG(log, kLevel, "Received the disconnect callback on QcxDynamicStore restart at object: %p", info);
  self->handleStoreRestart();
}

// After a store restart the service entry is written again, then address and DNS of the families
// that are online. The service entry comes first because the publications look up the service ID.
void OstrelPDPManager::handleStoreRestart() {
  hvu::StaticLogger log = logger("handleStoreRestart");
  HVU_LOG(log, kLevel, "Writing Service Entry after QcxDynamicStore restart at object: %p", static_cast<void*>(this));
  // Mode 1 forces the rewrite, even if the entry in the preferences looks current.
  writeServiceEntryToConfluxaStore(fUnit, 1);
  bool v4Online = false;
  bool v6Online = false;
  {
    QrsMutex::Guard held(fLock);
    v4Online = fFamilies.at(kDataProtocolFamilyIPv4).fState == kPDPFamilyOnline;
    // An IPv6 family can be online before its first entity has arrived. Without a dictionary there
    // is nothing to publish again, and the first accepted change will do it. The states are copied
    // here because the publications below take fLock themselves.
    v6Online = fFamilies.at(kDataProtocolFamilyIPv6).fState == kPDPFamilyOnline && fIPv6Dictionary;
  }
  if (v4Online) {
    HVU_LOG(log, kLevel, "Previous state of PDP %p is online. Setting the IPv4 and DNS addresses in QcxDynamicStore",
            static_cast<void*>(this));
    notifyConfluxaStoreOfSettings(kDataProtocolFamilyIPv4);
  }
  if (v6Online) {
    HVU_LOG(log, kLevel, "Previous state of PDP %p is online. Setting the IPv6 and DNS addresses in QcxDynamicStore",
            static_cast<void*>(this));
    notifyConfluxaStoreOfSettings(kDataProtocolFamilyIPv6);
  }
}

// ---------------------------------------------------------------------------------------------
// Statistics, MTU, addresses, service entry, dump.

void OstrelPDPManager::getStatistics(uint32_t& packetsSent, uint32_t& packetsReceived, uint32_t& bytesSent,
                                     uint32_t& bytesReceived) {
  // Zeroed first, so that a missing interface answers with zeros and not with the caller's old
  // values.
  packetsSent = packetsReceived = bytesSent = bytesReceived = 0;
  pdp::LinkCounters now;
  if (!pdp::findLinkCounters(fInterfaceName, &now)) return;  // no interface: nothing counted
  QrsMutex::Guard held(fLock);
  // The interface's counters are absolute. Subtracting the baseline gives the traffic since the
  // last updateStatistics, which runs at construction and on each bring-up and take-down of a
  // known family.
  const pdp::LinkCounters since = pdp::countersSince(now, fStatisticsBase);
  packetsSent = since.packetsSent;
  packetsReceived = since.packetsReceived;
  bytesSent = since.bytesSent;
  bytesReceived = since.bytesReceived;
}

void OstrelPDPManager::updateStatistics() {
  // The absolute counters (zeros for a missing link) become the baseline.
  const pdp::LinkCounters now = pdp::readLinkCounters(fInterfaceName);
  QrsMutex::Guard held(fLock);
  fStatisticsBase = now;
}

// Derives the MTU from the data mode last recorded by updateServiceEntry. The mode is copied under
// fLock, and the look-up runs without it.
int32_t OstrelPDPManager::getMTU() {
  DataMode mode = kDataModeUnknown;
  {
    QrsMutex::Guard held(fLock);
    mode = fDataMode;
  }
  return static_cast<int32_t>(pdp::getMTU(mode));
}

IPAddress OstrelPDPManager::getContextAddress(DataProtocolFamily family) {
  PDPFamilyModel* model = modelOf(family);
  if (!model) return {};
  QrsMutex::Guard held(fLock);
  // An address is given out only while the family is online; otherwise the caller gets a
  // default-constructed one. For IPv6 it carries the prefix length set by ipv6ServiceChanged.
  return model->fState == kPDPFamilyOnline ? model->fIpAddress : IPAddress();
}

// Records the data mode when it is known, then rewrites the service entry. A changed APN list
// passes mode 1, which forces the rewrite; otherwise mode 2 leaves an up-to-date entry alone.
bool OstrelPDPManager::updateServiceEntry(bool apnListChanged, bool dataModeKnown, int32_t dataMode) {
  if (dataModeKnown) {
    QrsMutex::Guard held(fLock);
    // Stored before the write below, which reads the technology to decide on the proxies. getMTU
    // uses the new mode from the next call on.
    fDataMode = static_cast<DataMode>(dataMode);
    fWirelessTechnology = WirelessTechnologyList(dataModeToWirelessTechnology(fDataMode));
  }
  return writeServiceEntryToConfluxaStore(fUnit, apnListChanged ? 1 : 2);
}

// ---------------------------------------------------------------------------------------------
// The network-service entry in the store's preferences.

namespace {

// Releases the preferences session on every way out, unlocking it when it was locked, so an early
// end never leaves the file locked for the next writer.
class PreferencesSession {
 public:
  explicit PreferencesSession(QcxPreferencesRef prefs) : fPrefs(prefs) {}
  // Unlocks before releasing, since the unlock still needs the session. Changes that were not
  // committed by then are not written by this class.
  ~PreferencesSession() {
    if (fLocked) QcxPreferencesUnlock(fPrefs);
    QcxPreferencesRelease(fPrefs);
  }
  // A copy would unlock and release the same session a second time.
  PreferencesSession(const PreferencesSession&) = delete;
  PreferencesSession& operator=(const PreferencesSession&) = delete;
  QcxPreferencesRef get() const { return fPrefs; }
  // To be called only once the lock has really been obtained, since the destructor unlocks on the
  // strength of this flag alone.
  void setLocked() { fLocked = true; }

 private:
  QcxPreferencesRef fPrefs;
  bool fLocked = false;
};

// Makes a dictionary with the given numbers added to a copy of base, or to an empty one when base
// is null. Keys that base already has are overwritten, and base itself is not changed.
TsSharedRef<TsDictionaryRef> numbersDictionary(std::initializer_list<std::pair<const char*, int32_t>> items,
                                               TsDictionaryRef base) {
  auto out = TsSharedRef<TsMutableDictionaryRef>::adopt(base ? TsDictionaryCreateMutableCopy(base)
                                                             : TsDictionaryCreateMutable());
  for (const auto& [name, value] : items) {
    auto number = TsTypeSharedRef::adopt(TsNumberCreateInt32(value));
    TsDictionarySetValueForKey(out.get(), name, number.get());
  }
  return TsSharedRef<TsDictionaryRef>(out.get());
}

// Written into each service entry and compared by needsInterfaceConfigUpdate. Changing it makes
// entries with the old number be rewritten on the next write, even when that write is not forced.
constexpr int32_t kServiceEntryVersion = 20;

}  // namespace

// Synchronises before locking so that the session works on the current file. A failed attempt is
// repeated once after another synchronise, and a second failure ends the write.
bool OstrelPDPManager::lockPreferences(QcxPreferencesRef prefs) {
  hvu::StaticLogger log = apnLogger("lockPreferences");
  QcxPreferencesSynchronize(prefs);
  if (QcxPreferencesLock(prefs, true)) return true;
  QcxPreferencesSynchronize(prefs);
  if (QcxPreferencesLock(prefs, true)) return true;
  HVU_LOG(log, kLevel, "Unable to lock QcxPreferencesLock %s", QcxCopyErrorString().c_str());
  return false;
}

// Commits first, then applies. If applying fails, the changes have already been committed although
// the result is false.
bool OstrelPDPManager::commitAndApplyPreferences(QcxPreferencesRef prefs) {
  hvu::StaticLogger log = apnLogger("commitAndApplyPreferences");
  if (!QcxPreferencesCommitChanges(prefs)) {
    HVU_LOG(log, kLevel, "QcxPreferencesCommitChanges failed with %s", QcxCopyErrorString().c_str());
    return false;
  }
  if (!QcxPreferencesApplyChanges(prefs)) {
    HVU_LOG(log, kLevel, "QcxPreferencesApplyChanges failed with %s", QcxCopyErrorString().c_str());
    return false;
  }
  return true;
}

// Returns the current network set or, if there is none, creates one named "Automatic", gives it
// the default configuration and makes it current. These changes belong to the caller's session and
// last only if that commits.
std::optional<std::string> OstrelPDPManager::copyCurrentNetworkSet(QcxPreferencesRef prefs) {
  if (auto set = QcxNetworkSetCopyCurrent(prefs)) return set;
  auto set = QcxNetworkSetCreate(prefs);
  if (!set) return std::nullopt;
  const bool result = QcxNetworkSetSetName(prefs, *set, "Automatic");
  ZIV_ASSERT(result);
  QcxNetworkSetEstablishDefaultConfiguration(prefs, *set);
  QcxNetworkSetSetCurrent(prefs, *set);
  return set;
}

// Creates the service for a unit's modem interface, adds it to the set and gives it its first
// configuration. Nothing is returned when the interface or the service cannot be made, and the
// caller asserts on that.
std::optional<std::string> OstrelPDPManager::createCellularService(QcxPreferencesRef prefs, const std::string& set,
                                                                  int32_t unit) {
  // The device name counts from 1 while units count from 0: unit 0 becomes "ip1". The caller's
  // search for an existing service builds the name in the same way, so the two must change
  // together.
  auto device = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("ip" + std::to_string(unit + 1)));
  TsStringRef keys[] = {kQcxPropNetInterfaceType, kQcxPropNetInterfaceDeviceName};
  TsTypeRef values[] = {kQcxValNetInterfaceTypeWendmire, device.get()};
  auto entity = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 2));
  auto interface = QcxNetworkInterfaceCreateWithEntity(entity.get());
  if (!interface) return std::nullopt;
  auto service = QcxNetworkServiceCreate(prefs, *interface);
  if (!service) return std::nullopt;
  const bool result = QcxNetworkSetAddService(prefs, set, *service);
  ZIV_ASSERT(result);
  // Sets the three starting numbers. AllowNetworkAccess is 1 for the primary manager and 0 for the
  // others, which is the value needsInterfaceConfigUpdate expects to find later.
  auto config = numbersDictionary(
      {{"Available", 1}, {"Version", kServiceEntryVersion}, {"AllowNetworkAccess", fIsPrimary ? 1 : 0}}, nullptr);
  QcxNetworkInterfaceSetConfiguration(prefs, *service, config.get());
  return service;
}

// Decides whether an existing entry must be rewritten: when it has no configuration, when mode 1
// forces it, or when its version or access flag is missing, of the wrong type or different. An
// entry with Version 19 is rewritten even if its access flag is right.
bool OstrelPDPManager::needsInterfaceConfigUpdate(TsDictionaryRef configuration, int32_t mode) {
  hvu::StaticLogger log = apnLogger("needsInterfaceConfigUpdate");
  if (!configuration || mode == 1) return true;
  int32_t version = 0;
  int32_t access = 0;
  TsTypeRef v = TsDictionaryGetValue(configuration, kQcxPropNetInterfaceConfigurationVersion);
  TsTypeRef a = TsDictionaryGetValueForKey(configuration, "AllowNetworkAccess");
  // The order of the tests matters: each type is checked before its cast, and each number is
  // compared after it has been read.
  if (TsGetTypeID(v) != kTsTypeIDNumber || !TsNumberGetInt32(static_cast<TsNumberRef>(v), &version) ||
      version != kServiceEntryVersion || TsGetTypeID(a) != kTsTypeIDNumber ||
      !TsNumberGetInt32(static_cast<TsNumberRef>(a), &access) || access != (fIsPrimary ? 1 : 0)) {
    return true;
  }
  // The service ID affects just the log text here; the answer is false in both cases.
  if (copyServiceID()) {
    HVU_LOG(log, kLevel, "APN settings were fine for %d", fUnit);
  } else {
    HVU_LOG(log, kLevel, "Not modifying APN settings now");
  }
  return false;
}

// Removes the "Setup" part and keeps the rest of the configuration. Without such a part nothing is
// written. The change reaches the preferences with the caller's commit.
void OstrelPDPManager::clearAPNConfiguration(QcxPreferencesRef prefs, const std::string& service) {
  hvu::StaticLogger log = apnLogger("clearAPNConfiguration");
  auto config = TsSharedRef<TsDictionaryRef>::adopt(QcxNetworkInterfaceCopyConfiguration(prefs, service));
  if (!TsDictionaryGetValueForKey(config.get(), "Setup")) return;
  auto cleared = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(config.get()));
  TsDictionaryRemoveValue(cleared.get(), TSSTR("Setup"));
  if (!QcxNetworkInterfaceSetConfiguration(prefs, service, cleared.get())) {
    HVU_LOG(log, kLevel, "QcxNetworkInterfaceSetConfiguration failed with %s", QcxCopyErrorString().c_str());
  }
}

// Brings the unit's service entry in the preferences up to date: finds or creates the service,
// refreshes its numbers, sets or clears the APN's "Setup", adjusts the proxies and commits. True
// can also mean that there was nothing to write, as for an entry that is already current. False
// means that the preferences could not be opened, locked, given the setup or committed; the
// constructor turns it into an error state.
bool OstrelPDPManager::writeServiceEntryToConfluxaStore(int32_t unit, int32_t mode) {
  // Lets a test's scripted writer take over before the real preferences are opened.
  if (pdp::testing::serviceEntryWriterScripted()) return pdp::writeServiceEntryToConfluxaStore(unit, mode);
  hvu::StaticLogger log = apnLogger("writeServiceEntryToConfluxaStore");
  WirelessTechnologyList technology;
  {
    QrsMutex::Guard held(fLock);
    technology = fWirelessTechnology;
  }
  HVU_LOG(log, kLevel, "pdp%d, technology %s", unit, asString(technology).c_str());
  PreferencesSession prefs(QcxPreferencesCreate("com.vorlane.Wendmire:writeServiceEntryToConfluxaStore", nullptr));
  if (!prefs.get() || !lockPreferences(prefs.get())) return false;
  // From here on the session's destructor unlocks, whichever return is taken.
  prefs.setLocked();
  auto set = copyCurrentNetworkSet(prefs.get());
  if (!set) return true;

  const std::string device = "ip" + std::to_string(unit + 1);
  std::optional<std::string> service;
  // A set without a service list is treated as an empty one. The first service whose interface has
  // the unit's device name is taken, for example "ip2" for unit 1.
  for (const std::string& id : QcxNetworkSetCopyServices(prefs.get(), *set).value_or(std::vector<std::string>{})) {
    auto interface = QcxNetworkServiceGetInterface(prefs.get(), id);
    if (interface && interface->fDeviceName == device) {
      service = id;
      break;
    }
  }
  bool created = false;
  if (!service) {
    HVU_LOG(log, kLevel, "Did not find the APN settings for %d", unit);
    service = createCellularService(prefs.get(), *set, unit);
    ZIV_ASSERT(service);
    created = true;
  } else {
    if (!QcxNetworkServiceGetInterface(prefs.get(), *service)) return true;
    auto config = TsSharedRef<TsDictionaryRef>::adopt(QcxNetworkInterfaceCopyConfiguration(prefs.get(), *service));
    // An entry that is current and not forced ends the work here, so neither the APN setup nor the
    // proxies are looked at again.
    if (!needsInterfaceConfigUpdate(config.get(), mode)) return true;
    auto updated = TsSharedRef<TsMutableDictionaryRef>::adopt(
        config ? TsDictionaryCreateMutableCopy(config.get()) : TsDictionaryCreateMutable());
    // Refreshes the two numbers that are checked and keeps the other keys, such as "Available", as
    // they are.
    auto numbers = numbersDictionary({{"Version", kServiceEntryVersion}, {"AllowNetworkAccess", fIsPrimary ? 1 : 0}},
                                     updated.get());
    auto rewritten = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(numbers.get()));
    // The entry has just been rewritten here, so the mark saying that the preferences altered it
    // no longer applies.
    TsDictionaryRemoveValue(rewritten.get(), TSSTR("SettingsHaveBeenAlteredByPreferences"));
    QcxNetworkInterfaceSetConfiguration(prefs.get(), *service, rewritten.get());
  }

  // A manager that is not the primary one ranks its service "never", which keeps it from becoming
  // the primary network service.
  if (!fIsPrimary && !QcxNetworkServiceSetPrimaryRank(prefs.get(), *service, kQcxNetworkServicePrimaryRankNever)) {
    return true;
  }

  std::shared_ptr<OstrelPDPConfig> config = OstrelPDPConfig::instance();
  std::shared_ptr<APNInfo> apn = config ? config->getAPNAtIndex(unit) : nullptr;
  TsSharedRef<TsDictionaryRef> proxies;
  if (!apn) {
    HVU_LOG(log, kLevel, "There were no APN settings for %d, so clear config", unit);
    // A service created in this run has no "Setup" yet, so there is nothing to clear.
    if (!created) clearAPNConfiguration(prefs.get(), *service);
  } else {
    proxies = apn->fProxyConfiguration;
    // For a new service this is the configuration createCellularService just set, so "Setup"
    // joins its three numbers.
    auto current = TsSharedRef<TsDictionaryRef>::adopt(QcxNetworkInterfaceCopyConfiguration(prefs.get(), *service));
    auto withSetup = TsSharedRef<TsMutableDictionaryRef>::adopt(
        current ? TsDictionaryCreateMutableCopy(current.get()) : TsDictionaryCreateMutable());
    auto setup = apn->toDictionary();
    // Replaces just the "Setup" part; the numbers written above stay in the configuration because
    // it was read back from the session.
    TsDictionarySetValueForKey(withSetup.get(), "Setup", setup.get());
    if (!QcxNetworkInterfaceSetConfiguration(prefs.get(), *service, withSetup.get())) {
      HVU_LOG(log, kLevel, "QcxNetworkInterfaceSetConfiguration failed with %s for %d", QcxCopyErrorString().c_str(),
              unit);
      return false;
    }
  }

  // On unit 0 with CDMA the selected NAI decides about the proxies in place of the APN. If it has
  // no proxy dictionary the result is empty, which removes the proxies below even when the APN had
  // some.
  if (technology.contains(kWirelessTechnologyCdma) && NAISelector::isSelectionAllowed() && unit == 0) {
    auto nai = NAISelector::copySelectedNAI(NAISelector::getInstance());
    TsTypeRef selected = TsDictionaryGetValueForKey(nai.get(), "ProxyConfiguration");
    // The dictionary belongs to nai, which is released at the end of this block, so a reference of
    // its own is taken.
    proxies = TsGetTypeID(selected) == kTsTypeIDDictionary
                  ? TsSharedRef<TsDictionaryRef>(static_cast<TsDictionaryRef>(selected))
                  : TsSharedRef<TsDictionaryRef>();
  }

  // The protocol has to be present on the service before it can be configured. Without proxies an
  // existing one is removed, so that settings from an earlier APN do not stay in force.
  if (proxies) {
    if (!QcxNetworkServiceHasProtocolType(prefs.get(), *service, kQcxNetworkProtocolTypeProxies)) {
      QcxNetworkServiceAddProtocolType(prefs.get(), *service, kQcxNetworkProtocolTypeProxies);
    }
    QcxNetworkProtocolSetConfiguration(prefs.get(), *service, kQcxNetworkProtocolTypeProxies, proxies.get());
  } else if (QcxNetworkServiceHasProtocolType(prefs.get(), *service, kQcxNetworkProtocolTypeProxies)) {
    QcxNetworkServiceRemoveProtocolType(prefs.get(), *service, kQcxNetworkProtocolTypeProxies);
  }

  const bool result = commitAndApplyPreferences(prefs.get());
  // Just the log text depends on this ID, not the result. The look-up also fills the cache if it
  // was still empty.
  if (StringRef id = copyServiceID()) {
    char key[512];
    std::snprintf(key, sizeof key, "%s/%s/%s/%s/com.vorlane.Wendmire/Setup",
                  std::string(TsStringGetView(kQcxDynamicStoreDomainSetup)).c_str(), "Network", "Service",
                  std::string(TsStringGetView(id.get())).c_str());
    HVU_LOG(log, kLevel, "pdp%d, %s updated!", unit, key);
  } else {
    HVU_LOG(log, kLevel, "pdp%d, com.vorlane.Wendmire/Setup updated!", unit);
  }
  return result;
}

void OstrelPDPManager::dump() {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  StringRef id;
  bool rankDefault = false;
  {
    QrsMutex::Guard held(fLock);
    id = fServiceID;
    rankDefault = fRankDefault;
  }
  const std::string text = id ? std::string(TsStringGetView(id.get())) : std::string();
  // An ID of 1024 or more characters is logged as null, the same as a missing one.
  if (!id || text.size() >= 1024) {
    HVU_LOG(log, kLevel, "fServiceID: null\n");
  } else {
    HVU_LOG(log, kLevel, "fServiceID: %s\n", text.c_str());
  }
  HVU_LOG(log, kLevel, "fRankDefault: %s\n", rankDefault ? "true" : "false");
}

// ---------------------------------------------------------------------------------------------
// IPv6 service.

int32_t OstrelPDPManager::createIPv6Service(const IPAddress& address, int32_t mtu) {
  // Creates the address service for the interface and returns 0 or an errno value. fLock is held
  // from the check to the assignment, so two bring-ups cannot both find the slot empty and create
  // a service.
  hvu::StaticLogger log = logger("createIPv6Service");
  QrsMutex::Guard held(fLock);
  if (fIPv6Service) {
    // A second bring-up keeps the running service: it is answered as the bring-up error.
    HVU_LOG(log, kLevel, "IPv6 service %d is going up in progress, bail", fUnit);
    return EALREADY;
  }
  numbra::IPv6Options options;
  options.mtu = mtu;
  options.performNUD = false;
  // With a given address the service gets a manual configuration; without one no entity is passed
  // and the service has to find the address itself.
  if (!address.isZero()) {
    IPAddress plain = address;
    // An address without a prefix length is treated as a single host, 128 bits. The length goes
    // into an array of its own, so it is taken off the address before that is turned into text.
    const int prefix = address.getPrefixLength() == IPAddress::kNoPrefix ? 128 : address.getPrefixLength();
    plain.setPrefixLength(IPAddress::kNoPrefix);
    auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(plain.toString()));
    auto length = TsTypeSharedRef::adopt(TsNumberCreateInt32(prefix));
    TsTypeRef one[] = {text.get()};
    TsTypeRef lengths[] = {length.get()};
    auto addresses = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(one, 1));
    auto prefixes = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(lengths, 1));
    TsMutableDictionaryRef entity = TsDictionaryCreateMutable();
    TsDictionarySetValueForKey(entity, "ConfigMethod", TSSTR("Manual"));
    TsDictionarySetValue(entity, kQcxPropNetIPv6Addresses, addresses.get());
    TsDictionarySetValue(entity, kQcxPropNetIPv6PrefixLength, prefixes.get());
    options.ipv6Entity = TsSharedRef<TsDictionaryRef>::adopt(entity);
    HVU_LOG(log, kLevel, "IPv6 service %d is going up with address %s/%d", fUnit, plain.toString().c_str(), prefix);
  }
  int error = 0;
  fIPv6Service = numbra::IPv6Service::create(fInterfaceName, options, &error);
  if (!fIPv6Service) {
    HVU_LOG(log, kLevel, "Failed to create IPv6 service %d", fUnit);
    // The caller reads 0 as success, so a failure that came without a code is reported as EIO.
    return error ? error : EIO;
  }
  HVU_LOG(log, kLevel, "IPv6 service %d successfully created", fUnit);
  return 0;
}

void OstrelPDPManager::ipv6StoreChanged(QcxDynamicStoreRef, TsArrayRef, void* info) {
  hvu::StaticLogger log = logger("startIPv6Monitor");
  HVU_LOG(log, kLevel, "Received callback for IPv6 QcxDynamicStore change at object: %p", info);
  static_cast<OstrelPDPManager*>(info)->ipv6ServiceChanged();
}

// Watches the store key of the address service on the main run loop and then handles the first
// change itself. On false the caller runs tearDownIPv6Service, which also releases a monitor that
// was only partly set up.
bool OstrelPDPManager::startIPv6Monitor() {
  hvu::StaticLogger log = logger("startIPv6Monitor");
  {
    QrsMutex::Guard held(fLock);
    bool ok = false;
    if (fIPv6Service) {
      fIPv6Monitor = QcxDynamicStoreCreate("com.vorlane.Wendmire:IPv6ServiceChange", &OstrelPDPManager::ipv6StoreChanged,
                                           this);
      auto key = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(fIPv6Service->notificationKey()));
      TsTypeRef keys[] = {key.get()};
      auto keyArray = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(keys, 1));
      if (fIPv6Monitor && QcxDynamicStoreSetNotificationKeys(fIPv6Monitor, keyArray.get(), nullptr)) {
        fIPv6MonitorSource = QcxDynamicStoreCreateRunLoopSource(fIPv6Monitor);
        if (fIPv6MonitorSource) {
          ts::RunLoop::main()->addSource(fIPv6MonitorSource);
          // The layer reports address changes on its watcher's thread; the store's callback
          // carries them to the main run loop.
          std::string notify = fIPv6Service->notificationKey();
          // The handler captures a copy of the key and not the manager, so it touches no member
          // when it runs on the watcher's thread.
          fIPv6Service->setChangeHandler([notify] {
            auto k = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(notify));
            QcxDynamicStoreNotifyValue(nullptr, k.get());
          });
          ok = true;
        }
      }
    }
    if (!ok) {
      HVU_LOG(log, kLevel, "IPv6 service for Unit %d QcxDynamicStore monitor setup failed", fUnit);
      return false;
    }
  }
  // Addresses that arrived before the monitor was in place may not have been notified, so the
  // present state is read once here. The call comes after the guarded block because it takes
  // fIPv6ChangeLock and then fLock.
  ipv6ServiceChanged();
  // A first change that failed tore the service down: the bring-up then did not succeed.
  QrsMutex::Guard held(fLock);
  return fIPv6Service != nullptr;
}

// Reads the service's information, picks an address and either publishes it, ignores the change or
// takes IPv6 down. The decision is made under fLock. Publishing, tear-down and the event follow
// after its release, because they take locks themselves or call other code.
void OstrelPDPManager::ipv6ServiceChanged() {
  hvu::StaticLogger log = logger("ipv6ServiceChanged");
  // Serialises whole runs (the main loop's and the bring-up's), so an older entity is never
  // published last. Taken before fLock, never inside it.
  std::lock_guard<std::mutex> running(fIPv6ChangeLock);
  // Accepted publishes and sets the family online. Ignored leaves everything as it is. Failed
  // tears the service down, cleans the store and sets the family offline.
  enum class Outcome { kAccepted, kIgnored, kFailed };
  Outcome outcome = Outcome::kFailed;
  IPAddress chosen;
  bool temporaryOnly = false;
  bool addressesChanged = false;
  PDPFamilyModel& model = fFamilies.at(kDataProtocolFamilyIPv6);
  {
    QrsMutex::Guard held(fLock);
    HVU_LOG(log, kLevel, "Run into ipv6ServiceChanged for unit %d, fIPv6Addresses value is %p", fUnit,
            static_cast<const void*>(fIPv6Addresses.get()));
    outcome = [&] {
      if (!fIPv6Service) {
        HVU_LOG(log, kLevel, "Got ipv6ServiceChanged for Unit %d without valid fIPv6Service, bailing out", fUnit);
        return Outcome::kFailed;
      }
      auto info = TsTypeSharedRef::adopt(fIPv6Service->copyInformation());
      // Missing information is taken as a passing state of the daemon behind the service: the
      // family keeps its address and waits for the next notification.
      if (TsGetTypeID(info.get()) != kTsTypeIDDictionary) {
        HVU_LOG(log, kLevel, "Get IPv6 Service Information Failed for Unit %d. Maybe quillard restarted, ignore", fUnit);
        return Outcome::kIgnored;
      }
      TsTypeRef entityValue = TsDictionaryGetValue(static_cast<TsDictionaryRef>(info.get()), kQcxEntNetIPv6);
      if (TsGetTypeID(entityValue) != kTsTypeIDDictionary) {
        HVU_LOG(log, kLevel, "No kQcxEntNetIPv6 key in IPv6 Service Information for Unit %d", fUnit);
        return Outcome::kFailed;
      }
      auto entity = static_cast<TsDictionaryRef>(entityValue);
      // An entity equal to the stored one needs no second publication.
      if (fIPv6Dictionary && TsEqual(entity, fIPv6Dictionary.get())) {
        HVU_LOG(log, kLevel, "Nothing is changed for IPv6 Service Information for Unit %d, ignore", fUnit);
        return Outcome::kIgnored;
      }
      TsTypeRef list = TsDictionaryGetValue(entity, kQcxPropNetIPv6Addresses);
      if (TsGetTypeID(list) != kTsTypeIDArray) {
        HVU_LOG(log, kLevel, "No kQcxPropNetIPv6Addresses array in IPv6 Service Information for Unit %d", fUnit);
        return Outcome::kFailed;
      }
      const char* ifname = fInterfaceName.c_str();
      bool any = false;
      // A permanent address wins over a temporary one, and among permanent ones the last in the
      // list wins. With temporary A, permanent B, temporary C, first A is chosen, then B replaces
      // it and C is ignored. A temporary address is kept only when the list has no permanent one.
      TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef item) {
        if (TsGetTypeID(item) != kTsTypeIDString) return;
        const std::string text(TsStringGetView(static_cast<TsStringRef>(item)));
        in6_addr parsed{};
        // Text that is not an IPv6 address is skipped; the rest of the list still counts.
        if (::inet_pton(AF_INET6, text.c_str(), &parsed) != 1) {
          HVU_LOG(log, kLevel, "IPv6iface:%s:inet_pton: %s", ifname, text.c_str());
          return;
        }
        const int sock = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
          HVU_LOG(log, kLevel, "IPv6iface:%s:sock: %s", ifname, std::strerror(errno));
          return;
        }
        const uint32_t flags = numbra::addressFlags(fInterfaceName, parsed);
        ::close(sock);
        HVU_LOG(log, kLevel, "IPv6iface:%s:flags: %x", ifname, flags);
        if (!(flags & numbra::kIPv6AddressFlagTemporary)) {
          HVU_LOG(log, kLevel, "IPv6iface:%s: Found non temporary address %s, using it", ifname, text.c_str());
          chosen = IPAddress(text);
          temporaryOnly = false;
          any = true;
        } else if (!any) {
          HVU_LOG(log, kLevel, "IPv6iface:%s: Temporary address found first %s", ifname, text.c_str());
          chosen = IPAddress(text);
          temporaryOnly = true;
          any = true;
        } else {
          HVU_LOG(log, kLevel, "IPv6iface:%s: ignoring temporary address %s", ifname, text.c_str());
        }
      });
      // An empty list, or one without a usable entry, is a failure and takes IPv6 down.
      if (!any) return Outcome::kFailed;
      // The first prefix length in the entity applies; if there is none, or it is not a number,
      // the address counts as a single host with 128 bits.
      int32_t prefix = 128;
      TsTypeRef prefixes = TsDictionaryGetValue(entity, kQcxPropNetIPv6PrefixLength);
      if (TsGetTypeID(prefixes) == kTsTypeIDArray && TsArrayGetCount(static_cast<TsArrayRef>(prefixes)) > 0) {
        TsTypeRef first = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(prefixes), 0);
        if (TsGetTypeID(first) == kTsTypeIDNumber) TsNumberGetInt32(static_cast<TsNumberRef>(first), &prefix);
      }
      if (TsGetTypeID(TsDictionaryGetValue(entity, kQcxPropNetIPv4Router)) != kTsTypeIDString) {
        HVU_LOG(log, kLevel, "No kQcxPropNetIPv6Router in IPv6 Service Information for Unit %d, use first IP Prefix",
                fUnit);
        // Without a router in the entity, the prefix of the chosen address stands in for it. The
        // length is set to derive the prefix and then removed again, so that the text is a bare
        // address.
        IPAddress router = chosen;
        router.setPrefixLength(static_cast<uint8_t>(prefix), true);
        router.setPrefixLength(IPAddress::kNoPrefix);
        const std::string routerText = router.toString();
        HVU_LOG(log, kLevel, "Use %s as Router in IPv6 Service Information for Unit %d", routerText.c_str(), fUnit);
        // The entity belongs to the information released at the end of this block, so the router
        // goes into a copy. fIPv6Dictionary keeps a reference of its own in both branches.
        auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(entity));
        TsDictionarySetValue(copy.get(), kQcxPropNetIPv4Router,
                             TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(routerText)).get());
        fIPv6Dictionary = TsSharedRef<TsDictionaryRef>(copy.get());
      } else {
        fIPv6Dictionary = TsSharedRef<TsDictionaryRef>(entity);
      }
      // The prefix length stays with the address stored in the model, so getContextAddress returns
      // it too. The event and the log use a copy without it.
      chosen.setPrefixLength(static_cast<uint8_t>(prefix));
      HVU_LOG(log, kLevel, "ipv6ServiceChanged succeeded for unit %d, fIPv6Addresses value is %p", fUnit,
              static_cast<const void*>(fIPv6Addresses.get()));
      // The list is compared apart from the entity, so a change of prefix or router alone is
      // published but not counted as an address change in the metrics.
      if (!fIPv6Addresses || !TsEqual(fIPv6Addresses.get(), list)) {
        fIPv6Addresses = TsSharedRef<TsArrayRef>(static_cast<TsArrayRef>(list));
        addressesChanged = true;
      }
      return Outcome::kAccepted;
    }();
    // Dropping the dictionary also keeps handleStoreRestart from publishing IPv6 again after this
    // failure.
    if (outcome == Outcome::kFailed) fIPv6Dictionary = nullptr;
  }
  if (outcome == Outcome::kAccepted) {
    // Address and DNS go out together; goOnline put the DNS servers into the model before it
    // started the monitor.
    notifyConfluxaStoreOfSettings(kDataProtocolFamilyIPv6);
  } else if (outcome == Outcome::kFailed) {
    // The service and its link side go first and the store entries after them; then the model is
    // cleared and set offline.
    tearDownIPv6Service();
    cleanupStoreOnOffline(fUnit, kDataProtocolFamilyIPv6);
  }
  if (outcome == Outcome::kFailed) {
    bool wasOffline = false;
    {
      QrsMutex::Guard held(fLock);
      model.fIpAddress = model.fPrimaryDns = model.fSecondaryDns = IPAddress("0.0.0.0");
      wasOffline = model.fState == kPDPFamilyOffline;
    }
    if (!wasOffline) setFamilyState(model, kPDPFamilyOffline);
  } else if (outcome == Outcome::kAccepted) {
    PDPFamilyModel now;
    {
      QrsMutex::Guard held(fLock);
      model.fIpAddress = chosen;
      now = model;
    }
    IPAddress plain = chosen;
    plain.setPrefixLength(IPAddress::kNoPrefix);
    HVU_LOG(log, kLevel, "Unit %d is online for IPv6 with IP address %s%s", fUnit, plain.toString().c_str(),
            temporaryOnly ? "(temmporary only)" : "");
    HVU_LOG(log, kLevel, "fPrimaryDns  %s", now.fPrimaryDns.toString().c_str());
    HVU_LOG(log, kLevel, "fSecondaryDns  %s", now.fSecondaryDns.toString().c_str());
    if (now.fState != kPDPFamilyOnline) setFamilyState(model, kPDPFamilyOnline);
    // Announced on each accepted change with a permanent address. With a temporary one alone the
    // family is online, but no event is sent.
    if (!temporaryOnly) event::IPv6ServiceUp(fUnit, plain);
  }
  if (addressesChanged) {
    kmd::metrics::submitWith<kmd::metrics::WendmireIPAddressChange>(kIPAddressChangeMetricId, [](auto& message) {
      message.set_address_changed(true);
      message.set_ip_family(6);
    });
  }
}

// Moves the members out under fLock and releases them after it, so the run loop, the store and the
// service are not called with the lock held. A second call finds the members empty and just gives
// back the link side again.
void OstrelPDPManager::tearDownIPv6Service() {
  ts::RunLoopSourceRef source;
  QcxDynamicStoreRef monitor = nullptr;
  std::shared_ptr<numbra::IPv6Service> service;
  {
    QrsMutex::Guard held(fLock);
    fIPv6Dictionary = nullptr;
    source = std::move(fIPv6MonitorSource);
    monitor = std::exchange(fIPv6Monitor, nullptr);
    service = std::move(fIPv6Service);
  }
  // The notifications are switched off first: the run loop source, the store session, then the
  // service's handler. After that the service is dropped, and at the end the link side on which
  // its address lived is given back.
  if (source) ts::RunLoop::main()->removeSource(source);
  QcxDynamicStoreRelease(monitor);
  if (service) service->setChangeHandler(nullptr);
  service.reset();  // removes the address it added
  releaseIPv6Link();
  hvu::StaticLogger log = logger("tearDownIPv6Service");
  HVU_LOG(log, kLevel, "IPv6 service %d tear down successfully", fUnit);
}

// Gives up the IPv6 side of the link at the root helper. A failure is logged but not passed on, so
// a tear-down runs to its end; the logged code is -1 when there was no helper.
void OstrelPDPManager::releaseIPv6Link() {
  WdHelperRef helper = createRootHelper();
  const WdHelperResult r = helper ? WdRootHelperConfigureInterfaceIPv6(helper.get(), static_cast<uint32_t>(fUnit), 0, false)
                                  : WdHelperResult{};
  if (!helper || !WdHelperSucceeded(r)) {
    hvu::StaticLogger log = logger("tearDownIPv6Service");
    HVU_LOG(log, kLevel, "The IPv6 side of %s stays with the root helper: %d", fInterfaceName.c_str(),
            helper ? r.code : -1);
  }
}

bool OstrelPDPManager::refreshIPv6() {
  hvu::StaticLogger log = logger("refreshIPv6");
  std::shared_ptr<numbra::IPv6Service> service;
  {
    QrsMutex::Guard held(fLock);
    // The shared pointer keeps the service alive while refresh runs without fLock, even if a
    // tear-down drops the member meanwhile. Without a service the answer is false.
    service = fIPv6Service;
  }
  if (!service) return false;
  HVU_LOG(log, kLevel, "Refresh IPv6 service %d", fUnit);
  service->refresh();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Availability, protocol families and rank.

PDPInterfaceStatus OstrelPDPManager::isAvailable() {
  hvu::StaticLogger log = logger("isAvailable");
  // Each missing piece, whether service ID, key, entity or flag, gives "unknown" and not
  // "unavailable". shouldPublishAvailability relies on that difference to write a first value.
  StringRef serviceID = copyServiceID();
  auto entityKey = serviceID ? stateKey(serviceID.get(), kQcxEntNetWendmire) : StringRef();
  if (!entityKey) {
    HVU_LOG(log, kLevel, "Qcx (service) key is not present");
    return kPDPInterfaceStatusUnknown;
  }
  auto entity = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, entityKey.get()));
  if (TsGetTypeID(entity.get()) != kTsTypeIDDictionary) {
    HVU_LOG(log, kLevel, "dictionary com.vorlane.Wendmire in State:// is not present");
    return kPDPInterfaceStatusUnknown;
  }
  TsTypeRef value = TsDictionaryGetValue(static_cast<TsDictionaryRef>(entity.get()), kQcxPropNetWendmireAvailable);
  if (TsGetTypeID(value) != kTsTypeIDBoolean) {
    HVU_LOG(log, kLevel, "No key kQcxPropNetWendmireAvailable value");
    return kPDPInterfaceStatusUnknown;
  }
  const bool available = TsBooleanGetValue(static_cast<TsBooleanRef>(value));
  HVU_LOG(log, kLevel, " kQcxPropNetWendmireAvailable Value =%s", available ? "true" : "false");
  return available ? kPDPInterfaceStatusAvailable : kPDPInterfaceStatusUnavailable;
}

// Each source has one vote, and the interface is available only if the votes all agree. If one
// source has voted no and another now says yes, the result is still no until the first changes its
// vote.
void OstrelPDPManager::setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) {
  hvu::StaticLogger log = logger("setInterfaceAvailability");
  bool combined = available;
  {
    QrsMutex::Guard held(fLock);
    HVU_LOG(log, kLevel, "setting interface availability, pdp: %d, source: %s available: %d", fUnit, asString(source),
            available);
    // An unknown source is not remembered. Its no makes just this result unavailable, and its yes
    // cannot outvote a recorded no.
    if (source != InterfaceAvailabilitySource::kUnknown) fAvailabilityBySource[source] = available;
    std::string map = "map for pdp:" + std::to_string(fUnit) + " { ";
    for (const auto& [voter, vote] : fAvailabilityBySource) {
      map += std::string(" (") + asString(voter) + ":" + (vote ? "1" : "0") + ")";
      combined = combined && vote;
    }
    map += " } ";
    HVU_LOG(log, kLevel, "%s", map.c_str());
    HVU_LOG(log, kLevel, "changing interface availability, pdp: %d, available: %d", fUnit, combined);
  }
  // The lock is not recursive and the service-ID look-up takes it; the decision and the write
  // stay under the publication lock so two votes publish in their order.
  std::lock_guard<std::mutex> publishing(fAvailabilityLock);
  publishAvailability(combined);
}

// Writes when the store has no readable value or one that differs. A stored "available" with a new
// true is left alone, so readers are not notified without a change.
bool OstrelPDPManager::shouldPublishAvailability(PDPInterfaceStatus status, bool available) {
  hvu::StaticLogger log = logger("shouldPublishAvailability");
  if (status == kPDPInterfaceStatusUnknown) {
    HVU_LOG(log, kLevel, "returning value ZIVPDPManager::ifstatus =  unknown %d", 1);
    return true;
  }
  const bool publish = (status == kPDPInterfaceStatusUnavailable && available) ||
                       (status == kPDPInterfaceStatusAvailable && !available);
  HVU_LOG(log, kLevel, "returning value %d", publish);
  return publish;
}

// Writes the combined vote into the service's entity if the store does not show it yet.
// setInterfaceAvailability calls it with fAvailabilityLock held and fLock free, since
// copyServiceID takes the latter.
void OstrelPDPManager::publishAvailability(bool available) {
  hvu::StaticLogger log = logger("publishAvailability");
  const PDPInterfaceStatus status = isAvailable();
  HVU_LOG(log, kLevel, "(ZIVPDPManager::ifstatus = %d, Boolean newstate =%d", static_cast<int>(status), available);
  if (!shouldPublishAvailability(status, available)) return;
  StringRef serviceID = copyServiceID();
  if (!serviceID) return;
  auto entityKey = stateKey(serviceID.get(), kQcxEntNetWendmire);
  if (!entityKey) return;
  int32_t protocols = 0;
  {
    QrsMutex::Guard held(fLock);
    // The write replaces the whole entity, so the protocols go in again; otherwise changing the
    // availability would drop them.
    protocols = fAvailableProtocols;
  }
  auto number = TsTypeSharedRef::adopt(TsNumberCreateInt32(protocols));
  TsStringRef keys[] = {kQcxPropNetWendmireAvailable, kQcxPropNetWendmireAvailableProtocols};
  TsTypeRef values[] = {available ? kTsBooleanTrue : kTsBooleanFalse, number.get()};
  auto entity = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 2));
  QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.vorlane.Wendmire:setInterfaceAvailability", nullptr, nullptr);
  if (!store) return;
  if (!QcxDynamicStoreSetValue(store, entityKey.get(), entity.get())) {
    HVU_LOG(log, kLevel, "Failed to publish the availability of unit %d", fUnit);
  }
  QcxDynamicStoreRelease(store);
}

// Remembers the protocol families and writes them into the entity. Without a service ID nothing is
// written now, but the remembered value goes out with the next publishAvailability that writes.
void OstrelPDPManager::setProtocolAvailability(int32_t protocols, const std::string& reason) {
  hvu::StaticLogger log = logger("setProtocolAvailability");
  std::lock_guard<std::mutex> publishing(fAvailabilityLock);
  {
    QrsMutex::Guard held(fLock);
    if (protocols == fAvailableProtocols) return;
    fAvailableProtocols = protocols;
  }
  StringRef serviceID = copyServiceID();
  auto entityKey = serviceID ? stateKey(serviceID.get(), kQcxEntNetWendmire) : StringRef();
  if (!entityKey) return;
  QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.vorlane.Wendmire:setProtocolAvailability", nullptr, nullptr);
  if (!store) return;
  auto current = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(store, entityKey.get()));
  // Starts from the stored entity so that the availability flag beside the protocols is kept. If
  // there is none, the new entity holds the protocols alone.
  auto entity = TsSharedRef<TsMutableDictionaryRef>::adopt(
      TsGetTypeID(current.get()) == kTsTypeIDDictionary
          ? TsDictionaryCreateMutableCopy(static_cast<TsDictionaryRef>(current.get()))
          : TsDictionaryCreateMutable());
  auto number = TsTypeSharedRef::adopt(TsNumberCreateInt32(protocols));
  TsDictionarySetValue(entity.get(), kQcxPropNetWendmireAvailableProtocols, number.get());
  if (QcxDynamicStoreSetValue(store, entityKey.get(), entity.get())) {
    HVU_LOG(log, kLevel, "Configuring %d PDP manager to use protocol family: %s (reason %s)", fUnit,
            asString(protocolFamilyFromInt(protocols)), reason.empty() ? "unknown" : reason.c_str());
  }
  QcxDynamicStoreRelease(store);
}

// Switches the service between the default rank and "never". The new rank is remembered at the
// end, so the early returns for a missing store or service ID leave the next call free to try
// again.
void OstrelPDPManager::setInterfaceRank(bool isDefault) {
  hvu::StaticLogger log = logger("setInterfaceRank");
  std::lock_guard<std::mutex> publishing(fAvailabilityLock);
  {
    QrsMutex::Guard held(fLock);
    // Until a rank has been set once, fRankDefault says nothing about the store, so the first call
    // goes through even if the values match.
    if (!fRankNeverSet && fRankDefault == isDefault) return;
  }
  HVU_LOG(log, kLevel, "%d: Setting interface to %s\n", fUnit, isDefault ? "PrimaryRankDefault" : "PrimaryRankNever");
  QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.vorlane.Wendmire:setInterfaceAvailability", nullptr, nullptr);
  if (!store) {
    HVU_LOG(log, kLevel, "Failed to create dynamic_store\n");
    return;
  }
  StringRef serviceID = copyServiceID();
  if (!serviceID) {
    QcxDynamicStoreRelease(store);
    return;
  }
  if (QcxDynamicStoreServiceIsActive(store, serviceID.get())) {
    QcxDynamicStoreSetServicePrimaryRank(store, serviceID.get(),
                                         isDefault ? kQcxServicePrimaryRankDefault : kQcxServicePrimaryRankNever);
  }
  QcxDynamicStoreRelease(store);
  QrsMutex::Guard held(fLock);
  fRankDefault = isDefault;
  fRankNeverSet = false;
}

// ---------------------------------------------------------------------------------------------

namespace ostrel_pdp_manager {

// Creates a manager that the caller owns. The function-level statics start the resolver export and
// the route reader once per process, on the first call. A failed start is logged on each call but
// not tried again, and the manager is made regardless.
ZIVPDPManager* make(bool isPrimary, int32_t unit) {
  // The resolver files follow the DNS entities the managers publish.
  static const bool kResolverStarted = confluxa::startResolverExportOnce();
  if (!kResolverStarted) {
    hvu::StaticLogger log = logger("make");
    HVU_LOG(log, kLevel, "The resolver export did not start");
  }
  // The routes follow the IPv4 and IPv6 entities, on the links the root helper made.
  static const bool kRoutesStarted = confluxa::startRouteReaderOnce(wdhelper::kRootPdpLinkAlias);
  if (!kRoutesStarted) {
    hvu::StaticLogger log = logger("make");
    HVU_LOG(log, kLevel, "The route reader did not start");
  }
  return new OstrelPDPManager(isPrimary, unit);
}

}  // namespace ostrel_pdp_manager

namespace {
// Registers the maker while static objects are being initialised, so that other code can create
// managers without knowing this class. The constant exists just to make the lambda run.
const bool kBound = [] {
  bindPDPManagerMaker(&ostrel_pdp_manager::make);
  return true;
}();
}  // namespace
