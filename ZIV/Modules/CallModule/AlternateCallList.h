#pragma once
// The process-wide store of the calls that other call-service providers (the video-calling
// service, the platform's own audio calling) place themselves and report, and of the providers
// that serve them. The call-model requests feed it; the call controller asks it whether such
// calls exist and tells it when to end or ring them. Every operation is static.
//
//   AlternateCallList::UuidBytes uuid{};
//   AlternateCallList::add("5551234", "", "watch", 0x10000003, now, 0, connection, &uuid);
//   AlternateCallList::updateCall(uuid, 0, now, now, connection);   // the reporter's own only
//
// Locks: the list lock ("Alternate CallList Lock") guards the calls, the provider lock the
// providers and pending dial requests; where both are held, the list lock comes first. Events
// go out while the list lock is held; nothing they call takes it again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"

class AlternateCallList {
 public:
  using UuidBytes = std::array<uint8_t, 16>;
  // Gets the event number and the notification dictionary of a dial request (event 116).
  using EventBlock = std::function<void(int32_t event, const vemo::dict& payload)>;

  struct AlternateCall {
    UuidBytes fUuid{};
    std::string fAddress;
    std::string fName;
    std::string fSource;
    double fStartTime = 0;  // seconds since 1970
    double fLastTime = 0;   // end or last update, seconds since 1970
    uint32_t fFlags = 0;    // the call flag word: status in bits 0-3, the call kind in 24/27/28
    int32_t fExternalId = 0;
    vemo::object fConnection;  // the reporting client's
    bool fAnswered = false;
    int32_t fMobileCountryCode = 0;
    std::string fIsoCountryCode;
  };

  // A cookie above 0xffff is the list's.
  static bool isAlternateCookie(int32_t cookie) { return (cookie >> 16) != 0; }

  // True when the call was added (its UUID in `uuid`). `start` in seconds since 1970.
  static bool add(const std::string& address, const std::string& name, const std::string& source, uint32_t flags,
                  double start, int32_t externalId, const vemo::object& connection, UuidBytes* uuid);
  // Status 0, 1, 3, 4 update the call, 5 removes it; only `connection`, the call's reporter, may.
  static bool updateCall(const UuidBytes& uuid, int64_t status, double start, double end,
                         const vemo::object& connection);
  // True when the call exists; `newSource` replaces its source when given.
  static bool copyCall(const UuidBytes& uuid, bool remove, const std::string* newSource, AlternateCall* out);
  // The call at index cookie >> 16 in UUID order; the cookie then names the next one.
  static bool getNextCallInfo(int32_t* cookie, uint32_t callTypes, AlternateCall* out);
  static std::vector<AlternateCall> getAllCalls();  // UUID order
  static size_t callCount();
  static bool hasVideoCall();

  // Results are POSIX error numbers: 0, 2 no such call or provider, 12 out of resources,
  // 17 already registered, 22 invalid argument.
  static int registerServiceProvider(uint32_t callTypes, uint32_t provider, const vemo::object& connection,
                                     UuidBytes* providerUuid);
  // Only the provider's own connection may unregister it.
  static int unregisterServiceProvider(const UuidBytes& uuid, const vemo::object& connection);
  static int dial(const std::string& address, const std::string& source, uint32_t callTypes, uint32_t provider,
                  EventBlock events);
  static void postPendingDialRequests();
  static int answerCall(const UuidBytes& uuid, const std::string& source);
  static int setAnswered(const UuidBytes& uuid, bool answered);
  static bool getAnswered(const UuidBytes& uuid, bool* answered);
  static int endCall(const UuidBytes& uuid);
  static int endAllCalls();
  static int answerWaitingEndingActive(const std::string& source);
  static int answerWaitingEndingHeld();
  static int moveWaitingToRinging();
  // Logs the calls, the providers and the pending dial requests on module logger "alt".
  static void dumpState();

  // What one user (by the kernel's uid of its connection) may make the list hold.
  static constexpr size_t kMaxCallsPerUser = 64;
  static constexpr size_t kMaxProvidersPerUser = 16;
  static constexpr size_t kMaxPendingDialRequests = 32;
};

namespace alternate_call_list::testing {
// Forgets every call, provider and pending dial request.
void reset();
}  // namespace alternate_call_list::testing
