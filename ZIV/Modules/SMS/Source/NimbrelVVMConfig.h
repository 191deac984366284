#pragma once
// The cloud-held visual-voicemail configuration: the last voicemail notification and its time
// stamp, kept in the keychain cache item kVVMConfigKeychainItem (two binary property lists: the
// attributes {"kVVMTSKey": seconds} and the token {"kVVMTokenKey": the notification text}).
// So far only what the voicemail-count request asks exists: whether a token is stored, and the
// count a manual push sets (none exists yet, so 1).

#include <cstdint>
#include <memory>

inline constexpr const char* kVVMConfigKeychainItem = "com.vorlane.wendmire.vvm.config";

class NimbrelVVMConfig {
 public:
  virtual ~NimbrelVVMConfig() = default;

  // The process's one configuration, made on first use.
  static std::shared_ptr<NimbrelVVMConfig> getInstance();

  // 0 when the keychain item cannot be read, else the count of the last manual push (1 until
  // one). Reads the store on every call and logs nothing of what it holds.
  virtual int32_t getVoicemailCount() = 0;
  // A client's manual push: the count later reads answer.
  virtual void manualVVMEventPush(int32_t count) = 0;
};
