#pragma once
// The list of calls carried by other providers (relayed and IMS calls) beside the radio's own.
// This is its first form: no provider registers calls yet, so the list stays empty; its state
// dump is part of the trace module's state dump.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"

class AlternateCallList {
 public:
  static AlternateCallList& getInstance();

  // 0 until providers register calls; tests set it.
  size_t callCount() const { return fCallCountForTesting.load(); }
  void setCallCountForTesting(size_t count) { fCallCountForTesting.store(count); }
  // Moves the alternate calls that wait to ringing: 2, the list is empty (no provider registers
  // calls yet).
  int moveWaitingToRinging() const { return 2; }
  // Ends every alternate call (recorded here: no provider registers calls yet).
  void endAllCalls();
  // Whether a video call of another provider is in progress (false unless a test says so).
  bool hasVideoCall() const;
  // Tests: the answer of hasVideoCall, and how often endAllCalls ran.
  void setHasVideoCallForTesting(bool video);
  int endAllCallsCountForTesting() const;
  // Logs the calls, the providers and the pending call requests (none of either here).
  void dumpState() const;

  // ---- the operations of the call-model requests, until providers register calls: each is
  // recorded (copyRecordForTesting) and answers as an empty list does: false or empty from the
  // look-ups, 2 from the actions, 45 from registerServiceProvider.
  using UuidBytes = std::array<uint8_t, 16>;
  using EventBlock = std::function<void(int32_t event, const vemo::dict& payload)>;
  struct AlternateCall {
    UuidBytes uuid{};
    std::string address;
    std::string name;
    double startTime = 0;
    double endTime = 0;
    uint32_t flags = 0;
    int32_t externalId = 0;
  };
  // A cookie above 0xffff is the list's.
  static bool isAlternateCookie(int32_t cookie) { return (cookie >> 16) != 0; }
  int answerWaitingEndingHeld();
  int answerWaitingEndingActive(const std::string& source);
  // `connection` is the requesting client's, for the provider's sender check.
  int updateCall(const UuidBytes& uuid, int64_t status, double start, double end, const vemo::object& connection);
  int dial(const std::string& address, const std::string& source, uint32_t callTypes, uint32_t provider,
           EventBlock events);
  bool getNextCallInfo(int32_t* cookie, uint32_t callTypes, AlternateCall* out);
  std::vector<AlternateCall> getAllCalls();
  int answerCall(const UuidBytes& uuid, const std::string& source);
  int endCall(const UuidBytes& uuid);
  int registerServiceProvider(uint32_t callTypes, uint32_t provider, const vemo::object& connection,
                              UuidBytes* providerUuid);
  void postPendingDialRequests(uint32_t callTypes, uint32_t provider);
  int unregisterServiceProvider(const UuidBytes& uuid, const vemo::object& connection);
  // 1 on success with the new call's UUID; `start` in seconds since 1970.
  int add(const std::string& address, const std::string& name, const std::string& source, uint32_t flags,
          double start, int32_t externalId, const vemo::object& connection, UuidBytes* uuid);
  int setAnswered(const UuidBytes& uuid, bool answered);
  bool getAnswered(const UuidBytes& uuid, bool* answered);
  // What was asked, one line per call ("add 5551234 <name> <source> 0x10020003 978307300 0").
  std::vector<std::string> copyRecordForTesting() const;
  void clearRecordForTesting();

 private:
  std::atomic<size_t> fCallCountForTesting{0};
  std::atomic<bool> fHasVideoCallForTesting{false};
  std::atomic<int> fEndAllCallsCount{0};
  void record(std::string line);
  mutable std::mutex fRecordLock;
  std::vector<std::string> fRecord;
};
