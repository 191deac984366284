#pragma once
// The entitlement policy: which executables (and users) hold which entitlements.
//
// File "<platform root>/etc/vemo/entitlements.json", owned by root (or the user the daemon runs
// as) and writable by no one else
// (otherwise it is refused as a whole and nobody has entitlements):
//
//   { "entries": [
//       { "executable": "/usr/libexec/halvessa-agent",   // absolute path, as the kernel
//         "uid": 501,                                    // reports it; optional: any uid
//         "entitlements": { "com.vorlane.Wendmire.fine-grained": ["spi"],
//                           "com.vorlane.halvessa.Calls.allow": true } } ] }
//
// The executable is compared with the peer's verified /proc/<pid>/exe, and also with that path
// mapped under the platform root. The first matching entry wins; a peer in no entry has none.
// Values use the JSON forms of VemoJson.h.

#include <string>
#include <sys/types.h>

#include "Platform/Vemo/VemoObject.h"

namespace vemo {

inline constexpr const char* kPolicyFile = "/etc/vemo/entitlements.json";

// The entitlements of a verified executable run by `uid`, or the null object. The file is read
// again when it changes.
dict policyEntitlementsFor(const std::string& executable, uid_t uid);

}  // namespace vemo
