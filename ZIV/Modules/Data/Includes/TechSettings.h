#pragma once
// The carrier's Wi-Fi calling tech settings ("TechSettings"), as the settings requests and the
// Wi-Fi data path read them. On a phone they are the carrier bundle's; on a device that takes
// carrier values from the paired phone they are what the relay holds, else the test
// configuration "tech_config" of the telephony framework bundle ("com.vorlane.halvessa", its
// "Support" folder; this tree ships none). Lines go to the "5wi" logger at level 40.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsDictionary.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"
#include "ZIV/Source/Common/RestValueHelpers.h"

// The settings, owned by the caller; null (logged "no TechSettings dictionary can be found")
// when none is found.
TsDictionaryRef copyCarrierTechSettings();

// A property list of the framework bundle's "Support" folder ("<name>.plist") with mutable
// containers, owned by the caller; null when the bundle or the file is missing or unreadable.
TsDictionaryRef copyDefaultTechPlist(const char* name);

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

namespace TechSettings {
// "WiFiCallingControlsAlliWLanServices": the IMS Wi-Fi preference applies to every connection.
bool wifiCallingControlsAllIWLanServices();
// "SupportOverCell": the carrier carries Wi-Fi calling over the cellular Internet connection;
// false when absent.
bool isSupportOverCell();
// False ("In Call Handover is blocked") while the data service blocks in-call handover; else
// "SupportCallHandover", false when absent.
bool isInCallHandoverAllowed();
// The first APN of the test configuration's "apns" (each dictionary a record of source
// "Special" at its index, on GSM/UMTS, CDMA and LTE) whose tech-type mask holds `typeBit`; null
// without one (always, in this tree, which ships no "tech_config").
std::shared_ptr<APNInfo> getAPNForTechType(uint32_t typeBit);
}  // namespace TechSettings
