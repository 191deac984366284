#pragma once
// Small enumerations and records of the subscriber side (SIM state, card type, authentication
// type, trust of the subscriber identity, IMS identities of the SIM) with their printable names.
// Everything here is a pure function of its argument and may run on any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace subscriber {

enum SimState : int32_t {
  kSimStateUnknown = 0,
  kSimStateNoSim = 1,
  kSimStateDetected = 2,
  kSimStateLocked = 3,
  kSimStateAutoUnlock = 4,
  kSimStateBlocked = 5,
  kSimStateReady = 6,
  kSimStatePermanentlyBlocked = 7,
  kSimStateDead = 8,
  kSimStateInsertedBlank = 9,
};

enum SimCard : int32_t {
  kSimCardGw = 0,
  kSimCard1x = 1,
  kSimCardNp = 2,
};

enum SimAuthType : int32_t {
  kEAP_SIM = 0,
  kEAP_AKA = 1,
  kIMS_AKA = 2,
  kIMS_GBA_BS = 3,
  kIMS_GBA_NAF = 4,
};

enum SubscriberIDInfo : int32_t {
  kSubscriberIDInfoUnknown = 0,
  kSubscriberIDInfoUntrusted = 1,
  kSubscriberIDInfoAvailable = 2,
  kSubscriberIDInfoChange = 3,
};

// Items of a UICC authentication request or answer.
enum UiccAuthKey : int32_t {
  kUiccAuthRand = 0,
  kUiccAuthAutn = 1,
  kUiccAuthNafId = 2,
  kUiccAuthSres = 3,
  kUiccAuthKc = 4,
  kUiccAuthRes = 5,
  kUiccAuthCk = 6,
  kUiccAuthIk = 7,
  kUiccAuthKsExtNaf = 8,
  kUiccAuthAuts = 9,
};

// Keys and values of the SIM authentication dictionaries.
inline constexpr const char* kUiccAuthTypeKey = "kHvSimSupportUICCAuthenticationTypeKey";
inline constexpr const char* kUiccAuthTypeEapAka = "kHvSimSupportUICCAuthenticationTypeEAPAKA";
inline constexpr const char* kUiccAuthTypeEapSim = "kHvSimSupportUICCAuthenticationTypeEAPSIM";

// The IMS identities of the SIM; shared by reference count where an event announces them.
struct t_ims_info {
  std::string impi;
  std::vector<std::string> impu;
  std::string domain;
  std::vector<std::string> proxies;  // the P-CSCF addresses of the ISIM
  bool readable = false;             // the ISIM's files could be read
};
using ImsInfoRef = std::shared_ptr<const t_ims_info>;

// The three predicates accept only the ten defined states; any other value is an internal error
// that stops the daemon.
bool isSimPresent(SimState state);  // kSimStateDetected ... kSimStateDead
bool isSimMissing(SimState state);  // kSimStateNoSim, kSimStateInsertedBlank
bool isSimReady(SimState state);    // kSimStateReady

// kEAP_AKA / kEAP_SIM for the two type values; nothing for anything else.
std::optional<SimAuthType> parseUiccAuthType(const std::optional<std::string>& value);
std::optional<UiccAuthKey> parseUiccAuthKey(const std::optional<std::string>& key);
// The key string; nothing for a value over 9.
std::optional<std::string> uiccAuthKeyName(UiccAuthKey key);

}  // namespace subscriber

// Names; "???" outside the enumeration.
const char* asString(subscriber::SimState state);
const char* asString(subscriber::SimCard card);
const char* asString(subscriber::SimAuthType type);
// "t_ims_info(impi, impu..., domain)".
std::string asString(const subscriber::t_ims_info& info);

namespace subscriber {
// The name ("Unknown", "Untrusted", "Available", "Change"); "????" outside the enumeration.
std::ostream& operator<<(std::ostream& out, SubscriberIDInfo info);
std::ostream& operator<<(std::ostream& out, const t_ims_info& info);
}  // namespace subscriber
