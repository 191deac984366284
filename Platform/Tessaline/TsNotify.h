#pragma once
// Platform-wide named notifications with 64-bit states, delivered across the processes of this
// machine.
//
//   int32_t token = -1;
//   TsNotifyStatus st = TsNotifyRegisterDispatch("com.vorlane.atrion.lockstate", &token, queue,
//                                                [](int32_t t) {
//                                                  uint64_t state = 0;
//                                                  TsNotifyGetState(t, &state);  // read on arrival
//                                                });
//   TsNotifyPost("kHvDaemonReadyNotification");
//   TsNotifySetState(token, 1);  // sets the name's state; it does not post
//   TsNotifyCancel(token);       // no handler of the token starts afterwards
//
// Transport: every process that observes a name binds one Unix datagram socket in
// "/var/run/tessaline/notify/" under the platform root; a post sends the name to every socket
// there (a socket whose process is gone is removed by the next post). A name's state is a file in
// "/var/run/tessaline/state/", so it outlives the processes that set it. Names are 1 to 512 bytes
// without NUL; a name with a state is at most 200 bytes. Handlers run on their queue; a post made
// before a registration is not delivered to it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Dispatch/Dispatch.h"

enum TsNotifyStatus : uint32_t {
  kTsNotifyStatusOK = 0,
  kTsNotifyStatusInvalidName = 1,
  kTsNotifyStatusInvalidToken = 2,
  kTsNotifyStatusFailed = 1000000,
};
// The name the system observer's assertion text uses ("status == NOTIFY_STATUS_OK").
inline constexpr TsNotifyStatus NOTIFY_STATUS_OK = kTsNotifyStatusOK;

using TsNotifyHandler = std::function<void(int32_t token)>;

TsNotifyStatus TsNotifyPost(std::string_view name);
TsNotifyStatus TsNotifyRegisterDispatch(std::string_view name, int32_t* outToken, const dispatch::QueueRef& queue,
                                        TsNotifyHandler handler);
// A token for the name's state only: nothing is delivered to it.
TsNotifyStatus TsNotifyRegisterCheck(std::string_view name, int32_t* outToken);
TsNotifyStatus TsNotifyCancel(int32_t token);
bool TsNotifyIsValidToken(int32_t token);
TsNotifyStatus TsNotifyGetState(int32_t token, uint64_t* state);  // 0 for a name never set
TsNotifyStatus TsNotifySetState(int32_t token, uint64_t state);

// The state of a name without a token (for tools).
TsNotifyStatus TsNotifyGetStateForName(std::string_view name, uint64_t* state);
TsNotifyStatus TsNotifySetStateForName(std::string_view name, uint64_t state);
// Whether the name has a state at all (one was set and not unset since).
TsNotifyStatus TsNotifyHasStateForName(std::string_view name, bool* hasState);
// Forgets the name's state (it reads 0 again and has none); it does not post.
TsNotifyStatus TsNotifyUnsetStateForName(std::string_view name);

namespace ts::notify {
// Calls `deliver` on the transport's thread whenever `name` arrives; returns an id for
// removeWatcher. The notification centers and the tokens are built on it.
uint64_t addWatcher(std::string_view name, std::function<void()> deliver);
void removeWatcher(uint64_t id);
bool isValidName(std::string_view name);
}  // namespace ts::notify
