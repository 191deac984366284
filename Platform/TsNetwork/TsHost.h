#pragma once
// Host-name resolution bound to one network interface, reported on a run loop.
//
//   TsHostRef host = TsHostCreateWithName("epdg.example");
//   TsHostClientContext context{0, self};
//   TsHostSetClient(host, &resolved, &context);            // resolved(host, kind, &error, self)
//   TsHostScheduleWithRunLoop(host, ts::RunLoop::main());
//   TsStreamError error{};
//   if (!TsHostStartInfoResolution(host, kTsHostAddresses, "wl0", &error)) { /* error.domain, .error */ }
//   ...  // in `resolved`, on the run loop's thread:
//   bool resolved = false;
//   TsArrayRef addresses = TsHostGetAddressing(host, &resolved);  // TsData sockaddr_in / sockaddr_in6
//   TsHostRelease(host);                                           // cancels what is in flight
//
// Linux: c-ares, one channel per resolution. Every query socket is bound to the interface
// (SO_BINDTODEVICE) and the name is asked for with AF_UNSPEC. The servers are the
// "ServerAddresses" of the State-domain DNS entity of the network service whose IPv4 entity
// names the interface, else the nameservers of the platform root's /etc/resolv.conf. Each query
// waits 2 s and is tried twice; then the resolution fails. A worker thread per resolution waits
// for the answers and signals a source on the scheduled run loop, where the client callback
// runs. After unscheduling, clearing the client or releasing, a result is dropped.
//
// A host is used from one thread at a time (its owner's queue); only its client callback runs on
// the run loop's thread. The callback may release the host.

#include <cstdint>
#include <string_view>

#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsArray.h"

struct TsHost;
using TsHostRef = TsHost*;

enum TsHostInfoType : int32_t {
  kTsHostAddresses = 0,
  kTsHostNames = 1,
  kTsHostReachability = 2,
};

// Error domains, numbers with names (TsStreamErrorDomainName).
enum : long {
  kTsStreamErrorDomainPOSIX = 1,     // errno values ("POSIX")
  kTsStreamErrorDomainResolver = 12  // c-ares status codes ("Resolver")
};

struct TsStreamError {
  long domain = 0;
  int32_t error = 0;
};

// "POSIX", "Resolver", or "" for 0 and unknown domains.
const char* TsStreamErrorDomainName(long domain);

struct TsHostClientContext {
  int32_t version = 0;
  void* info = nullptr;
};

using TsHostClientCallBack = void (*)(TsHostRef host, TsHostInfoType kind, const TsStreamError* error, void* info);

// A host for `name`; null for an empty name.
TsHostRef TsHostCreateWithName(std::string_view name);
// Sets the callback and its info (copied from `context`); a null callback clears the client.
// False for a null host, or a callback without a context.
bool TsHostSetClient(TsHostRef host, TsHostClientCallBack callback, const TsHostClientContext* context);
// Results are delivered on `loop` while the host is scheduled there (one loop at a time).
void TsHostScheduleWithRunLoop(TsHostRef host, ts::RunLoop* loop);
void TsHostUnscheduleFromRunLoop(TsHostRef host, ts::RunLoop* loop);
// Starts resolving `kind` (only kTsHostAddresses is served) restricted to `interfaceName`.
// False, with `error` set, when it cannot start: an interface that does not exist (POSIX
// ENODEV), a resolution already running (POSIX EBUSY), another kind (POSIX ENOTSUP), or a
// resolver that cannot be made (Resolver domain).
bool TsHostStartInfoResolution(TsHostRef host, TsHostInfoType kind, std::string_view interfaceName,
                               TsStreamError* error);
// The addresses of the last finished resolution (TsData socket addresses, in the resolver's
// order; borrowed from the host until the next start or its release), and whether it succeeded.
// Null (and `resolved` false) before one finished.
TsArrayRef TsHostGetAddressing(TsHostRef host, bool* resolved);
// Stops the resolution in flight; its result is never delivered.
void TsHostCancelInfoResolution(TsHostRef host, TsHostInfoType kind);
// Cancels and frees the host. Null is allowed.
void TsHostRelease(TsHostRef host);
