/*
 * Turns a client's entitlements into a list of permission numbers and answers from it whether a
 * request or an event is allowed. The factory chooses the checker by whether the fine-grained key
 * holds an array; the constructor then gathers the names in that array and the boolean keys into
 * one list. An event is first mapped to the permission it needs and then takes the same check as a
 * request. The list must be sorted before the first question, because lookups are binary searches.
 */
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"

#include <algorithm>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace {

// Several keys may grant the same permission, as both SIM-authentication spellings do; one of them
// being set is enough.
struct BooleanEntitlement {
  const char* fKey;
  PermissionId fId;
};

// Read in this order. The misspelt SIM-authentication key is one that clients were given.
constexpr BooleanEntitlement kBooleanEntitlements[] = {
    {"com.vorlane.telephony.cupolicy-monitor-access", kPermissionDataAllowed},
    {"com.vorlane.telephony.cupolicy-rw-access", kPermissionDataAllowedWrite},
    {"com.vorlane.Halvessa.DataUsageInfo.allow", kPermissionDataUsage},
    {"com.vorlane.halvessa.Identity.get", kPermissionIdentity},
    {"com.vorlane.halvessa.SimAuthentication.allow", kPermissionSimAuthentication},
    {"com.vorlane.halvessa.SimAuthentiction.allow", kPermissionSimAuthentication},
    {"com.vorlane.halvessa.SmsTestingMode.allow", kPermissionInternal},
    {"com.vorlane.halvessa.PellackTest.allow", kPermissionInternal},
    {"com.vorlane.halvessa.Calls.allow", kPermissionPhone},
    {"com.vorlane.Wendmire.Messages-send", kPermissionSms},
    {"com.vorlane.tarnelld.vemo.allow", kPermissionBbVemo},
    {"com.vorlane.halvessa.HvChannelBypass.allow", kPermissionBypass},
    {"com.vorlane.halvessa.HvCarrierSettings.allow", kPermissionCarrierSettings},
    {"com.vorlane.halvessa.SubscriberInfo.allow", kPermissionPublicSubscriberInfo},
    {"com.vorlane.halvessa.HvVoiceSupport.allow", kPermissionVoice},
    {"com.vorlane.Wendmire.DeviceManagement-access", kPermissionDm},
    {"com.vorlane.halvessa.ContextAssertionHolder.allow", kPermissionDataAssertion},
    {"com.vorlane.Wendmire.Preferences-write-access", kPermissionPreferencesWrite},
    {"com.vorlane.Wendmire.Preferences-delete", kPermissionPreferencesReset},
    {"com.vorlane.Halvessa.SignalStrength.allow", kPermissionPublicSignalStrength},
    {"com.vorlane.Halvessa.CellId.allow", kPermissionPublicCellId},
};

// Created on first use and never deleted, so it stays usable while other statics are destroyed at
// exit.
const hvu::StaticLogger& entitleLogger() {
  static const hvu::StaticLogger* logger = new hvu::StaticLogger("vemo.entitle");
  return *logger;
}

}  // namespace

PermissionId eventPermission(HvEvent event) {
  // Numbers that are not known events are refused before the switch, so the spi fallback at the
  // end applies only to real events. A new event therefore needs spi until it is given a case
  // here.
  if (!hvEventFromWire(toWire(event), nullptr)) return kPermissionNever;
  switch (event) {
    case kHvEventDaemonReady:
    case kHvEventConnectionInvalidated:
    case kHvEventNone:
      return kPermissionNone;
    case kHvEventAll:
      return kPermissionNotifyAll;
    case kHvEventRegistrationDataStatus:
    case kHvEventIndicatorRadioTransmit:
    case kHvEventNewCarrier:
    case kHvEventWirelessTechnologyChange:
    case kHvEventRestrictedForegroundResume:
      return kPermissionPublic;
    case kHvEventIndicatorSignalStrength:
      return kPermissionPublicSignalStrength;
    case kHvEventRegistrationCellChanged:
      return kPermissionPublicCellId;
    case kHvEventSIMAuthenticationInfo:
    case kHvEventSIMAuthenticateFailed:
    case kHvEventUIMAuthenticationInfo:
      return kPermissionSimAuthentication;
    case kHvEventCellularDataInfo:
    case kHvEventDataUsageUpdatedInfo:
      return kPermissionDataUsage;
    case kHvEventCarrierEntitlementsAuthTokenAvailable:
      return kPermissionPublicSubscriberInfo;
    default:
      break;
  }
  // Depends on the numeric order of the events: whatever lies between these two is public,
  // including an event added there later.
  if (event >= kHvEventPublicCallStatus && event <= kHvEventPublicAlternateCallStatus) return kPermissionPublic;
  return kPermissionSpi;
}

NewStyleEntitlementChecker::NewStyleEntitlementChecker(const vemo::object& entitlements) {
  vemo::dict ents(entitlements);
  vemo::array names = ents.getArray(kFineGrainedEntitlementKey);
  if (!names.isNull()) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string name = names.at(i).isString() ? names.at(i).stringValue() : std::string();
      PermissionId id = kPermissionNone;
      if (permissionIdForName(name, &id)) {
        fGranted.push_back(toWire(id));
      } else {
        HVU_LOG(entitleLogger(), 80, "Unrecognized entitlement! Ignored: '%s'", name.c_str());
      }
    }
    std::sort(fGranted.begin(), fGranted.end());
  }
  for (const auto& b : kBooleanEntitlements) {
    vemo::object v = ents.get_value(b.fKey);
    // A key that is absent or logically false grants nothing; other values grant the permission
    // whatever their type.
    if (!v.isNull() && !vemo::is_logically_false(v)) fGranted.push_back(toWire(b.fId));
  }
  // The boolean grants were appended behind the sorted names, so the list needs sorting again for
  // binary_search. A permission granted by both routes stays in twice, which does not affect
  // lookups but shows in description().
  std::sort(fGranted.begin(), fGranted.end());
}

bool NewStyleEntitlementChecker::has(PermissionId id) const {
  return std::binary_search(fGranted.begin(), fGranted.end(), toWire(id));
}

// Decides by number range, so renumbering a permission changes its rule. A client holding only spi
// (3) passes for 7, but not for 4 or 12, which must be granted by themselves. Numbers outside the
// ranges are refused even when they are in the list.
bool NewStyleEntitlementChecker::isPermitted(PermissionId permission) const {
  const int32_t id = toWire(permission);
  if (id == 0 || id == 1) return true;                       // none, public
  if (id == 3 || id == 4) return has(permission);            // spi, sim-authentication
  if (id >= 5 && id <= 9) return has(kPermissionSpi) || has(permission);  // identity ... public-cell-id
  if (id >= 10 && id <= 23) return has(permission);
  return false;  // 2, 24 and above, negative ids
}

bool NewStyleEntitlementChecker::isEventPermitted(HvEvent event) const {
  return isPermitted(eventPermission(event));
}

std::string NewStyleEntitlementChecker::description() const {
  std::string out = "supported=[";
  for (size_t i = 0; i < fGranted.size(); ++i) {
    if (i) out += ",";
    out += permissionName(permissionFromNumber(fGranted[i]));
  }
  out += "]";
  return out;
}

std::string LegacyEntitlementChecker::description() const {
  return NewStyleEntitlementChecker::description() + " (old-style)";
}

std::unique_ptr<WdVemoServerEntitlementChecker> WdVemoServerEntitlementChecker::createFromEntitlements(
    const vemo::object& entitlements) {
  vemo::dict ents(entitlements);
  // Only an array selects the new style, even an empty one; a missing key or a value of another
  // type gives the legacy checker.
  if (ents.get_value(kFineGrainedEntitlementKey).isArray()) {
    return std::make_unique<NewStyleEntitlementChecker>(ents);
  }
  return std::make_unique<LegacyEntitlementChecker>(ents);
}

std::unique_ptr<WdVemoServerEntitlementChecker> WdVemoServerEntitlementChecker::createForConnection(
    const vemo::connection& peer) {
  // The entitlements are taken from the connection, not from the contents of a message.
  return createFromEntitlements(peer.copyEntitlements());
}
