#pragma once
// Operations of the mobile helper ("com.vorlane.wendmire.mobile-helper"), the helper that works
// as the mobile user. Each returns the routine's result in the kernel domain ({2, 0} on
// success). Before anything is sent: a text that cannot be converted or does not fit its field
// gives {2, 5} (a cut path or name could name something else); a required C-string argument or
// out argument that is missing gives {1, 22} where noted. Paths are device paths.

#include <cstdint>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/HelperIPC/HelperPort.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

// Voicemail tokens (keys and tokens up to 255 bytes of UTF-8). A null key clears every token.
WdHelperResult WdMobileHelperClearVoicemailToken(WdHelper* helper, TsStringRef key);
WdHelperResult WdMobileHelperSetVoicemailToken(WdHelper* helper, TsStringRef key, TsStringRef token);
// A null key reads the default token. `token` receives an owned string ({2, 5} without `token`).
WdHelperResult WdMobileHelperCopyVoicemailToken(WdHelper* helper, TsStringRef key, TsStringRef* token);

// A preference of the mobile user; a null value removes the key.
WdHelperResult WdMobileHelperSetPreference(WdHelper* helper, TsStringRef domain, TsStringRef key,
                                           TsPropertyListRef value);
// `value` receives an owned value, or null when the key is absent. A domain or key that cannot be
// converted gives {2, 0} and no value.
WdHelperResult WdMobileHelperCopyPreference(WdHelper* helper, TsStringRef domain, TsStringRef key,
                                            TsPropertyListRef* value);
// The same read through the helper's second routine.
WdHelperResult WdMobileHelperCopyPreference2(WdHelper* helper, TsStringRef domain, TsStringRef key,
                                             TsPropertyListRef* value);

// Makes (or replaces) the symbolic link `link` pointing at `target`; `domain` may be null or
// empty. Paths up to 1023 bytes; a missing target or link gives {1, 22}.
WdHelperResult WdMobileHelperEstablishBundleLink(WdHelper* helper, const char* target, const char* link,
                                                 const char* domain);
// Removes the link, file or empty folder at `path`; `domain` may be null or empty.
WdHelperResult WdMobileHelperRemoveBundle(WdHelper* helper, const char* path, const char* domain);

// The daemon's heartbeat state, sent to a server port (WdHelperGetServerMachPort).
WdHelperResult WdMobileHelperSendHeartbeatState(const hipc::SendRight& serverPort, bool state);

// Installs `fileName` from `sourceFolder` into `destinationFolder` (each up to 255 bytes);
// `installed` is true when the file is in place. Any argument missing: {1, 22}, nothing sent.
WdHelperResult WdMobileHelperInstallFile(WdHelper* helper, const char* sourceFolder, const char* destinationFolder,
                                         const char* fileName, bool* installed);
// Copies the folder at `path` (up to 255 bytes) to the mobile user's logs; `confirmed` is the
// helper's answer. No path, an empty one, or no `confirmed`: {1, 22}.
WdHelperResult WdHelperSendPathRequest(WdHelper* helper, const char* path, bool* confirmed);

WdHelperResult WdMobileHelperRequestCivicInfo(WdHelper* helper, double latitude, double longitude);
// `countryCode` receives an owned string ({2, 5} without it).
WdHelperResult WdMobileHelperCopyCountryCode(WdHelper* helper, TsStringRef* countryCode);
WdHelperResult WdMobileHelperSetTelephonyLogging(WdHelper* helper, int32_t value);
