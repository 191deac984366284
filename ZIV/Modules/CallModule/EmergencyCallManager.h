#pragma once
// The packet side of an emergency call over IMS, as call control asks it. Until the manager
// itself is built the process-wide instance is a stand-in that is never in the E911 state, has
// SIP emergency mode 0 and no emergency PDN on Wi-Fi, and records what it is asked; a test
// installs its own with `install`.
//
//   if (e911::EmergencyCallManager::instance()->isInE911State()) ...
//   e911::makeEmergencyCallbackModeDictionary(1, std::nullopt, true);   // event 103 to clients

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace e911 {

class EmergencyCallManager {
 public:
  virtual ~EmergencyCallManager() = default;

  // The installed manager, or the stand-in.
  static std::shared_ptr<EmergencyCallManager> instance();
  // Null restores the stand-in.
  static void install(std::shared_ptr<EmergencyCallManager> manager);

  virtual void prepareForEmergencyCall(bool redial);
  virtual void callEnded();
  virtual int32_t getSipEmergencyMode() { return 0; }
  virtual bool isEmergencyPdnOverWifi() { return false; }
  virtual bool isInE911State() { return false; }
  virtual int32_t getAppId() { return 0; }

  // What the stand-in was asked, in order ("prepareForEmergencyCall(1)", "callEnded").
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
};

// Event "kHvEventEmergencyCallContext" (103) to clients with "kHvEmergencyCallType" = type and
// the optional "kHvEmergencyCallStatus" and "kHvEmergencyCallBackMode"; nothing when neither is
// given.
void makeEmergencyCallbackModeDictionary(uint32_t type, std::optional<bool> emergencyCallStatus,
                                         std::optional<bool> emergencyCallbackMode);

}  // namespace e911
