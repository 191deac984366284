/*
 * Keeps a linked bundle for each bundle type by sending commands to a bundle server, and tells the
 * rest of the process when one changes. A match request is filtered, compared with what is stored,
 * sent to the server if needed, and then announced through events, preferences and notifications.
 * Registered network changes are turned into criteria for the operator bundle, with the SID and
 * equivalent-bundle tables as a second source. A small state machine decides when to ask the
 * server for bundle updates and saves the next date in preferences. All of this state belongs to
 * the handler's serial queue, which is why nearly every method begins with assertSynchronized.
 */
#include "Source/CarrierBundles/CarrierBundleHandler.h"

#include "Source/Base/UpwardFacades.h"

#include <boost/optional.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/SettingsServices.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/BundleNameParsing.h"
#include "Source/CarrierBundles/CarrierBundleSOSHandler.h"
#include "Source/CarrierBundles/CarrierBundleServer.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EmbeddedSimEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/KmdMetrics/BundleMetrics.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/Rest/WdRestServer.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/LogValueForms.h"
#include "ZIV/Source/RadioModuleEventTypes.h"

namespace {

using hvu::ts::TsSharedRef;
using Dictionary = CarrierBundleHandler::Dictionary;

constexpr const char* kCarrierIdKey = "kHvPostponementInfoCarrierID";
constexpr const char* kImsiKey = "InternationalMobileSubscriberIdentity";
constexpr const char* k1xImsiKey = "1xIMSI";
constexpr const char* kGwImsiKey = "GwIMSI";
constexpr const char* kUnknownBundleName = "Unknown.bundle";

// The subscriber information the server interprets; only string values are kept.
constexpr const char* kCriteriaKeys[] = {
    kCarrierIdKey, "MCC", "MNC", "GID1", "GwGID1", "GID2", "GwGID2", "IntegratedCircuitCardIdentity", kImsiKey,
    k1xImsiKey, kGwImsiKey, "MobileEquipmentIdentifier", "InternationalMobileSubscriberIdentityOverride",
};
// Provisioning information the handler keeps and hands on, whatever the value types.
constexpr const char* kProvisioningKeys[] = {
    kCarrierIdKey, "ServiceProvisionState", "PRIVersion_Major", "PRIVersion_Minor", "PRIVersion_ReleaseNo",
};

// Gives log lines a text for a missing value, so callers can pass a null reference without a check
// of their own.
std::string describe(TsTypeRef value) { return value ? TsDescription(value) : std::string("(null)"); }

// A null dictionary counts as holding nothing, so callers may pass criteria that were not set yet.
bool holds(TsDictionaryRef d, const char* key) { return d && TsDictionaryGetValueForKey(d, key) != nullptr; }

// Two null references are equal, and a null one differs from any dictionary, even an empty one. So
// storing an empty dictionary where there was none counts as a change in matchBundle_sync.
bool sameDictionary(TsDictionaryRef a, TsDictionaryRef b) {
  if (!a || !b) return a == b;
  return TsEqual(a, b);
}

void removeKey(TsMutableDictionaryRef d, const char* key) {
  if (auto k = hvu::ts::makeTsStringFromStdString(key)) TsDictionaryRemoveValue(d, k);
}

// Edits a mutable copy and leaves the argument as it was. Criteria are shared by reference with
// the entries and the caches, so removing a key in place would change them there too.
Dictionary copyWithout(TsDictionaryRef d, const char* key) {
  auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(d));
  removeKey(copy, key);
  return Dictionary(copy.get());
}

Dictionary makeDictionary(std::initializer_list<std::pair<const char*, const char*>> fields) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : fields) TsDictionarySetValueForKey(d, k, hvu::ts::makeTsStringFromStdString(v));
  return Dictionary(d.get());
}

// Overwrites every field from the server's reply. A null reply leaves empty strings and technology
// type 0, so a failed command clears the old bundle and does not leave a mix of old and new
// values.
void fillBundle(LinkedBundleInfo& info, const vemo::object& value) {
  vemo::dict d(value);
  auto text = [&d](const char* key) { return d.isNull() ? std::string() : d.get_value(key).stringValue(); };
  info.fName = text(kNameOfBundleKey);
  info.fIdentifier = text(kBundleIdentifierKey);
  info.fMatchedPath = text(kMatchedPathKey);
  info.fResolvedPath = text(kResolvedPathKey);
  info.fVersion = text(kBundleVersionKey);
  info.fLinkingPath = text(kLinkingPathKey);
  info.fPreferenceFile = text(kPrefFileKey);
  info.fCarrierFile = text(kCarrierFilePathNameKey);
  const int64_t tech = d.isNull() ? 0 : d.getInt64(kBundleTechnologyTypeKey, 0);
  info.fTechnologyType = static_cast<BundleTechnologyType>(tech);
}

// Leaves out the linking path, the preference file and the carrier file: a look-up describes a
// bundle without linking it.
BundleLookupResult lookupResultOf(const LinkedBundleInfo& info) {
  return {info.fName, info.fIdentifier, info.fMatchedPath, info.fResolvedPath, info.fVersion, info.fTechnologyType};
}

vemo::dict command(const char* name) {
  vemo::dict request;
  request.set_value(kBundleCommandKey, vemo::makeString(name));
  return request;
}

// Maps a bundle type to the settings domain its carrier file is loaded into. Types without a
// domain give an empty string, not null.
const char* domainOf(BundleType type) {
  switch (type) {
    case BundleType::kCarrier: return kCarrierSettingsCarrierDomain;
    case BundleType::kCarrier_2: return kCarrierSettingsCarrier2Domain;
    case BundleType::kOperator: return kCarrierSettingsOperatorDomain;
    case BundleType::kBootstrap: return kCarrierSettingsBootstrapDomain;
    case BundleType::kDefault: return kCarrierSettingsDefaultDomain;
    default: return "";
  }
}

// The process's bundle server, called in-process from the handler's queue.
class ProcessBundleServer final : public BundleCommandServer {
 public:
  // Holding the shared pointer keeps the server alive for as long as a handler can send it
  // commands.
  ProcessBundleServer() : fServer(CarrierBundleServer::instance()) {}
  vemo::object handleCommand(const vemo::dict& request) override { return fServer->handleCommand(request); }

 private:
  std::shared_ptr<CarrierBundleServer> fServer;
};

}  // namespace

// The switch has no default case. The text after it is reached only by a value outside the
// enumerators, such as one made by a cast.
const char* asString(CheckBundleUpdateUpon upon) {
  switch (upon) {
    case CheckBundleUpdateUpon::kTimerNow: return "CheckBundleUpdateUpon::kTimerNow";
    case CheckBundleUpdateUpon::kTimerExpiry: return "CheckBundleUpdateUpon::kTimerExpiry";
    case CheckBundleUpdateUpon::kRegularTimerExpiry: return "CheckBundleUpdateUpon::kRegularTimerExpiry";
    case CheckBundleUpdateUpon::kRegularShorterTimerExpiry: return "CheckBundleUpdateUpon::kRegularShorterTimerExpiry";
    case CheckBundleUpdateUpon::kSubscriberInformationAvailable:
      return "CheckBundleUpdateUpon::kSubscriberInformationAvailable";
    case CheckBundleUpdateUpon::kInternetAvailable: return "CheckBundleUpdateUpon::kInternetAvailable";
  }
  return "invalid bundle update upon type";
}

// Construction and start are two steps because start_sync uses shared_from_this and
// weak_from_this, which need an owning shared pointer to exist already. It also has to run on the
// handler's queue, hence execute.
std::shared_ptr<CarrierBundleHandler> CarrierBundleHandler::create(std::shared_ptr<BundleCommandServer> server) {
  std::shared_ptr<CarrierBundleHandler> handler = make_shared_ptr(new CarrierBundleHandler(std::move(server)));
  handler->execute([raw = handler.get()] { raw->start_sync(); });
  return handler;
}

// A null server is allowed here: start_sync then puts the process's own server in its place. A
// caller that passes one has its commands go there.
CarrierBundleHandler::CarrierBundleHandler(std::shared_ptr<BundleCommandServer> server)
    : SharedLoggable(dispatch::createSerialQueue("CarrierBundleHandler"), "CarrierBundleHandler", "cb.client"),
      fServer(std::move(server)),
      fRestModule(std::make_unique<hvu::RestModule>(fQueue, "CB")),
      fSOSHandler(CarrierBundleSOSHandler::create()) {}

CarrierBundleHandler::~CarrierBundleHandler() = default;

// Runs once on the queue and brings the handler up in order: event connections, saved update
// schedule, server, initial bundles. The schedule can be restored before fServer is set because
// none of the triggers it picks starts a check at once, and the timer fires on this same queue.
void CarrierBundleHandler::start_sync() {
  assertSynchronized();
  registerBundleMetrics(shared_from_this());
  // The internet event is connected before the current availability is read further down, so a
  // change that falls between the two still reaches the handler.
  hvu::connect(*this, event::internetAvailable, &CarrierBundleHandler::handleInternetAvailability_sync);
  hvu::connect(*this, event::dumpState, &CarrierBundleHandler::dumpState_sync);
  hvu::connect(*this, event::bundle_update_results, &CarrierBundleHandler::handleBundleUpdateResults_sync);
  // The slot holds a weak pointer, so the connection does not keep the handler alive. A profile
  // that arrives after its destruction is dropped at the lock.
  std::weak_ptr<CarrierBundleHandler> weak = weak_from_this();
  event::pellack_bootstrap_profile.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](subscriber::SimSlot slot, const boost::optional<PellackProfileDetails>& profile) {
                              auto self = weak.lock();
                              if (!self) return;
                              hvu::LogTag tag;
                              std::optional<PellackProfileDetails> p;
                              // The event carries a boost optional while the handler method takes
                              // a std one, so the value is moved across by hand. No profile stays
                              // no profile.
                              if (profile) p = *profile;
                              self->handleBootstrapProfile_sync(slot, p);
                            }),
      std::weak_ptr<void>(shared_from_this()));
  // The module lives and dies with the handler, on its queue: no observer runs after it.
  fRestModule->connect(WdRestServer::getEndpoint());
  fRadioSimModeSink.bind_impl(*fRestModule, this, &CarrierBundleHandler::handleRadioSimModeChanged_sync,
                              std::true_type{});
  fRegisteredNetwork.bind_impl(*fRestModule, this, &CarrierBundleHandler::handleRegNetInfo, std::true_type{});
  fInternetAvailable = SystemObserver::instance()->isInternetAvailable();
  restoreNextUpdateCheck_sync();

  HVU_LOG(fLogger, 20, "Initializing Carrier Bundle Interface Client");
  if (!fServer) fServer = makeProcessBundleCommandServer();
  // The reply holds one dictionary for each bundle type, under the keys of the table below. It
  // says what the server has linked now, before any matching by this handler.
  const vemo::dict reply(sendCommand_sync(command("kInitialize")));
  struct Initialised {
    BundleType type;
    const char* key;
    const char* label;
  };
  // The secondary carrier is not in this table, so it has no entry until a later call asks for one
  // through entry_sync.
  static constexpr Initialised kInitialised[] = {
      {BundleType::kCarrier, kCarrierBundleKey, "Carrier bundle: "},
      {BundleType::kOperator, kOperatorBundleKey, "Operator bundle: "},
      {BundleType::kBootstrap, kBootstrapBundleKey, "Bootstrap bundle: "},
      {BundleType::kDefault, kDefaultBundleKey, "Default bundle: "},
  };
  for (const Initialised& i : kInitialised) {
    LinkedBundleEntry& e = entry_sync(i.type);
    // A null reply is turned into a null object for each type, which fillBundle stores as an empty
    // bundle, so the entries exist either way.
    fillBundle(e.fBundle, reply.isNull() ? vemo::object() : reply.get_value(i.key));
    CarrierSettings::instance()->loadPreferenceFile(domainOf(i.type), e.fBundle.fCarrierFile);
    HVU_LOG(fLogger, 40, "%s%s", i.label, asString(e).c_str());
  }
  // Comes last because it needs the server and the entries. The other types wait for subscriber,
  // profile or network information.
  matchDefaultBundle_sync();
}

// The one way to the server. Without a server the result is a null object, which callers read as
// an empty bundle with change code 0.
vemo::object CarrierBundleHandler::sendCommand_sync(const vemo::dict& request) {
  assertSynchronized();
  if (!fServer) return {};
  return fServer->handleCommand(request);
}

// Creates an empty entry when the type has none, so even a read through here adds to the map. The
// getters that must tell "no entry" from "empty entry" use find instead.
LinkedBundleEntry& CarrierBundleHandler::entry_sync(BundleType type) {
  assertSynchronized();
  return fLinkedBundles[type];
}

// Reduces the caller's dictionaries to the keys that matter, so that later comparisons and cache
// look-ups are not upset by unrelated keys. A null input leaves the matching output null, while an
// input with no useful key gives an empty dictionary.
CarrierBundleHandler::FilteredInfo CarrierBundleHandler::filterCarrierInfo(TsDictionaryRef criteria,
                                                                           TsDictionaryRef provisioning) const {
  FilteredInfo out;
  if (criteria) {
    auto kept = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    for (const char* key : kCriteriaKeys) {
      TsTypeRef value = TsDictionaryGetValueForKey(criteria, key);
      // A known key whose value is not a string is dropped here, so the code below and the server
      // see strings only.
      if (TsGetTypeID(value) == kTsTypeIDString) TsDictionarySetValueForKey(kept, key, value);
    }
    // The blocked-SIM list matters only for an IMSI with a carrier ID: only then is it read (two
    // hops onto the carrier settings' queue, which cached look-ups need not make).
    TsTypeRef imsi = TsDictionaryGetValueForKey(kept, kImsiKey);
    CarrierSettingsBase::Value blocked;
    if (holds(kept, kCarrierIdKey) && TsGetTypeID(imsi) == kTsTypeIDString) {
      blocked = CarrierSettingsBase::getShared()->CopyValueFromBundleForKeyHierarchyWithDefault(
          kCarrierSettingsCarrierDomain, std::vector<std::string>{"OTAActivation", "BlacklistedSIMs"},
          CarrierSettingsBase::Value(), false);
    }
    // The setting may be missing or of another type, in which case no SIM is treated as blocked.
    if (hvu::ts::isA<TsArrayRef>(blocked.get())) {
      auto list = static_cast<TsArrayRef>(blocked.get());
      for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
        TsTypeRef prefix = TsArrayGetValueAtIndex(list, i);
        if (TsGetTypeID(prefix) != kTsTypeIDString) continue;
        // List entries are prefixes, not whole IMSIs. An entry "00101" matches the IMSI
        // "001011234567890" and every other one that starts with those five digits.
        if (!_TsStringHasPrefixCaseInsensitive(static_cast<TsStringRef>(imsi), static_cast<TsStringRef>(prefix)))
          continue;
        HVU_LOG(fLogger, 40, "The SIM PLMN is blacklisted, removing all SIM related info");
        // All three IMSI keys go, but the carrier ID stays. With the 1x IMSI gone the rule below
        // cannot remove the carrier ID, so the match goes on by carrier ID and the other kept
        // keys, with fValid false.
        removeKey(kept, k1xImsiKey);
        removeKey(kept, kGwImsiKey);
        removeKey(kept, kImsiKey);
        break;
      }
    }
    // When both are present the 1x IMSI wins. This runs after the blocked-SIM check, which needs
    // the carrier ID to still be there.
    if (holds(kept, k1xImsiKey) && holds(kept, kCarrierIdKey)) {
      HVU_LOG(fLogger, 20, "1x IMSI and Carrier ID are present, removing Carrier ID");
      removeKey(kept, kCarrierIdKey);
    }
    HVU_LOG(fLogger, 20, "Filtered out carrier info: %s from %s", describe(kept.get()).c_str(), describe(criteria).c_str());
    // Valid means an IMSI together with a 1x IMSI or a carrier ID. An IMSI with only MCC and MNC
    // is not valid. matchBundle_sync uses this to decide whether a change of technology alone is
    // worth a request.
    out.fValid = holds(kept, kImsiKey) && (holds(kept, k1xImsiKey) || holds(kept, kCarrierIdKey));
    out.fCriteria = Dictionary(kept.get());
  }
  if (provisioning) {
    auto kept = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    for (const char* key : kProvisioningKeys) {
      // Unlike the criteria, these values are kept whatever their type, because they are only
      // compared and handed on.
      if (TsTypeRef value = TsDictionaryGetValueForKey(provisioning, key)) TsDictionarySetValueForKey(kept, key, value);
    }
    HVU_LOG(fLogger, 20, "Filtered out provisioning info: %s from %s", describe(kept.get()).c_str(),
            describe(provisioning).c_str());
    out.fProvisioning = Dictionary(kept.get());
  }
  return out;
}

// Common path for all bundle types. It stores new criteria, provisioning and technology in the
// entry, asks the server to match if needed, announces the result and returns the change with a
// flag for "something changed". With initialize true the server is asked only if the matching
// input differs; with false it is asked every time. onChange may be null.
std::pair<BundleChangeType, bool> CarrierBundleHandler::matchBundle_sync(BundleType type, TsDictionaryRef criteria,
                                                                         TsDictionaryRef provisioning,
                                                                         WirelessTechnologyList technology,
                                                                         bool initialize, OnChange onChange) {
  assertSynchronized();
  const char* name = asString(type);
  FilteredInfo filtered = filterCarrierInfo(criteria, provisioning);
  // Returns before the entry is touched, so a request without usable criteria leaves the linked
  // bundle and its stored information as they were.
  if (TsDictionaryGetCount(filtered.fCriteria.get()) == 0) {
    HVU_LOG(fLogger, 40, "Invalid carrier info for %s, not processing it", name);
    return {kBundleChangeTypeNoChange, false};
  }
  LinkedBundleEntry& e = entry_sync(type);
  // Taken before the reply overwrites the bundle, so the test at the end can see a technology type
  // that moved even when the server reports no change.
  const BundleTechnologyType technologyTypeBefore = e.fBundle.fTechnologyType;
  // Also taken before the new criteria are stored. It separates the first information for this
  // type from a replacement, and only a replacement calls onChange.
  const bool hadCriteria = static_cast<bool>(e.fMatchCriteria);

  bool criteriaChanged = false;
  bool provisioningChanged = false;
  bool techChanged = false;
  // The new value is stored even if no request follows, so the same input will compare equal next
  // time.
  if (!sameDictionary(filtered.fCriteria.get(), e.fMatchCriteria.get())) {
    HVU_LOG(fLogger, 40, "%s: Matching info has changed", name);
    e.fMatchCriteria = filtered.fCriteria;
    criteriaChanged = true;
  }
  if (!sameDictionary(filtered.fProvisioning.get(), e.fProvisioningInfo.get())) {
    HVU_LOG(fLogger, 40, "%s: Provisioning info has changed from %s to %s", name,
            describe(e.fProvisioningInfo.get()).c_str(), describe(filtered.fProvisioning.get()).c_str());
    e.fProvisioningInfo = filtered.fProvisioning;
    provisioningChanged = true;
  }
  if (technology != e.fTechnology) {
    HVU_LOG(fLogger, 40, "%s: Wireless tech has changed from %s to %s", name, asString(e.fTechnology).c_str(),
            asString(technology).c_str());
    e.fTechnology = technology;
    techChanged = true;
  }

  BundleChangeType change = kBundleChangeTypeNoChange;
  // New provisioning alone does not lead to a request, since it is not part of what the server
  // matches on. A new technology alone does so only with valid criteria. For example, initialize
  // with the same criteria and LTE after GSM asks the server if fValid is true and skips it
  // otherwise.
  if (initialize && !(criteriaChanged || (techChanged && filtered.fValid))) {
    HVU_LOG(fLogger, 20,
            "%s: Request to initialize bundle, but the matching information and tech have not changed. Not processing "
            "further",
            name);
  } else {
    if (!initialize) HVU_LOG(fLogger, 20, "%s: Not doing similar check", name);
    vemo::dict request = command("kMatchBundle");
    request.set_value(kBundleTypeKey, vemo::makeInt64(static_cast<int64_t>(type)));
    request.set_value(kMatchingCriteriaKey, hvu::ts_to_vemo(filtered.fCriteria.get()));
    request.set_value(kWirelessTechnologyKey, vemo::makeInt64(technology.fMask));
    const vemo::object reply = sendCommand_sync(request);
    HVU_LOG(fLogger, 40, "%s: Sent request %s to match bundle, received result: %s", name,
            request.description().c_str(), reply.description().c_str());
    // The reference may have moved while the server ran: take it again.
    LinkedBundleEntry& after = entry_sync(type);
    fillBundle(after.fBundle, reply);
    const vemo::dict replyDict(reply);
    // A null reply or one without a result code reads as 0.
    change = static_cast<BundleChangeType>(replyDict.isNull() ? 0 : replyDict.getInt64(kBundleMatchResultKey, 0));
    // Called after the new bundle is in the entry, because the update check it starts reads the
    // linked bundle's identifier and version from there. It runs before the bundle event below is
    // sent.
    if (hadCriteria && criteriaChanged && onChange) (this->*onChange)();
  }

  // Called even when the server was not asked: the event also carries the technology, which may be
  // new. Exact repeats are dropped inside.
  sendBundleEvent_sync(type, change);

  // Provisioning is enough to get here. If only that changed, with initialize true, the server is
  // not asked but the setup information is sent, and the caller gets no change together with true.
  if (criteriaChanged || provisioningChanged || change != kBundleChangeTypeNoChange ||
      entry_sync(type).fBundle.fTechnologyType != technologyTypeBefore) {
    sendSetupInfo_sync(type, change);
    return {change, true};
  }
  HVU_LOG(fLogger, 40, "%s: Not sending bundle setup event because nothing has changed", name);
  return {kBundleChangeTypeNoChange, false};
}

// The bundle's folder name stands in the IMSI key, which passes the filter as an ordinary string.
// The request is forced, and the outcome reports no change whatever happened; a real change is
// made known by the events that matchBundle_sync sends.
BundleMatchOutcome CarrierBundleHandler::matchDefaultBundle_sync() {
  assertSynchronized();
  Dictionary criteria = makeDictionary({{kImsiKey, "Default.bundle"}});
  matchBundle_sync(BundleType::kDefault, criteria.get(), nullptr, WirelessTechnologyList(), false, nullptr);
  return {entry_sync(BundleType::kDefault).fBundle, kBundleChangeTypeNoChange, false};
}

// Shared by both carriers. It passes the hook that starts an update check when a known subscriber
// is replaced by another.
BundleMatchOutcome CarrierBundleHandler::matchCarrierType_sync(BundleType type, TsDictionaryRef criteria,
                                                               TsDictionaryRef provisioning,
                                                               WirelessTechnologyList technology, bool initialize) {
  assertSynchronized();
  auto [change, sent] = matchBundle_sync(type, criteria, provisioning, technology, initialize,
                                         &CarrierBundleHandler::checkForUpdateOnSubscriberChange_sync);
  // A switch of the override file alone is reported to the caller as no change and does not
  // rematch the operator. Its events have already gone out with the real code.
  if (change == kBundleChangeTypeOverrideSwitch) {
    HVU_LOG(fLogger, 20, "Carrier Bundle did not change, except for the carrier plist file");
    change = kBundleChangeTypeNoChange;
  } else if (change != kBundleChangeTypeNoChange && type == BundleType::kCarrier) {
    HVU_LOG(fLogger, 20, "Carrier Bundle has changed, rematching the operator bundle");
    // The operator criteria depend on the carrier's settings and tables, and matchBundle_sync has
    // loaded the new ones by now. Passing true limits the request to cases where those criteria
    // really differ. The secondary carrier has no influence on the operator bundle.
    rematchOperatorBundle(true);
  }
  return {entry_sync(type).fBundle, change, sent};
}

BundleMatchOutcome CarrierBundleHandler::matchCarrierBundle_sync(TsDictionaryRef criteria, TsDictionaryRef provisioning,
                                                                 WirelessTechnologyList technology, bool initialize) {
  assertSynchronized();
  BundleMatchOutcome outcome = matchCarrierType_sync(BundleType::kCarrier, criteria, provisioning, technology, initialize);
  // Read after the match on purpose. If a replaced subscriber has already started a check, the
  // state has moved on from waiting, and this one match does not start a second check.
  if (fCheckUpdateUpon == CheckBundleUpdateUpon::kSubscriberInformationAvailable) {
    HVU_LOG(fLogger, 40, "Subscriber information available, checking for bundle update");
    execute([this] { setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser); });
  }
  return outcome;
}

BundleMatchOutcome CarrierBundleHandler::matchSecondaryCarrierBundle_sync(TsDictionaryRef criteria,
                                                                          TsDictionaryRef provisioning,
                                                                          WirelessTechnologyList technology,
                                                                          bool initialize) {
  assertSynchronized();
  BundleMatchOutcome outcome =
      matchCarrierType_sync(BundleType::kCarrier_2, criteria, provisioning, technology, initialize);
  // Callers see false for the secondary carrier even when its own setup information event was
  // sent.
  outcome.fSetupInfoSent = false;
  return outcome;
}

// Bootstrap matching has no wireless technology, so an empty list is passed and technology cannot
// count as a change. The flag in the outcome is false because sendSetupInfo_sync handles only the
// two carriers.
BundleMatchOutcome CarrierBundleHandler::matchBootstrapBundle_sync(TsDictionaryRef criteria,
                                                                   TsDictionaryRef provisioning, bool initialize) {
  assertSynchronized();
  auto [change, sent] = matchBundle_sync(BundleType::kBootstrap, criteria, provisioning, WirelessTechnologyList(),
                                         initialize, &CarrierBundleHandler::checkForUpdateOnBootstrapChange_sync);
  (void)sent;
  return {entry_sync(BundleType::kBootstrap).fBundle, change, false};
}

// The operator bundle has neither provisioning nor technology of its own, and a change of its
// criteria starts no update check.
BundleMatchOutcome CarrierBundleHandler::matchOperatorBundle_sync(TsDictionaryRef criteria, bool initialize) {
  assertSynchronized();
  auto [change, sent] =
      matchBundle_sync(BundleType::kOperator, criteria, nullptr, WirelessTechnologyList(), initialize, nullptr);
  (void)sent;
  return {entry_sync(BundleType::kOperator).fBundle, change, false};
}

// Loads the bundle's settings, fires the event for its type and, for a real change, posts the
// wider notifications. The settings are loaded before the event so that its listeners read the new
// bundle's values. A change of the default bundle is followed by an update for the types that
// build on it.
void CarrierBundleHandler::sendBundleEvent_sync(BundleType type, BundleChangeType change) {
  assertSynchronized();
  const char* name = asString(type);
  LinkedBundleEntry& e = entry_sync(type);
  const BundleEventRecord record{change, e.fTechnology, e.fBundle.fTechnologyType};
  auto last = fLastEvents.find(type);
  // Only "no change" can be dropped as a repeat. Two updates in a row are both sent, since each
  // may stand for new file contents, while a second "no change" with the same technology and
  // technology type stops here.
  if (change == kBundleChangeTypeNoChange && last != fLastEvents.end() && last->second == record) {
    HVU_LOG(fLogger, 20, "Not sending any event for %s", name);
    return;
  }
  // Also true when the last recorded change was 0, so the table paths are still worked out while
  // no real change has been announced.
  const bool firstAnnouncement = last == fLastEvents.end() || !last->second.fChangeType;
  int code = 0;
  switch (type) {
    case BundleType::kCarrier:
    case BundleType::kCarrier_2: {
      // The two carriers differ in their domain, event and the radio SIM mode whose data they are.
      const bool first = type == BundleType::kCarrier;
      CarrierSettings::instance()->loadPreferenceFile(domainOf(type), e.fBundle.fCarrierFile);
      // After the load: the table names and versions are those of the bundle just linked.
      if (first && (change != kBundleChangeTypeNoChange || firstAnnouncement)) {
        refreshSidTablePath();
        refreshEquivalentTablePath();
      }
      (first ? event::carrier_bundle_setup : event::secondary_carrier_bundle_setup)(change, e.fTechnology,
                                                                                    e.fBundle.fTechnologyType);
      // The data side follows one carrier at a time, picked by the radio SIM mode: the first
      // carrier for mode one, the second for mode two. An event for the other carrier leaves
      // cellular data alone.
      if (fRadioSimMode != (first ? RadioSimMode::kModeOne : RadioSimMode::kModeTwo)) {
        HVU_LOG(fLogger, 40, "Not sending cellular data bundle changed event due to radio SIM mode: %s",
                radio_sim_mode::asString(static_cast<uint32_t>(fRadioSimMode)));
      } else if (change != kBundleChangeTypeNoChange) {
        event::cellular_data_bundle_updated();
      }
      // The code chooses the follow-up in notifyChange_sync, where only 161 and 163 have work to
      // do. The others still let the bundle state be submitted below.
      code = first ? 161 : 162;
      break;
    }
    case BundleType::kOperator:
      CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsOperatorDomain, e.fBundle.fCarrierFile);
      event::operator_bundle_setup(change, e.fTechnology, e.fBundle.fTechnologyType);
      code = 163;
      break;
    case BundleType::kBootstrap:
      CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsBootstrapDomain, e.fBundle.fCarrierFile);
      event::bootstrap_bundle_setup(change, e.fBundle.fTechnologyType);
      code = 164;
      break;
    case BundleType::kDefault:
      CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsDefaultDomain, e.fBundle.fCarrierFile);
      // A new default bundle can bring a newer table than the carrier's, so the choice between the
      // two is made again here as well.
      if (change != kBundleChangeTypeNoChange || firstAnnouncement) {
        refreshSidTablePath();
        refreshEquivalentTablePath();
      }
      event::default_bundle_setup(change);
      // Without carrier criteria the code stays 0, so the function ends after the record is
      // stored, and neither the notifications nor the follow-up updates are sent.
      if (entry_sync(BundleType::kCarrier).fMatchCriteria) {
        code = 165;
      } else {
        HVU_LOG(fLogger, 40, "Not sending default bundle change as there is no carrier info");
      }
      break;
    default: break;
  }
  // Stored for every outcome that reached an event, including "no change", as this is what the
  // next call compares with.
  fLastEvents[type] = record;
  if (change == kBundleChangeTypeNoChange || code == 0) return;
  notifyChange_sync(code, change != kBundleChangeTypeSetupError);
  submitBundleState(*this, type);
  if (type != BundleType::kDefault) return;
  // Each of these is announced as an update, which the repeat test above lets through. The default
  // type is not in the list, so the recursion is one level deep. Types without criteria are
  // skipped because nothing was matched for them.
  for (BundleType follow : {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap}) {
    if (!entry_sync(follow).fMatchCriteria) continue;
    HVU_LOG(fLogger, 40, "Default bundle is updated, issuing update for %s", asString(follow));
    sendBundleEvent_sync(follow, kBundleChangeTypeUpdate);
  }
}

// Only the carriers have a setup information event. The criteria come through getBundleMatchInfo,
// so the carrier ID is left out for a SIM-based bundle.
void CarrierBundleHandler::sendSetupInfo_sync(BundleType type, BundleChangeType change) {
  assertSynchronized();
  if (type != BundleType::kCarrier && type != BundleType::kCarrier_2) return;
  BundleMatchInfo info = getBundleMatchInfo(type);
  auto& setupInfo = type == BundleType::kCarrier ? event::carrier_bundle_setup_info
                                                 : event::secondary_carrier_bundle_setup_info;
  setupInfo(info.fTechnologyType, change, info.fMatchCriteria, info.fProvisioningInfo);
}

// Does the process-wide work after a carrier (161) or operator (163) change. The state it needs is
// read here on the queue, and the slow part runs on the global queue, so a subscriber that takes
// long does not block matching.
void CarrierBundleHandler::notifyChange_sync(int code, bool notSetupError) {
  assertSynchronized();
  if (code == 161) {
    std::optional<std::string> name = copyBundleName(BundleType::kCarrier);
    hvu::ts::TsTypeSharedRef value;
    if (name) value = hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithStdString(*name));
    TsPreferencesSetValue(TSSTR("CarrierBundleName"), value.get(), TSSTR("com.vorlane.wendmire"),
                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    // Written out before the notifications are queued, so a process that reacts to them can read
    // the new name.
    TsPreferencesSynchronize(TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    // Nothing below reads the handler: the platform's subscribers may take their time.
    dispatch::globalQueue()->async([notSetupError] {
      if (usingOMADM()) DMManager::instance().updateTreeFromBundle();
      // The data configuration is refreshed before the APNs are reset and the contexts closed. The
      // notifications come after these, so their receivers find that work already requested.
      OstrelPDPConfig::instance()->refresh(0);
      if (NAISelector::isSelectionAllowed())
        NAISelector::setNAISelection(NAISelector::getInstance(), NAISelector::getDefaultNAISource());
      ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kCarrierBundleChange, true, -1, false);
      if (DataServiceInterface* data = getDataServiceInterface()) {
        data->deactivateAllContexts(DataContextDeactivateReason::kDataContextDeactivateCarrierBundleChange, false);
        // After a setup error the flag is false, which marks the interfaces unavailable for lack
        // of a valid carrier bundle. A later good change sets it back.
        data->setInterfaceAvailabilityForAll(InterfaceAvailabilitySource::kValidCarrierBundle, notSetupError);
      }
      // No cellular data plan manager exists on this system: nothing to tell one.
      (void)getCellularDataPlanManager();
      TsNotifyPost("NewCarrierNotification");
      TsNotifyPost("kHvCarrierSettingsNewCarrierNotification");
      if (auto entitlements = CarrierEntitlementsInterface::getInstance(true)) entitlements->clearPnrSignature();
      clientEventSink().sendEventToClients(kHvEventNewCarrier, vemo::dict(), vemo::object());
      if (getProductConfiguration().supportsVoice())
        clientEventSink().sendEventToClients(kHvEventVoiceCarrierBundleChanged, vemo::dict(), vemo::object());
    });
  } else if (code == 163) {
    // An operator change refreshes the configuration and the APNs but, unlike a carrier change,
    // leaves the active data contexts up.
    dispatch::globalQueue()->async([] {
      OstrelPDPConfig::instance()->refresh(0);
      ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kOperatorBundleChange, true, -1, false);
      TsNotifyPost("NewOperatorNotification");
      clientEventSink().sendEventToClients(kHvEventNewOperator, vemo::dict(), vemo::object());
    });
  }
}

// Asks which bundle would match without linking it, so the entries and events are not touched.
// Results are kept for each type and set of criteria until resetCarrierBundle_sync clears them,
// and an answer of "unknown" is kept too. Criteria with nothing usable give an empty result that
// is not cached.
BundleLookupResult CarrierBundleHandler::lookupBundle_sync(BundleType type, TsDictionaryRef criteria) {
  assertSynchronized();
  FilteredInfo filtered = filterCarrierInfo(criteria, nullptr);
  if (TsDictionaryGetCount(filtered.fCriteria.get()) == 0) {
    HVU_LOG(fLogger, 40, "Invalid carrier info for %s, not processing it", asString(type));
    return {};
  }
  auto& cached = fLookupCache[type];
  for (const auto& [c, result] : cached) {
    // The comparison uses the filtered criteria, so two requests that differ only in ignored keys
    // share one cached result.
    if (sameDictionary(c.get(), filtered.fCriteria.get())) {
      HVU_LOG(fLogger, 20, "Bundle lookup result is already cached, returning result");
      return result;
    }
  }
  vemo::dict request = command("kLookupBundle");
  request.set_value(kBundleTypeKey, vemo::makeInt64(static_cast<int64_t>(type)));
  request.set_value(kMatchingCriteriaKey, hvu::ts_to_vemo(filtered.fCriteria.get()));
  const vemo::object reply = sendCommand_sync(request);
  HVU_LOG(fLogger, 40, "Sent request %s to lookup bundle, received result: %s", request.description().c_str(),
          reply.description().c_str());
  LinkedBundleInfo info;
  fillBundle(info, reply);
  BundleLookupResult result = lookupResultOf(info);
  // The cache is indexed again instead of using the reference taken before the server call.
  fLookupCache[type].emplace_back(filtered.fCriteria, result);
  return result;
}

// Falls back to the equivalent table only when the server answers with the unknown bundle. An
// empty name, as from unusable criteria or a null reply, is returned unchanged.
BundleLookupResult CarrierBundleHandler::lookupBundleWithEquivalents_sync(BundleType type, TsDictionaryRef criteria) {
  assertSynchronized();
  BundleLookupResult r = lookupBundle_sync(type, criteria);
  if (r.fName != kUnknownBundleName) return r;
  HVU_LOG(fLogger, 40, "Looked bundle is unknown bundle, extending the lookup to equivalent bundles");
  TsSharedRef<TsStringRef> mcc;
  TsSharedRef<TsStringRef> mnc;
  TsTypeRef imsi = TsDictionaryGetValueForKey(criteria, kImsiKey);
  // The network codes are taken from the IMSI in the caller's criteria. Without a string there, or
  // if it cannot be split, the unknown result stands.
  if (TsGetTypeID(imsi) != kTsTypeIDString || !copyMCCAndMNCFromIMSI(static_cast<TsStringRef>(imsi), mcc, mnc)) return r;
  const MCCAndMNC plmn(MCC(std::string(TsStringGetView(mcc))), MNC(std::string(TsStringGetView(mnc))));
  if (Dictionary equivalent = lookupEquivalentBundle(plmn)) {
    r = lookupBundle_sync(type, equivalent.get());
    HVU_LOG(fLogger, 40, "Matched bundle using equivalent bundle is: %s", asString(r).c_str());
  }
  return r;
}

// Turns a bootstrap profile into match criteria. The slot is not used, and a missing profile
// leaves the linked bootstrap bundle in place. Empty fields are left out, so that an absent GID is
// not matched as an empty one.
void CarrierBundleHandler::handleBootstrapProfile_sync(int32_t, const std::optional<PellackProfileDetails>& profile) {
  assertSynchronized();
  if (!profile) {
    HVU_LOG(fLogger, 40, "Bootstrap profile isn't set, not processing");
    return;
  }
  auto criteria = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  const std::pair<const char*, std::string> fields[] = {
      {"MCC", profile->fMcc},
      {"MNC", profile->fMnc},
      {"GID1", profile->fGid1},
      {"GID2", profile->fGid2},
      {"IntegratedCircuitCardIdentity", profile->fIccid},
      {kImsiKey, profile->fMcc + profile->fMnc},
  };
  for (const auto& [key, value] : fields) {
    if (value.empty()) {
      HVU_LOG(fLogger, 40, "Not adding %s as it is empty", key);
      continue;
    }
    TsDictionarySetValueForKey(criteria, key, hvu::ts::makeTsStringFromStdString(value));
  }
  HVU_LOG(fLogger, 40, "Received bootstrap profile, created dictionary: %s", describe(criteria.get()).c_str());
  // The same dictionary serves as provisioning information, but it has none of the provisioning
  // keys. What gets stored is therefore an empty dictionary, which differs from the null of a new
  // entry and counts as a change the first time.
  matchBootstrapBundle_sync(criteria.get(), criteria.get(), false);
}

// Only stores the mode. It takes effect the next time a carrier event is sent, when it decides
// whether the data side is told.
void CarrierBundleHandler::handleRadioSimModeChanged_sync() {
  assertSynchronized();
  fRadioSimMode = fRadioSimModeSink.get();
}

// Matches everything again from the stored information, for use after bundles on disk were
// replaced. The look-up cache goes first, as its answers describe the old bundles, and false is
// passed throughout because the criteria are the same and the server would otherwise not be asked.
// The default comes before the carriers, and the operator last because its criteria depend on the
// carrier's settings.
void CarrierBundleHandler::resetCarrierBundle_sync() {
  assertSynchronized();
  fLookupCache.clear();
  matchDefaultBundle_sync();
  // Copies: each match may store new information in the entry.
  const LinkedBundleEntry carrier = entry_sync(BundleType::kCarrier);
  matchCarrierBundle_sync(carrier.fMatchCriteria.get(), carrier.fProvisioningInfo.get(), carrier.fTechnology, false);
  const LinkedBundleEntry second = entry_sync(BundleType::kCarrier_2);
  matchSecondaryCarrierBundle_sync(second.fMatchCriteria.get(), second.fProvisioningInfo.get(), second.fTechnology,
                                   false);
  const LinkedBundleEntry bootstrap = entry_sync(BundleType::kBootstrap);
  matchBootstrapBundle_sync(bootstrap.fMatchCriteria.get(), bootstrap.fProvisioningInfo.get(), false);
  rematchOperatorBundle(false);
}

// Uses find so that asking about an unknown type does not create an entry. In that case an empty
// result comes back.
BundleMatchInfo CarrierBundleHandler::getBundleMatchInfo(BundleType type) {
  assertSynchronized();
  auto it = fLinkedBundles.find(type);
  if (it == fLinkedBundles.end()) {
    HVU_LOG(fLogger, 40, "Did not match bundle type %s against %zu linked bundles", asString(type),
            fLinkedBundles.size());
    return {};
  }
  return {it->second.fBundle.fTechnologyType, copyMatchCriteria(type), it->second.fProvisioningInfo};
}

// No value means the type has no entry. An entry with nothing linked gives an empty string
// instead.
std::optional<std::string> CarrierBundleHandler::copyBundleName(BundleType type) {
  assertSynchronized();
  auto it = fLinkedBundles.find(type);
  if (it == fLinkedBundles.end()) return std::nullopt;
  return it->second.fBundle.fName;
}

// For a SIM-based bundle the carrier ID is left out, since the match did not rest on it. The
// stored criteria keep it: the key is removed from a copy. The result also serves as operator
// criteria in rematchOperatorBundle.
Dictionary CarrierBundleHandler::copyMatchCriteria(BundleType type) {
  assertSynchronized();
  auto it = fLinkedBundles.find(type);
  if (it == fLinkedBundles.end()) return {};
  const LinkedBundleEntry& e = it->second;
  if (e.fBundle.fTechnologyType == kBundleTechnologySimBased && holds(e.fMatchCriteria.get(), kCarrierIdKey))
    return copyWithout(e.fMatchCriteria.get(), kCarrierIdKey);
  return e.fMatchCriteria;
}

std::string CarrierBundleHandler::copyCarrierFile(BundleType type) {
  assertSynchronized();
  auto it = fLinkedBundles.find(type);
  return it == fLinkedBundles.end() ? std::string() : it->second.fBundle.fCarrierFile;
}

RadioSimMode CarrierBundleHandler::radioSimMode() const {
  assertSynchronized();
  return fRadioSimMode;
}

// Returns the live map, not a copy, so the reference may be read only while on the queue.
const std::map<BundleType, LinkedBundleEntry>& CarrierBundleHandler::linkedBundles_sync() const {
  assertSynchronized();
  return fLinkedBundles;
}

std::optional<TsAbsoluteTime> CarrierBundleHandler::nextUpdateCheck_sync() const {
  assertSynchronized();
  return fNextUpdateCheck;
}

// Replaces the entry without matching or sending events.
void CarrierBundleHandler::setLinkedBundleForTesting_sync(BundleType type, LinkedBundleEntry entry) {
  assertSynchronized();
  fLinkedBundles[type] = std::move(entry);
}

void CarrierBundleHandler::setNextUpdateCheckForTesting_sync(std::optional<TsAbsoluteTime> when) {
  assertSynchronized();
  fNextUpdateCheck = when;
}

// Logs the handler's state and also has the server dump its own, so both sides appear together in
// one state dump.
void CarrierBundleHandler::dumpState_sync() {
  assertSynchronized();
  const std::string rule(40, '-');
  HVU_LOG(fLogger, 40, "%s", rule.c_str());
  HVU_LOG(fLogger, 40, "      Carrier Bundle Dump State");
  HVU_LOG(fLogger, 40, "%s", rule.c_str());
  sendCommand_sync(command("kDumpState"));
  for (const auto& [type, e] : fLinkedBundles)
    HVU_LOG(fLogger, 40, "Linked %s bundle: %s", asString(type), asString(e).c_str());
  for (const auto& [type, results] : fLookupCache) {
    HVU_LOG(fLogger, 40, "Cached look up results for %s", asString(type));
    for (const auto& [criteria, result] : results)
      HVU_LOG(fLogger, 40, "Match criteria %s bundle: %s", describe(criteria.get()).c_str(), asString(result).c_str());
  }
  HVU_LOG(fLogger, 40, "Current technology : %s", asString(fRadioAccessTechnology));
  HVU_LOG(fLogger, 40, "Current Network MCC : %s", asString(fNetworkMcc).c_str());
  HVU_LOG(fLogger, 40, "Current Network MNC : %s", asString(fNetworkMnc).c_str());
  HVU_LOG(fLogger, 40, "Current Network Bundle info for CDMA 1x network : %s", describe(fCdma1xBundleInfo.get()).c_str());
  for (const auto& [cell, d] : fCdma1xResults)
    HVU_LOG(fLogger, 40, "CDMA 1x cell: %s matches to %s", asString(cell).c_str(), describe(d.get()).c_str());
  for (const auto& [cell, names] : fSidTable) {
    std::string list;
    // The names are optional. A cell that was looked up but is not in the table has none and is
    // printed with an empty list.
    if (names) {
      for (const auto& n : *names) list += (list.empty() ? "" : ", ") + n;
    }
    HVU_LOG(fLogger, 40, "CDMA 1x cell: %s matches to bundle names: %s", asString(cell).c_str(), list.c_str());
  }
  HVU_LOG(fLogger, 40, "Best CDMA 1x to bundle name table path: %s", fSidTablePath.c_str());
  for (const auto& [plmn, d] : fEquivalentResults)
    HVU_LOG(fLogger, 40, "Bundle name: %s matches to bundle names: %s", asString(plmn).c_str(), describe(d.get()).c_str());
  HVU_LOG(fLogger, 40, "Best Equivalent bundle name table path: %s", fEquivalentTablePath.c_str());
  HVU_LOG(fLogger, 40, "Internet available: %s", fInternetAvailable ? "true" : "false");
  HVU_LOG(fLogger, 40, "Check bundle update upon: %s", asString(fCheckUpdateUpon));
  std::string next;
  if (fNextUpdateCheck) {
    auto date = hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(*fNextUpdateCheck));
    next = TsDescription(date.get());
  }
  HVU_LOG(fLogger, 40, "Date of next update: %s", next.c_str());
}

// ---- Update scheduling.

namespace {
constexpr const char* kNoBackupDomain = "com.vorlane.wendmire.device_specific_nobackup";
constexpr const char* kNextCheckKey = "kNextCarrierBundleUpdateCheck";
// Set while a check runs: found at start, it says the last start ended during a check, which
// must not run again at once (a download that crashes the daemon would do so at every start).
constexpr const char* kCheckRunningKey = "kCarrierBundleUpdateCheckRunning";
// Used for its length of 12 only. An identifier of 20 characters is sent as its last 8, and one of
// 12 or fewer is treated as absent.
constexpr const char* kIdentifierPrefix = "com.vorlane.";

std::string dateText(TsAbsoluteTime at) {
  auto date = hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(at));
  return TsDescription(date.get());
}

// Sets (a date) or removes the running-check mark, on disk before it returns.
void markCheckRunning(bool running) {
  auto domain = hvu::ts::makeTsStringFromStdString(kNoBackupDomain);
  auto key = hvu::ts::makeTsStringFromStdString(kCheckRunningKey);
  // checkWasRunning tests only whether the key is present. The date is there for a reader of the
  // file.
  auto now = hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(std::floor(TsAbsoluteTimeGetCurrent())));
  TsPreferencesSetValue(key, running ? now.get() : nullptr, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

bool checkWasRunning() {
  auto domain = hvu::ts::makeTsStringFromStdString(kNoBackupDomain);
  auto key = hvu::ts::makeTsStringFromStdString(kCheckRunningKey);
  auto saved = hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(key, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  return saved.get() != nullptr;
}
}  // namespace

// Picks the first trigger after a start. A check that was cut short comes first and puts the next
// one 1 to 24 hours ahead, whatever date was saved. Otherwise a date that has passed waits for
// subscriber information, a later one gets a timer, and no date at all gets a new regular period.
void CarrierBundleHandler::restoreNextUpdateCheck_sync() {
  assertSynchronized();
  auto domain = hvu::ts::makeTsStringFromStdString(kNoBackupDomain);
  auto key = hvu::ts::makeTsStringFromStdString(kNextCheckKey);
  auto saved = hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(key, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  CheckBundleUpdateUpon upon = CheckBundleUpdateUpon::kRegularTimerExpiry;
  if (checkWasRunning()) {
    HVU_LOG(fLogger, 50, "The last bundle update check did not end, not checking again before the shorter period");
    // Cleared at once, so the mark delays the check for this start only.
    markCheckRunning(false);
    setUpdateTrigger_sync(CheckBundleUpdateUpon::kRegularShorterTimerExpiry, BundleUpdateCheckTrigger::kShorterPeriodicCheck);
    return;
  }
  if (hvu::ts::isA<TsDateRef>(saved.get())) {
    fNextUpdateCheck = TsDateGetAbsoluteTime(static_cast<TsDateRef>(saved.get()));
    HVU_LOG(fLogger, 40, "Retrieved next update from preferences file: %s", dateText(*fNextUpdateCheck).c_str());
    // A date from yesterday gives the wait for subscriber information, as no criteria are known
    // this early. A date two days ahead gives kTimerExpiry, which keeps the saved date, so
    // restarts do not push the check further away.
    upon = *fNextUpdateCheck <= TsAbsoluteTimeGetCurrent() ? CheckBundleUpdateUpon::kSubscriberInformationAvailable
                                                           : CheckBundleUpdateUpon::kTimerExpiry;
  } else {
    HVU_LOG(fLogger, 40, "No saved update date in preferences file");
  }
  setUpdateTrigger_sync(upon, BundleUpdateCheckTrigger::kPeriodicCheck);
}

// The trigger is stored first because kTimerNow runs the check inside the call below, and the
// request carries fUpdateTrigger.
void CarrierBundleHandler::setUpdateTrigger_sync(CheckBundleUpdateUpon upon, BundleUpdateCheckTrigger trigger) {
  assertSynchronized();
  if (trigger != fUpdateTrigger) {
    HVU_LOG(fLogger, 40, "Setting update trigger from %s to %s", asString(fUpdateTrigger), asString(trigger));
    fUpdateTrigger = trigger;
  }
  setUpdateUpon_sync(upon);
}

// The state machine's single entry point. Timer states save a date, start a timer or both, while
// the two waiting states only record what to wait for. checkForBundleUpdate_sync calls back in
// here with waiting states only, so the two cannot recurse without end.
void CarrierBundleHandler::setUpdateUpon_sync(CheckBundleUpdateUpon upon) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Setting carrier bundle update upon from %s to %s", asString(fCheckUpdateUpon), asString(upon));
  fCheckUpdateUpon = upon;
  switch (upon) {
    case CheckBundleUpdateUpon::kTimerNow:
      saveNextUpdateCheck_sync(upon);
      // Drops a pending timer, so that it does not start another check after this one.
      fUpdateTimer.reset();
      checkForBundleUpdate_sync();
      break;
    // Schedules from the date already held in fNextUpdateCheck. Saving here would replace it.
    case CheckBundleUpdateUpon::kTimerExpiry: scheduleUpdateTimer_sync(); break;
    case CheckBundleUpdateUpon::kRegularTimerExpiry:
    case CheckBundleUpdateUpon::kRegularShorterTimerExpiry:
      saveNextUpdateCheck_sync(upon);
      scheduleUpdateTimer_sync();
      break;
    case CheckBundleUpdateUpon::kSubscriberInformationAvailable:
    case CheckBundleUpdateUpon::kInternetAvailable:
      HVU_LOG(fLogger, 40, "Not starting an update timer, bundle update will be checked as soon as %s happens",
              asString(upon));
      break;
  }
}

void CarrierBundleHandler::saveNextUpdateCheck_sync(CheckBundleUpdateUpon kind) {
  assertSynchronized();
  // Whole seconds: the preferences file is XML, which holds no fraction.
  const TsAbsoluteTime now = std::floor(TsAbsoluteTimeGetCurrent());
  TsAbsoluteTime date = now;
  // The random part spreads devices over 8 to 14 days. For example rand() of 10 gives 10 % 7 + 8 =
  // 11 days, or 950400 seconds.
  if (kind == CheckBundleUpdateUpon::kRegularTimerExpiry) date = now + (std::rand() % 7 + 8) * 86400.0;
  // The shorter period is 1 to 24 hours. With rand() of 30 it is 30 % 24 + 1 = 7 hours, or 25200
  // seconds.
  if (kind == CheckBundleUpdateUpon::kRegularShorterTimerExpiry) date = now + (std::rand() % 24 + 1) * 3600.0;
  fNextUpdateCheck = date;
  HVU_LOG(fLogger, 40, "Saving the next update check at %s", dateText(date).c_str());
  auto domain = hvu::ts::makeTsStringFromStdString(kNoBackupDomain);
  auto key = hvu::ts::makeTsStringFromStdString(kNextCheckKey);
  auto value = hvu::ts::TsTypeSharedRef::adopt(TsDateCreate(date));
  TsPreferencesSetValue(key, value.get(), domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  submitUpdateCheckSchedule(*this);
}

// Turns the stored date into a one-shot timer on the handler's queue, replacing any earlier timer.
// Without a date the current time is used, which gives a delay of about zero.
void CarrierBundleHandler::scheduleUpdateTimer_sync() {
  assertSynchronized();
  const TsAbsoluteTime next = fNextUpdateCheck.value_or(TsAbsoluteTimeGetCurrent());
  // Signed: a date that has passed gives a negative delay, which fires at once.
  const auto seconds = static_cast<int64_t>(std::trunc(next - TsAbsoluteTimeGetCurrent()));
  // Hours and days are for the log only and round down: 90000 seconds are shown as 25 hours and 1
  // day. The timer takes the seconds, converted to microseconds.
  const int64_t hours = seconds / 3600;
  const int64_t days = hours / 24;
  HVU_LOG(fLogger, 40, "Scheduling a carrier bundle update check in seconds: %lld, in hours: %lld, in days: %lld",
          static_cast<long long>(seconds), static_cast<long long>(hours), static_cast<long long>(days));
  std::weak_ptr<CarrierBundleHandler> weak = weak_from_this();
  fUpdateTimer.reset();
  fUpdateTimer = HvTimerService::instance()->createOneShotTimer(
      "Carrier bundle update timer", hvu::TimerService::kMonotonic, seconds * 1'000'000, fQueue, [weak] {
        if (auto self = weak.lock()) self->updateTimerFired_sync();
      });
}

void CarrierBundleHandler::updateTimerFired_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Carrier bundle update timer has fired");
  checkForBundleUpdate_sync();
}

// Sends the update check if it can, or else moves to the state that will start it later.
// Subscriber information is tested before the internet, and either carrier or bootstrap criteria
// will do. The reply is not used: results arrive through the bundle_update_results event.
void CarrierBundleHandler::checkForBundleUpdate_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Checking if there is carrier bundle update");
  if (!entry_sync(BundleType::kCarrier).fMatchCriteria && !entry_sync(BundleType::kBootstrap).fMatchCriteria) {
    HVU_LOG(fLogger, 40,
            "Subscriber information not available, cannot check for bundle update now, will check once it is available");
    setUpdateUpon_sync(CheckBundleUpdateUpon::kSubscriberInformationAvailable);
    return;
  }
  if (!fInternetAvailable) {
    HVU_LOG(fLogger, 40, "Internet not available, will check for update after internet is available");
    setUpdateUpon_sync(CheckBundleUpdateUpon::kInternetAvailable);
    return;
  }
  const ProductConfiguration& product = getProductConfiguration();
  vemo::dict criteria;
  criteria.set_value("SupportsVoiceCall", vemo::makeBool(product.supportsVoice()));
  criteria.set_value("DeviceName", vemo::makeString(product.fDeviceName));
  vemo::array entries;
  // The secondary carrier is not part of the check.
  for (BundleType type : {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap, BundleType::kDefault})
    appendUpdateEntries_sync(type, entries);
  criteria.set_value("kBundleUpdateCheckCriteria", entries);
  vemo::dict request = command("kCheckBundleUpdate");
  request.set_value(kUpdateTriggerKey, vemo::makeInt64(static_cast<int64_t>(fUpdateTrigger)));
  request.set_value(kMatchingCriteriaKey, criteria);
  // The mark has to be on disk before the command goes out, or a process that ends during the
  // command would leave no trace of it. handleBundleUpdateResults_sync removes it.
  markCheckRunning(true);
  sendCommand_sync(request);
  HVU_LOG(fLogger, 40, "Sent request %s to check bundle update", request.description().c_str());
}

// Adds up to two entries for a type: one with the criteria and the bundle they look up to, and one
// with the bundle linked now. The two can differ, for example when the look-up was answered by
// another bundle than the last match. Without criteria nothing is added.
void CarrierBundleHandler::appendUpdateEntries_sync(BundleType type, const vemo::array& entries) {
  assertSynchronized();
  const size_t prefix = std::string_view(kIdentifierPrefix).size();  // not compared: only its length counts
  const LinkedBundleEntry e = entry_sync(type);
  if (!e.fMatchCriteria) {
    HVU_LOG(fLogger, 40, "No matching info for %s", asString(type));
    return;
  }
  const BundleLookupResult r = lookupBundle_sync(type, e.fMatchCriteria.get());
  // The keys below are added to a copy, which keeps them out of the stored criteria.
  vemo::dict d(hvu::ts_to_vemo(e.fMatchCriteria.get()).copy());
  // If the look-up names no bundle, the criteria are still sent, but without an identifier or
  // version on the device.
  if (!r.fName.empty() && r.fIdentifier.size() > prefix) {
    if (r.fTechnologyType == kBundleTechnologySimBased) d.remove(kCarrierIdKey);
    d.set_value("BundleIDOnTheDevice", vemo::makeString(r.fIdentifier.substr(prefix)));
    d.set_value("BundleVersionOnTheDevice", vemo::makeString(r.fVersion));
    d.set_value("kUpdateBundleType", vemo::makeInt64(static_cast<int64_t>(type)));
  }
  entries.append(d);
  // This entry has no criteria and asks about the linked bundle by name instead.
  if (!e.fBundle.fName.empty() && e.fBundle.fIdentifier.size() > prefix) {
    const std::string shortened = e.fBundle.fIdentifier.substr(prefix);
    vemo::dict linked;
    linked.set_value("BundleIDOnTheDevice", vemo::makeString(shortened));
    linked.set_value("BundleVersionOnTheDevice", vemo::makeString(e.fBundle.fVersion));
    linked.set_value("kBundleNameToCheckForUpdate", vemo::makeString(shortened));
    linked.set_value("kUpdateBundleType", vemo::makeInt64(static_cast<int64_t>(type)));
    entries.append(linked);
  }
}

// Passed to matchBundle_sync as the onChange hook. It checks at once and gives the new subscriber
// as the reason.
void CarrierBundleHandler::checkForUpdateOnSubscriberChange_sync() {
  assertSynchronized();
  setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
}

void CarrierBundleHandler::checkForUpdateOnBootstrapChange_sync() {
  assertSynchronized();
  setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged);
}

// Runs a check only if one was put off for lack of internet. The trigger of that check is still
// stored, so the request gives its original reason.
void CarrierBundleHandler::handleInternetAvailability_sync(bool available) {
  assertSynchronized();
  if (available != fInternetAvailable) {
    HVU_LOG(fLogger, 40, "Internet availability is changing from %s to %s", fInternetAvailable ? "true" : "false",
            available ? "true" : "false");
    // Stored before the check below, which reads it and would otherwise go straight back to
    // waiting.
    fInternetAvailable = available;
  }
  if (available && fCheckUpdateUpon == CheckBundleUpdateUpon::kInternetAvailable) {
    HVU_LOG(fLogger, 40, "Internet available, checking for bundle update");
    checkForBundleUpdate_sync();
  }
}

// Ends a check and plans the next one. The conditions are applied in turn and later ones win: an
// unreachable server replaces the regular period, and a failed or missing result replaces both
// with the shorter one. With one new bundle and one failed download, everything is rematched and
// the next check still comes within 24 hours.
void CarrierBundleHandler::handleBundleUpdateResults_sync(
    const std::vector<std::pair<hvu::ts::TsSharedRef<TsTypeRef>, BundleUpdateResult>>& results) {
  assertSynchronized();
  // Within this method the lambda hides the function of the same name that tests dictionary keys.
  auto holds = [&results](std::initializer_list<BundleUpdateResult> any) {
    for (const auto& [id, result] : results) {
      for (BundleUpdateResult r : any)
        if (result == r) return true;
    }
    return false;
  };
  markCheckRunning(false);
  CheckBundleUpdateUpon upon = CheckBundleUpdateUpon::kRegularTimerExpiry;
  // Kept unless a case below replaces it, so results that bring neither an update nor a failure
  // leave the trigger as it was.
  BundleUpdateCheckTrigger trigger = fUpdateTrigger;
  if (holds({BundleUpdateResult::kNewUpdate})) {
    HVU_LOG(fLogger, 40, "New update has been installed");
    // Done before the trigger is set at the end, so the schedule chosen here stands even if the
    // rematching changes the update state.
    resetCarrierBundle_sync();
    trigger = BundleUpdateCheckTrigger::kPeriodicCheck;
  }
  if (holds({BundleUpdateResult::kFailedToReachServer})) {
    HVU_LOG(fLogger, 40, "Could not reach the server, will try after internet becomes available");
    upon = CheckBundleUpdateUpon::kInternetAvailable;
  }
  if (holds({BundleUpdateResult::kMalformedXML, BundleUpdateResult::kNewUpdateFailed, BundleUpdateResult::kDownloadFailed,
             BundleUpdateResult::kNewUpdateRefused})) {
    HVU_LOG(fLogger, 40, "Could not check for update, will try shortly");
    upon = CheckBundleUpdateUpon::kRegularShorterTimerExpiry;
    trigger = BundleUpdateCheckTrigger::kShorterPeriodicCheck;
  }
  if (results.empty()) {
    HVU_LOG(fLogger, 40, "No result from update check, will try shortly");
    upon = CheckBundleUpdateUpon::kRegularShorterTimerExpiry;
    trigger = BundleUpdateCheckTrigger::kShorterPeriodicCheck;
  }
  setUpdateTrigger_sync(upon, trigger);
}

CheckBundleUpdateUpon CarrierBundleHandler::checkUpdateUpon() const {
  assertSynchronized();
  return fCheckUpdateUpon;
}

BundleUpdateCheckTrigger CarrierBundleHandler::updateTrigger() const {
  assertSynchronized();
  return fUpdateTrigger;
}

// Stays true after the timer has fired, since the pointer is cleared only when a check is started
// at once or a new timer is made.
bool CarrierBundleHandler::hasUpdateTimer() const {
  assertSynchronized();
  return fUpdateTimer != nullptr;
}

// ---- SID and equivalent-bundle tables.

namespace {
using Setting = CarrierSettingsBase::Value;

// A setting that is not a string is treated as missing, so callers can cast a non-empty result
// without checking again.
Setting tableSetting(const char* domain, const char* key) {
  Setting v = CarrierSettingsBase::getShared()->copyValueFromDomain(domain, key, Setting(), false);
  return hvu::ts::isA<TsStringRef>(v.get()) ? v : Setting();
}

// Needs a non-empty value from tableSetting.
std::string text(const Setting& v) { return std::string(TsStringGetView(static_cast<TsStringRef>(v.get()))); }
}  // namespace

// Decides whether a table comes from the carrier or the default bundle and returns its path. The
// version settings alone make the choice. If the chosen bundle then has no file name or no such
// file, the result is empty and the other bundle is not tried. An empty path means no table.
std::string CarrierBundleHandler::chooseTableFile(const char* nameKey, const char* versionKey, const char* label) {
  assertSynchronized();
  const Setting carrierVersion = tableSetting(kCarrierSettingsCarrierDomain, versionKey);
  const Setting defaultVersion = tableSetting(kCarrierSettingsDefaultDomain, versionKey);
  if (carrierVersion)
    HVU_LOG(fLogger, 40, "%s File version in carrier bundle: %s", label, text(carrierVersion).c_str());
  if (defaultVersion)
    HVU_LOG(fLogger, 40, "%s File version in default bundle: %s", label, text(defaultVersion).c_str());
  if (!carrierVersion && !defaultVersion) {
    HVU_LOG(fLogger, 40, "No %s file in carrier or default bundles", label);
    return {};
  }
  // Versions compare by their numbers: the carrier's table yields only to a newer default one.
  const bool useDefault =
      !carrierVersion ||
      (defaultVersion && _CompareBundleVersionStrings(static_cast<TsStringRef>(carrierVersion.get()),
                                                      static_cast<TsStringRef>(defaultVersion.get())) == -1);
  HVU_LOG(fLogger, 40, "Choosing %s file inside the %s bundle", label, useDefault ? "default" : "carrier");
  const Setting name = tableSetting(useDefault ? kCarrierSettingsDefaultDomain : kCarrierSettingsCarrierDomain, nameKey);
  if (!name) return {};
  const std::string path =
      getBundleLinkPath(useDefault ? BundleType::kDefault : BundleType::kCarrier) + "/" + text(name);
  std::error_code ec;
  // The error_code form makes a failed file query count as "not a file" and does not throw.
  if (std::filesystem::is_regular_file(plat::path(path), ec)) return path;
  HVU_LOG(fLogger, 40, "%s file %s does not exist", label, path.c_str());
  return {};
}

// The cached cells came from the old table, so a new path makes them invalid and both maps are
// emptied. An unchanged path keeps them, which spares loading the table again.
void CarrierBundleHandler::refreshSidTablePath() {
  assertSynchronized();
  const std::string path = chooseTableFile("SIDTableFileName", "SIDTableVersion", "SID Table");
  if (path == fSidTablePath) return;
  HVU_LOG(fLogger, 40, "CDMA 1x SID lookup table path is changing from '%s' to '%s'", fSidTablePath.c_str(),
          path.c_str());
  fSidTablePath = path;
  fCdma1xResults.clear();
  fSidTable.clear();
}

void CarrierBundleHandler::refreshEquivalentTablePath() {
  assertSynchronized();
  const std::string path =
      chooseTableFile("EquivalentBundleTableFileName", "EquivalentBundleTableVersion", "Equivalent Bundle Table");
  if (path == fEquivalentTablePath) return;
  HVU_LOG(fLogger, 40, "Equivalent bundle table path is changing from '%s' to '%s'", fEquivalentTablePath.c_str(),
          path.c_str());
  fEquivalentTablePath = path;
  // As with the SID table, results read from the previous file must not outlive it, including the
  // entries for networks that were not found.
  fEquivalentResults.clear();
}

void CarrierBundleHandler::loadSidTableFrom_sync(const std::string& path, SidTable& table) {
  assertSynchronized();
  loadSidTableFrom(path, table, fLogger);
}

void CarrierBundleHandler::loadEquivalentTableFrom_sync(const std::string& path, EquivalentTable& table) {
  assertSynchronized();
  loadEquivalentTableFrom(path, table, fLogger);
}

namespace {
// One cached table look-up: the cached result, else the whole table loaded and the key's names
// turned into criteria; the result, found or not, is cached. `seen` gets the names found (null
// when the key is not in the table).
template <typename Cache, typename Key, typename Load, typename Validate, typename Seen>
Dictionary cachedTableLookup(const hvu::TrackedLogger& log, Cache& cache, const Key& key, const char* table, Load load,
                             Validate validate, Seen seen) {
  const std::string printed = asString(key);
  if (auto it = cache.find(key); it != cache.end()) {
    HVU_LOG(log, 20, "Found the result for %s", printed.c_str());
    // This may be an empty result from an earlier miss. Returning it avoids loading the whole
    // table again for a key that is not there.
    return it->second;
  }
  // Must stay alive until the end of the function, as the iterator and the pointer given to seen
  // refer into it.
  const auto loaded = load();
  Dictionary result;
  auto found = loaded.find(key);
  if (found == loaded.end()) {
    HVU_LOG(log, 20, "After loading the %s table, did not find the result for %s", table, printed.c_str());
    seen(nullptr);
  } else {
    seen(&found->second);
    HVU_LOG(log, 20, "After loading the %s table, found the result for %s", table, printed.c_str());
    result = validate(found->second);
  }
  // Written only after validate has run, since that step may send look-ups to the server.
  cache[key] = result;
  return result;
}
}  // namespace

// Criteria for the operator bundle of a CDMA 1x cell. The names found are kept in fSidTable
// besides, where dumpState_sync prints them next to the criteria.
Dictionary CarrierBundleHandler::lookupCdma1xCell(const Cdma1xCell& cell) {
  assertSynchronized();
  return cachedTableLookup(
      fLogger, fCdma1xResults, cell, "SID",
      [this] {
        SidTable table;
        loadSidTableFrom_sync(fSidTablePath, table);
        return table;
      },
      [this](const BundleNames& names) { return validateBundleNames(names); },
      [this, &cell](const BundleNames* names) { fSidTable[cell] = names ? *names : BundleNames(); });
}

Dictionary CarrierBundleHandler::lookupEquivalentBundle(const MCCAndMNC& plmn) {
  assertSynchronized();
  return cachedTableLookup(
      fLogger, fEquivalentResults, plmn, "Equivalent",
      [this] {
        EquivalentTable table;
        loadEquivalentTableFrom_sync(fEquivalentTablePath, table);
        return table;
      },
      [this](const BundleNames& names) { return validateBundleNames(names); }, [](const BundleNames*) {});
}

// Tries the names in table order and returns the criteria of the first whose look-up gives a
// bundle name. Each one is read as a bundle folder name first and as a carrier identifier second.
// It returns criteria and not a bundle, so the caller can match with them.
Dictionary CarrierBundleHandler::validateBundleNames(const BundleNames& names) {
  assertSynchronized();
  if (!names) {
    HVU_LOG(fLogger, 40, "No results when validating bundle names");
    return {};
  }
  for (const std::string& name : *names) {
    auto nameRef = hvu::ts::makeTsStringFromStdString(name);
    Dictionary c(TsSharedRef<TsMutableDictionaryRef>::adopt(parseCarrierBundleName(nameRef)).get());
    BundleLookupResult r = lookupBundle_sync(BundleType::kCarrier, c.get());
    if (r.fName == kUnknownBundleName) {
      // Not a folder name the server knows: the name may be a carrier identifier.
      c = makeDictionary({{kCarrierIdKey, name.c_str()}});
      r = lookupBundle_sync(BundleType::kCarrier, c.get());
    }
    if (!r.fName.empty()) {
      HVU_LOG(fLogger, 40, "Found bundle matching is %s", describe(c.get()).c_str());
      return c;
    }
  }
  return {};
}

// ---- Operator bundle by registered network.

void CarrierBundleHandler::handleRegNetInfo() {
  assertSynchronized();
  const RegisteredNetworkInfo& info = fRegisteredNetwork.get();
  bool changed = false;
  const RadioAccessTechnology rat = info.fRadioAccessTechnology;
  if (rat != fRadioAccessTechnology) {
    HVU_LOG(fLogger, 40, "RAT is changing from %s to %s", asString(fRadioAccessTechnology), asString(rat));
    // Set before the carrier match, because that can lead to rematchOperatorBundle, which switches
    // on this value.
    fRadioAccessTechnology = rat;
    // Copies: the match stores new information in the entry.
    const LinkedBundleEntry carrier = entry_sync(BundleType::kCarrier);
    matchCarrierBundle_sync(carrier.fMatchCriteria.get(), carrier.fProvisioningInfo.get(),
                            WirelessTechnologyList(ratToWirelessTechnology(rat)), true);
    changed = true;
  }
  // A GSM-like network: its codes, then the operator match.
  auto network = [this](const auto& record) {
    fCdma1xBundleInfo = Dictionary();
    if (record) updateNetworkCodes(record->fMcc, record->fMnc);
    rematchOperatorBundle(true);
  };
  bool found = false;
  switch (rat) {
    case kRatGSM:
    case kRatGSMCompact: network(info.fGsmCell); return;
    case kRatUTRAN: network(info.fUmtsCell); return;
    case kRatLTE:
    case kRat1xLTE: network(info.fLteCell); return;
    case kRatTDSCDMA: network(info.fTdscdmaCell); return;
    case kRatCDMA1x:
    case kRatCDMAHybrid:
      // The codes of an earlier GSM-like network are dropped, so they cannot be used again if the
      // device returns there and the first report has no record.
      fNetworkMcc.reset();
      fNetworkMnc.reset();
      found = updateCdma1xBundleInfo();
      break;
    case kRatCDMAEVDO:
      fNetworkMcc.reset();
      fNetworkMnc.reset();
      fCdma1xBundleInfo = Dictionary();
      break;
    case kRatUnknown:
    case kRatUninitialized:
      fNetworkMcc.reset();
      fNetworkMnc.reset();
      fCdma1xBundleInfo = Dictionary();
      // Losing the network does not rematch the operator, so the last operator bundle stays linked
      // until a network is known again.
      changed = false;
      break;
    default: break;
  }
  if (found || changed) {
    rematchOperatorBundle(true);
  } else {
    HVU_LOG(fLogger, 20, "No change in the RAT or network info, not attempting to match operator bundle");
  }
}

void CarrierBundleHandler::updateNetworkCodes(const MCC& mcc, const MNC& mnc) {
  assertSynchronized();
  if (!fNetworkMcc || *fNetworkMcc != mcc) {
    HVU_LOG(fLogger, 40, "Network MCC is changing from %s to %s", asString(fNetworkMcc).c_str(), asString(mcc).c_str());
    fNetworkMcc = mcc;
  }
  if (!fNetworkMnc || *fNetworkMnc != mnc) {
    HVU_LOG(fLogger, 40, "Network MNC is changing from %s to %s", asString(fNetworkMnc).c_str(), asString(mnc).c_str());
    fNetworkMnc = mnc;
  }
}

// Returns whether the criteria differ from the last ones. Losing them counts as a change too:
// without a cell they become empty, and the caller must then match again with the carrier's
// criteria.
bool CarrierBundleHandler::updateCdma1xBundleInfo() {
  assertSynchronized();
  Dictionary criteria;
  if (const std::optional<Cdma1xCell>& cell = fRegisteredNetwork.get().fCdma1xCell) {
    criteria = lookupCdma1xCell(*cell);
  } else {
    HVU_LOG(fLogger, 40, "No valid 1x network info");
  }
  if (sameDictionary(criteria.get(), fCdma1xBundleInfo.get())) return false;
  fCdma1xBundleInfo = criteria;
  return true;
}

// Chooses the operator criteria for the current access technology and matches with them.
// Technologies without a case here leave the operator bundle as it is.
void CarrierBundleHandler::rematchOperatorBundle(bool initialize) {
  assertSynchronized();
  switch (fRadioAccessTechnology) {
    case kRatGSM:
    case kRatGSMCompact:
    case kRatUTRAN:
    case kRatLTE:
    case kRat1xLTE:
    case kRatTDSCDMA:
      // A record without codes gives no network to match.
      if (fNetworkMcc && fNetworkMnc && fNetworkMcc->isSet() && fNetworkMnc->isSet()) {
        Dictionary criteria = operatorCriteriaForNetwork(*fNetworkMcc, *fNetworkMnc);
        matchOperatorBundle_sync(criteria.get(), initialize);
      }
      return;
    case kRatCDMA1x:
    case kRatCDMAHybrid:
      // With no result for the 1x cell, control falls through to the EVDO case and the carrier's
      // criteria stand in.
      if (fCdma1xBundleInfo) {
        Dictionary criteria = fCdma1xBundleInfo;
        matchOperatorBundle_sync(criteria.get(), initialize);
        return;
      }
      [[fallthrough]];
    case kRatCDMAEVDO: {
      Dictionary criteria = copyMatchCriteria(BundleType::kCarrier);
      matchOperatorBundle_sync(criteria.get(), initialize);
      return;
    }
    default: return;
  }
}

// Tries the sources from most to least specific: the carrier's own network list, a direct operator
// look-up, then the equivalent table. If none fits, the network's own codes are returned anyway,
// so the server still gets a match request for this network.
Dictionary CarrierBundleHandler::operatorCriteriaForNetwork(const MCC& mcc, const MNC& mnc) {
  assertSynchronized();
  // The codes are joined as text with their leading zeros kept, so "001" and "01" become "00101",
  // the form the supported list is compared with. The comparison is for the whole string, not a
  // prefix.
  const std::string plmn = mcc.text() + mnc.text();
  const Setting supported = CarrierSettingsBase::getShared()->copyValueFromDomain(
      kCarrierSettingsCarrierDomain, "SupportedPLMNs", Setting(), false);
  if (hvu::ts::isA<TsArrayRef>(supported.get())) {
    auto list = static_cast<TsArrayRef>(supported.get());
    for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
      TsTypeRef entry = TsArrayGetValueAtIndex(list, i);
      if (TsGetTypeID(entry) == kTsTypeIDString && TsStringGetView(static_cast<TsStringRef>(entry)) == plmn)
        return copyMatchCriteria(BundleType::kCarrier);  // the carrier's own network
    }
    HVU_LOG(fLogger, 40, "Current PLMN %s-%s is not present in the Supported PLMNs", mcc.text().c_str(),
            mnc.text().c_str());
  }
  Dictionary criteria = makeDictionary({{kImsiKey, plmn.c_str()}});
  const BundleLookupResult r = lookupBundle_sync(BundleType::kOperator, criteria.get());
  // An empty name counts as not found here, just like the unknown bundle, so a null reply also
  // leads on to the equivalent table.
  if (!r.fName.empty() && r.fName != kUnknownBundleName) return criteria;
  if (Dictionary equivalent = lookupEquivalentBundle(MCCAndMNC(mcc, mnc))) {
    HVU_LOG(fLogger, 40, "Found equivalent matching info: %s", describe(equivalent.get()).c_str());
    return equivalent;
  }
  return criteria;
}

// Each call makes a new wrapper, but they all go to the one CarrierBundleServer instance.
std::shared_ptr<BundleCommandServer> makeProcessBundleCommandServer() { return std::make_shared<ProcessBundleServer>(); }
