#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"

#include <sstream>

#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

// A state outside the enumeration is a broken invariant of our own code.
[[noreturn]] void failUnknownSimState(int line) {
  zivAssertFailed("0 && \"unknown SimState value\"", "ZIV/Modules/Subscriber/SubscriberDefinitions",
                  line);
}

bool isDefined(subscriber::SimState state) {
  return state >= subscriber::kSimStateUnknown && state <= subscriber::kSimStateInsertedBlank;
}

constexpr const char* kUiccAuthKeyNames[] = {
    "kHvSimSupportUICCAuthenticationRandKey",  "kHvSimSupportUICCAuthenticationAutnKey",
    "kHvSimSupportUICCAuthenticationNafIdKey", "kHvSimSupportUICCAuthenticationSresKey",
    "kHvSimSupportUICCAuthenticationKcKey",    "kHvSimSupportUICCAuthenticationResKey",
    "kHvSimSupportUICCAuthenticationCkKey",    "kHvSimSupportUICCAuthenticationIkKey",
    "kHvSimSupportUICCAuthenticationKsExtNafKey", "kHvSimSupportUICCAuthenticationAutsKey",
};

template <size_t N>
const char* nameAt(const char* const (&names)[N], int32_t value, const char* unknown) {
  return value >= 0 && static_cast<size_t>(value) < N ? names[value] : unknown;
}

}  // namespace

namespace subscriber {

bool isSimPresent(SimState state) {
  if (!isDefined(state)) failUnknownSimState(__LINE__);
  return state >= kSimStateDetected && state <= kSimStateDead;
}

bool isSimMissing(SimState state) {
  if (!isDefined(state)) failUnknownSimState(__LINE__);
  return state == kSimStateNoSim || state == kSimStateInsertedBlank;
}

bool isSimReady(SimState state) {
  if (!isDefined(state)) failUnknownSimState(__LINE__);
  return state == kSimStateReady;
}

std::optional<SimAuthType> parseUiccAuthType(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == kUiccAuthTypeEapAka) return kEAP_AKA;
  if (*value == kUiccAuthTypeEapSim) return kEAP_SIM;
  return std::nullopt;
}

std::optional<UiccAuthKey> parseUiccAuthKey(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kUiccAuthKeyNames)); ++i) {
    if (*key == kUiccAuthKeyNames[i]) return static_cast<UiccAuthKey>(i);
  }
  return std::nullopt;
}

std::optional<std::string> uiccAuthKeyName(UiccAuthKey key) {
  const char* name = nameAt(kUiccAuthKeyNames, key, nullptr);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

std::ostream& operator<<(std::ostream& out, SubscriberIDInfo info) {
  static constexpr const char* kNames[] = {"Unknown", "Untrusted", "Available", "Change"};
  return out << nameAt(kNames, info, "????");
}

std::ostream& operator<<(std::ostream& out, const t_ims_info& info) {
  out << "t_ims_info(" << info.impi;
  for (const std::string& impu : info.impu) out << ", " << impu;
  return out << ", " << info.domain << ")";
}

}  // namespace subscriber

const char* asString(subscriber::SimState state) {
  static constexpr const char* kNames[] = {
      "kSimStateUnknown", "kSimStateNoSim",   "kSimStateDetected",
      "kSimStateLocked",  "kSimStateAutoUnlock", "kSimStateBlocked",
      "kSimStateReady",   "kSimStatePermanentlyBlocked", "kSimStateDead",
      "kSimStateInsertedBlank",
  };
  return nameAt(kNames, state, "???");
}

const char* asString(subscriber::SimCard card) {
  static constexpr const char* kNames[] = {"kSimCardGw", "kSimCard1x", "kSimCardNp"};
  return nameAt(kNames, card, "???");
}

const char* asString(subscriber::SimAuthType type) {
  static constexpr const char* kNames[] = {"kEAP_SIM", "kEAP_AKA", "kIMS_AKA", "kIMS_GBA_BS",
                                           "kIMS_GBA_NAF"};
  return nameAt(kNames, type, "???");
}

std::string asString(const subscriber::t_ims_info& info) {
  std::ostringstream out;
  out << info;
  return out.str();
}
