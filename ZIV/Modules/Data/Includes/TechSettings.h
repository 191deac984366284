#pragma once
// The carrier's Wi-Fi calling tech settings ("TechSettings"), as the settings requests and the
// Wi-Fi data path read them. On a phone they are the carrier bundle's; on a device that takes
// carrier values from the paired phone they are what the relay holds, else the test
// configuration "tech_config" of the telephony framework bundle ("com.vorlane.halvessa", its
// "Support" folder; this tree ships none). The tunnel's IKE configuration comes from the merged
// set: the framework's "default_tech" with the carrier's set merged into it. Lines go to the
// "data" logger at level 40.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/RestValueHelpers.h"

// The settings, owned by the caller; null (logged "no TechSettings dictionary can be found")
// when none is found.
TsDictionaryRef copyCarrierTechSettings();

// A property list of the framework bundle's "Support" folder ("<name>.plist") with mutable
// containers, owned by the caller; null (logged) when the bundle or the file is missing or
// unreadable, or the file is no property-list dictionary.
TsDictionaryRef copyDefaultTechPlist(const char* name);

// "default_tech" with the carrier's tech settings merged into it (mutable containers), owned by
// the caller; null (logged "Merge Tech Plist failed") when the two cannot be merged or there is
// no "default_tech". Without carrier settings: the defaults.
TsDictionaryRef copyTechSettings();

// Merges `source` into `target`, which must be made of mutable containers: new keys are added
// (as mutable copies), dictionaries merge by key and arrays by index (a longer source appends),
// other values replace the target's. A type clash fails (logged) and fails the whole merge; the
// target may then hold part of the source. No source: true; no target: false.
bool deepMerge(TsDictionaryRef target, TsDictionaryRef source);

// Replaces the first occurrence of `token` in `text` with what `value` produces; false when the
// token is absent, or the producer is null or produces nothing.
using SubstitutionValue = std::function<std::optional<std::string>()>;
bool replaceSubstitutionToken(std::string& text, std::string_view token, const SubstitutionValue& value);

// The boolean `key` of the carrier's tech settings; `fallback` when there are none or the key is
// absent or not a boolean.
bool copyTechSettingsBool(const char* key, bool fallback);

// Whether the user lets the calling application use cellular data, so that IMS and iWLAN may run
// over cellular: always on a phone-class device; elsewhere false exactly when an entry of the
// list (its identifier lower-cased) is the calling application ("com.vorlane.vistacall") with
// data not allowed.
bool isIWLanOverCellularAllowedForApps(const rest::blacklisted_apps& apps);
// The number "5wiServiceMask" of the carrier's tech settings (low 32 bits), else `defaultValue`.
uint32_t getWiServiceMaskFromCarrier(uint32_t defaultValue);
// The P-CSCF override: on internal and carrier builds the IMS daemon's preference "pcscf" when
// not empty (logged "Found proxy in the prefs. Value = %s"), otherwise the IMS configuration's
// "Sipvale" "pcscf" text; empty when neither is set.
std::string copyPcscfFromPrefs();
// The EAP method `name` names, compared without regard to case with "EAP-SIM", "EAP-AKA",
// "EAP-MSCHAPv2", "EAP-GTC", "EAP-TLS", "Any" and "None" in that order: that spelling, a
// constant; null for any other name.
const char* canonicalEAPMethod(std::string_view name);

// Readers of single keys of the carrier's tech settings (copyCarrierTechSettings); an absent or
// wrongly typed key gives the default. A present key is logged ("got <key> value as %s.\n").
namespace TechSettings {
// "WiFiCallingControlsAlliWLanServices": the IMS Wi-Fi preference applies to every connection.
bool wifiCallingControlsAllIWLanServices();
// "SupportOverCell": the carrier carries Wi-Fi calling over the cellular Internet connection;
// false when absent.
bool isSupportOverCell();
// "WifiCallingAllowedInRoaming"; true when absent.
bool isWifiCallingAllowedInRoaming();
// "DisconnectPreviousPathWhenHandover"; false when absent.
bool disconnectPreviousPathWhenHandover();
// False ("In Call Handover is blocked") while the data service blocks in-call handover; true
// without carrier tech settings; else the preference "WiFiCallingInCallHandover" of
// "com.vorlane.wendmire" when set, else "SupportCallHandover" (true when absent).
bool isInCallHandoverAllowed();
// The tunnel's MTU: the carrier's positive "IPSecMTU" as given; otherwise the underlay's MTU
// (1500 when 0, unknown) less the largest ESP-in-UDP overhead over IPv6, kIPSecOverhead bytes,
// rounded down to a multiple of 4, so that a full-size inner packet never fragments outside.
inline constexpr uint32_t kIPSecOverhead = 105;
inline constexpr uint32_t kDefaultUnderlayMTU = 1500;
uint32_t getIPSecMTU(uint32_t underlayMTU = 0);
// "PreferredTechnology" (or "PreferredTechnologyRoaming" when roaming) of "iRatPolicies"; empty
// when absent.
std::string getIRatPolicies(bool roaming);
// Whether a handover may start from `mode`: true without merged settings or without an
// "AllowHandOverFromDataModeList" array, else whether the list names the mode ("LTE" for kLTE).
bool allowHandOverFromDataModeList(TsDictionaryRef mergedSettings, DataMode mode);
}  // namespace TechSettings

// The framework's test configuration "tech_config", loaded once per platform root (tests change
// the root) and kept: the dictionary and the APNs of its "apns" array (each a record of source
// "Special" at its index, on GSM/UMTS, CDMA and LTE).
class TechTestConfig {
 public:
  static std::shared_ptr<TechTestConfig> getInstance();
  ~TechTestConfig();
  // Borrowed; null when the framework has no "tech_config".
  TsDictionaryRef config() const { return fConfig; }
  // The first APN whose tech-type mask shares a bit with `mask`; null without one.
  std::shared_ptr<APNInfo> findAPN(uint64_t mask) const;

 private:
  TechTestConfig();
  TsDictionaryRef fConfig = nullptr;
  std::vector<std::shared_ptr<APNInfo>> fAPNs;
};
