#pragma once
// The incoming-call filter: may a call from this caller ring for this service? On Linux it is
// decided from the mobile user's preferences "com.vorlane.sievra", read afresh at every ask:
//   "BlockedCallers" (array of exact caller strings), "BlockUnknownCallers" (bool): blocked;
//   "DoNotDisturb" (bool) with "AllowedCallers" (array): not allowed unless listed;
//   anything else, or no file: allowed.
// The reply is always posted to the given queue, never run inside the ask.
//
//   sievra::askIncomingCall(number.empty() ? sievra::kUnknownCaller : number, sievra::kTelephonyService,
//                           queue, [](bool allowed, bool blocked) { ... });

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace sievra {

// The caller of a call without caller id.
inline constexpr const char* kUnknownCaller = "sievra:unknown-caller";
inline constexpr const char* kTelephonyService = "telephony";
inline constexpr const char* kPreferencesDomain = "com.vorlane.sievra";

using Reply = std::function<void(bool allowed, bool blocked)>;

void askIncomingCall(const std::string& caller, const std::string& service, dispatch::QueueRef queue, Reply reply);

namespace testing {
// From now on every ask is answered so (nullopt: from the preferences again).
void scriptAnswer(std::optional<std::pair<bool, bool>> answer);
// While held, replies wait; releasing posts every waiting reply and answers how many.
void holdAnswers(bool hold);
size_t releaseHeldAnswers();
// The callers asked about, oldest first.
std::vector<std::string> askedCallers();
void reset();
}  // namespace testing

}  // namespace sievra
