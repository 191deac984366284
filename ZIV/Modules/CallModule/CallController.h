#pragma once
// What the daemon core asks of call control so far: whether a call with a UUID exists, and the
// dialled-string handling's pending-action mask. Call control itself comes with the call
// subsystem; until then no call exists unless a test adds one.

#include <array>
#include <cstdint>
#include <memory>

using CallUUID = std::array<uint8_t, 16>;

// The UUID whose bytes are `bytes` (16 of them).
CallUUID uuidFromBytes(const uint8_t* bytes);

class CallController {
 public:
  virtual ~CallController() = default;
  // The radio module's call model (ZIVRadioModule::getCallModel) answers this; none exists yet,
  // so no emergency call is ever active. Call type 2: an emergency call over Wi-Fi.
  virtual bool isEmergencyCallActiveForCallType(uint32_t callType) {
    (void)callType;
    return false;
  }

  // The process-wide controller, made on the first call; the radio module's start makes it.
  static std::shared_ptr<CallController> create();

  static bool hasCallWithUUID(const CallUUID& uuid);
  // Tests: calls that exist.
  static void addCallForTesting(const CallUUID& uuid);
  static void removeAllCallsForTesting();
};

// The dialled-string handling's pending actions (bit 4: a service-centre address request waits
// for its answer). From any thread.
uint32_t getDialStringPendingFlags();
void setDialStringPendingFlags(uint32_t bits);    // adds `bits`
void clearDialStringPendingFlags(uint32_t bits);  // removes `bits`
