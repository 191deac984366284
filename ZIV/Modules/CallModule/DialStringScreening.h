#pragma once
// What a dialled string may do instead of becoming a call: the regulatory page code, the
// carrier's and the device manager's provisioning codes, the metrics codes and the hidden
// service codes (diagnostics shown to the user as a USSD-like session), and the carrier's
// disallowed prefixes. The dial handler calls, in this order:
//
//   if (unlocked && handleRegulatoryPageCode(number)) return;   // normal dials only
//   if (handleSpecialDialString(number)) return;                 // handled, not dialled
//   if (isDialStringDisallowed(number)) { showCallDisallowedAlert(); return; }
//
// The screening holds gDialStringLock from its first step to its answer (the OMA-DM clear code
// and the manufacturer codes release it first) and posts the USSD-session events itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "ZIV/Modules/CallModule/DialStringPending.h"

// The hidden codes; the unlock code is only the default of kMetricsUnlockCodeFile.
namespace dialcodes {
inline constexpr std::string_view kAKeyEditing = "##7806";
inline constexpr std::string_view kOMADMClear = "##80461#";
inline constexpr std::string_view kDefaultMetricsUnlock = "#*718406157#";
// '#', '*', six digits, '#'.
inline constexpr std::string_view kMetricsClearConfiguration = "#*563201#";
inline constexpr std::string_view kMetricsLoadHotship = "#*563202#";
inline constexpr std::string_view kMetricsLogConfigurations = "#*563203#";
inline constexpr std::string_view kMetricsForceUpload = "#*563204#";
// Four digits and '*', after the prefix.
inline constexpr std::string_view kServiceInfix = "7283*";
// The service suffixes, in the order they are compared; each ends the string.
inline constexpr std::string_view kStateDumpWithDescription = "32861#";
inline constexpr std::string_view kStateDump = "3286#";
inline constexpr std::string_view kStatisticsFlush = "7824#";
inline constexpr std::string_view kLogTrace = "564#";
inline constexpr std::string_view kBasebandDriver = "22737#";
inline constexpr std::string_view kBasebandCrashLogs = "27274#";
inline constexpr std::string_view kSettingsSwitch = "7388#";
inline constexpr std::string_view kPhoneNumber = "74663#";
}  // namespace dialcodes

// The metrics-unlock code of this installation: '#', '*', nine digits, '#' (a trailing newline
// is dropped), in a file owned by root or the daemon's user that only its owner may write. Read
// when the screening first meets a "#*" string; absent or refused, the default holds.
inline constexpr const char* kMetricsUnlockCodeFile = "/etc/wendmire/metrics-unlock-code";
// The capture prompt of a state dump with description.
inline constexpr const char* kCaptureDescriptionPrompt = "Please add a description for this capture:";

extern bool gMetricsKeycodesUnlocked;  // under gDialStringLock; set once, never cleared

// "*#07#" with a SAR text: opens the regulatory settings page and answers true.
bool handleRegulatoryPageCode(const std::string& number);
// True when the string was handled and must not be dialled. At most 255 characters.
bool handleSpecialDialString(const char* number);
// True when the number (spaces removed) begins with one of the carrier's disallowed prefixes.
bool isDialStringDisallowed(const std::string& number);
void showCallDisallowedAlert();
// The trace's "status" property as an outgoing USSD string (event 12).
void showTraceStatus(int32_t traceType);

// The platform's legal-and-regulatory settings page; nothing on this build but the hook.
void openSettingsPage(const char* page);

namespace dialscreening::testing {
// Forgets the unlock and the unlock code read, for the next case.
void reset();
// Replaces openSettingsPage's (no-op) action; null restores it.
void setOpenSettingsPageHook(void (*hook)(const char* page));
}  // namespace dialscreening::testing
