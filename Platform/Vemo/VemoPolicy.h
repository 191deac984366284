#pragma once
// The entitlement policy: which executables (and users) hold which entitlements.
//
// File "<platform root>/etc/vemo/entitlements.json", owned by root (or the user the daemon runs
// as) and writable by no one else
// (otherwise it is refused as a whole and nobody has entitlements):
//
//   { "entries": [
//       { "executable": "/usr/libexec/halvessa-agent",   // absolute path, as the kernel
//         "uid": 501,                                    // reports it
//         "gid": 20,                                     // optional, with or instead of uid
//         "entitlements": { "com.vorlane.Wendmire.fine-grained": ["spi"],
//                           "com.vorlane.halvessa.Calls.allow": true } } ] }
//
// Every entry that grants anything must name a uid or a gid (the connecting process's, from the
// kernel at connect time); an entry with a path alone grants nothing and is logged when the file
// is read. The executable is compared with the peer's verified /proc/<pid>/exe, and also with
// that path mapped under the platform root. The first matching entry wins; a peer in no entry
// has none. Values use the JSON forms of VemoJson.h.
//
// The file is opened without following links or waiting (a FIFO, a directory, a link, a file
// over 1 MiB or one others may write are refused with one log line: nobody has entitlements).

#include <string>
#include <sys/types.h>

#include "Platform/Vemo/VemoObject.h"

namespace vemo {

inline constexpr const char* kPolicyFile = "/etc/vemo/entitlements.json";

// The entitlements of a verified executable run by `uid` with group `gid`, or the null object.
// The file is read again when it changes.
dict policyEntitlementsFor(const std::string& executable, uid_t uid, gid_t gid);

}  // namespace vemo
