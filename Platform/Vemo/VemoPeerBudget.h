#pragma once
// Who may hold connections on a listener. Each user (as the kernel tells it at accept) holds at
// most maxPeersPerUid() connections on each listener, its endpoints included; past that,
// new connections are closed at once, with one line "<listener>: Refusing connections of uid N:
// it holds N, the most one user may; refused until one closes" per run of refusals and
// "<listener>: Accepting connections of uid N again; N refused" when one of its connections
// closes (the listener's service name, or "an anonymous listener"). A listener may also
// name the users it serves: the others are closed at accept, never left holding a descriptor.
//
//   vemo::setPeerFilter(listener, [](uid_t uid) { return vemo::isPeerAllowed(uid, ::getuid()); });

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "Platform/Vemo/VemoConnection.h"

namespace vemo {

// The cap: "WD_VEMO_MAX_CONNECTIONS_PER_UID" in the environment (a positive number), or this.
inline constexpr size_t kDefaultMaxPeersPerUid = 1024;
size_t maxPeersPerUid();

// Set before the listener is resumed; an empty function serves every user.
void setPeerFilter(const connection& listener, std::function<bool(uid_t)> serves);

// The system's own services trust only root and their own user `own`: for a listener's peers as
// for the process behind a named service a client talks to (connection::uid()).
inline bool isPeerAllowed(uid_t peer, uid_t own) { return peer == 0 || peer == own; }

}  // namespace vemo
