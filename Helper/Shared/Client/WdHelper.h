#pragma once
// The client of the helper processes: one `WdHelper` per connection and one synchronous
// request/reply routine per operation (WdRootHelper.h, WdMobileHelper.h, WdDMHelper.h).
//
//   WdHelperRef helper = WdMobileHelperCreate();
//   if (!helper) { ... }                          // null only when the object cannot be made
//   WdHelperResult r = WdMobileHelperSetPreference(helper.get(), domain, key, value);
//   if (!WdHelperSucceeded(r)) log("failed", r.domain, r.code);
//
// A helper object whose connect failed (both attempts) still exists, without a server port:
// every operation on it then fails at the send. There is no reconnection: make a new object.
// Calls block the calling thread for the helper's whole round trip, without a time-out; any
// thread may call any operation, also on one shared object.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/HelperIPC/HelperPort.h"

struct WdHelperResult {
  int32_t domain;  // kWdHelperDomainKernel or kWdHelperDomainPosix
  int32_t code;    // 0 is success
};

inline constexpr int32_t kWdHelperDomainPosix = 1;   // POSIX error numbers (EINVAL, ENOMEM)
inline constexpr int32_t kWdHelperDomainKernel = 2;  // message results and the helper's codes

// Message results in the kernel domain beside the transport's and the helper's own codes.
inline constexpr int32_t kWdHelperBadArguments = 5;  // an argument that cannot be converted or is missing
inline constexpr int32_t kWdHelperReplyShapeError = -300;
inline constexpr int32_t kWdHelperReplyMismatch = -301;
inline constexpr int32_t kWdHelperServerDied = -308;

inline bool WdHelperSucceeded(const WdHelperResult& r) { return r.code == 0; }
inline bool operator==(const WdHelperResult& a, const WdHelperResult& b) {
  return a.domain == b.domain && a.code == b.code;
}

class WdHelper;
using WdHelperRef = std::shared_ptr<WdHelper>;

// Called once, on any thread, when the helper process behind the object goes away.
using WdHelperInvalidationCallback = void (*)(void* context, WdHelper* helper);

inline constexpr const char* kWdRootHelperServiceName = "com.vorlane.wendmire.root-helper";
inline constexpr const char* kWdMobileHelperServiceName = "com.vorlane.wendmire.mobile-helper";
inline constexpr const char* kWdDMHelperServiceName = "com.vorlane.wendmire.dm-helper";

// Connects to a helper service (two attempts). The object is returned even when both failed.
WdHelperRef WdHelperInit(const char* serviceName, WdHelperInvalidationCallback callback, void* context);
WdHelperRef WdRootHelperCreate();
WdHelperRef WdMobileHelperCreate();

// The server port, read under the object's lock; empty when there is none (never connected, or
// the helper died). Every operation sends to it.
hipc::SendRight WdHelperGetServerMachPort(const WdHelper* helper);

// "<WdHelper %p,%u [%p]>{}": the object, the server port's name, the allocator (none here).
std::string WdHelperCopyDescription(const WdHelper* helper);
