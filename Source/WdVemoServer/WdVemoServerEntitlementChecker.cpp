#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"

#include <algorithm>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace {

struct BooleanEntitlement {
  const char* fKey;
  int32_t fId;
};

// Read in this order. The misspelt SIM-authentication key is one that clients were given.
constexpr BooleanEntitlement kBooleanEntitlements[] = {
    {"com.vorlane.telephony.cupolicy-monitor-access", 11},
    {"com.vorlane.telephony.cupolicy-rw-access", 12},
    {"com.vorlane.Halvessa.DataUsageInfo.allow", 10},
    {"com.vorlane.halvessa.Identity.get", 5},
    {"com.vorlane.halvessa.SimAuthentication.allow", 4},
    {"com.vorlane.halvessa.SimAuthentiction.allow", 4},
    {"com.vorlane.halvessa.SmsTestingMode.allow", 14},
    {"com.vorlane.halvessa.PellackTest.allow", 14},
    {"com.vorlane.halvessa.Calls.allow", 6},
    {"com.vorlane.Wendmire.Messages-send", 7},
    {"com.vorlane.tarnelld.vemo.allow", 13},
    {"com.vorlane.halvessa.HvChannelBypass.allow", 15},
    {"com.vorlane.halvessa.HvCarrierSettings.allow", 16},
    {"com.vorlane.halvessa.SubscriberInfo.allow", 17},
    {"com.vorlane.halvessa.HvVoiceSupport.allow", 21},
    {"com.vorlane.Wendmire.DeviceManagement-access", 22},
    {"com.vorlane.halvessa.ContextAssertionHolder.allow", 23},
    {"com.vorlane.Wendmire.Preferences-write-access", 19},
    {"com.vorlane.Wendmire.Preferences-delete", 20},
    {"com.vorlane.Halvessa.SignalStrength.allow", 8},
    {"com.vorlane.Halvessa.CellId.allow", 9},
};

const hvu::StaticLogger& entitleLogger() {
  static const hvu::StaticLogger* logger = new hvu::StaticLogger("vemo.entitle");
  return *logger;
}

}  // namespace

int32_t eventPermission(int32_t event) {
  if (event < kHvEventFirst || event > kHvEventLast) return kPermissionNever;
  switch (event) {
    case kHvEventDaemonReady:
    case kHvEventConnectionInvalidated:
    case kHvEventNone:
      return 0;
    case kHvEventAll:
      return 18;
    case kHvEventRegistrationDataStatus:
    case kHvEventIndicatorRadioTransmit:
    case kHvEventNewCarrier:
    case kHvEventWirelessTechnologyChange:
    case kHvEventRestrictedForegroundResume:
      return 1;
    case kHvEventIndicatorSignalStrength:
      return 8;
    case kHvEventRegistrationCellChanged:
      return 9;
    case kHvEventSIMAuthenticationInfo:
    case kHvEventSIMAuthenticateFailed:
    case kHvEventUIMAuthenticationInfo:
      return 4;
    case kHvEventCellularDataInfo:
    case kHvEventDataUsageUpdatedInfo:
      return 10;
    case kHvEventCarrierEntitlementsAuthTokenAvailable:
      return 17;
    default:
      break;
  }
  if (event >= kHvEventPublicCallStatus && event <= kHvEventPublicAlternateCallStatus) return 1;
  return 3;
}

NewStyleEntitlementChecker::NewStyleEntitlementChecker(const vemo::object& entitlements) {
  vemo::dict ents(entitlements);
  vemo::array names = ents.getArray(kFineGrainedEntitlementKey);
  if (!names.isNull()) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string name = names.at(i).isString() ? names.at(i).stringValue() : std::string();
      int32_t id = 0;
      if (permissionIdForName(name, &id)) {
        fGranted.push_back(id);
      } else {
        HVU_LOG(entitleLogger(), 80, "Unrecognized entitlement! Ignored: '%s'", name.c_str());
      }
    }
    std::sort(fGranted.begin(), fGranted.end());
  }
  for (const auto& b : kBooleanEntitlements) {
    vemo::object v = ents.get_value(b.fKey);
    if (!v.isNull() && !vemo::is_logically_false(v)) fGranted.push_back(b.fId);
  }
  std::sort(fGranted.begin(), fGranted.end());
}

bool NewStyleEntitlementChecker::has(int32_t id) const {
  return std::binary_search(fGranted.begin(), fGranted.end(), id);
}

bool NewStyleEntitlementChecker::isPermitted(int32_t id) const {
  if (id == 0 || id == 1) return true;
  if (id == 3 || id == 4) return has(id);
  if (id >= 5 && id <= 9) return has(3) || has(id);
  if (id >= 10 && id <= 23) return has(id);
  return false;  // 2, 24 and above, negative ids
}

bool NewStyleEntitlementChecker::isEventPermitted(int32_t event) const {
  return isPermitted(eventPermission(event));
}

std::string NewStyleEntitlementChecker::description() const {
  std::string out = "supported=[";
  for (size_t i = 0; i < fGranted.size(); ++i) {
    if (i) out += ",";
    out += permissionName(fGranted[i]);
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
  if (ents.get_value(kFineGrainedEntitlementKey).isArray()) {
    return std::make_unique<NewStyleEntitlementChecker>(ents);
  }
  return std::make_unique<LegacyEntitlementChecker>(ents);
}

std::unique_ptr<WdVemoServerEntitlementChecker> WdVemoServerEntitlementChecker::createForConnection(
    const vemo::connection& peer) {
  return createFromEntitlements(peer.copyEntitlements());
}
