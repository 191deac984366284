#pragma once
// The cloud-held visual-voicemail configuration: the last voicemail notification and its time
// stamp, kept in the keychain cache item kVVMConfigKeychainItem (two binary property lists: the
// attributes {"kVVMTSKey": seconds} and the token {"kVVMTokenKey": the notification text}).
// A client's manual push reads the item back and processes the stored notification again
// (MessageCenterModel::processVoiceMailNetworkNotification). No line prints the token, the
// attributes or the item's contents.

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* kVVMConfigKeychainItem = "com.vorlane.wendmire.vvm.config";

class NimbrelVVMConfig {
 public:
  virtual ~NimbrelVVMConfig() = default;

  // The process's one configuration, made on first use.
  static std::shared_ptr<NimbrelVVMConfig> getInstance();

  // 0 when the keychain item cannot be read, else the count of the last manual push (1 until
  // one). Reads the store on every call and logs nothing of what it holds.
  virtual int32_t getVoicemailCount() = 0;
  // Keeps `token` (a voicemail notification) and its time stamp in the item.
  virtual void updateNimbrelConfig(const std::string& token, int64_t timestamp) = 0;
  // Removes the item.
  virtual void clearNimbrelConfig() = 0;
  // A client's manual push: the count later reads answer, and the stored notification processed
  // again, off the caller's queue (it talks to the mobile helper).
  virtual void manualVVMEventPush(int32_t count) = 0;
  // Processes `token` as a notification received at `timestamp`; on the caller's queue.
  virtual void pushVVMEvent(const std::string& token, int64_t timestamp) = 0;
  // Runs manualVVMEventPush's work on the caller's queue (tests).
  virtual void manualVVMEventPushNow(int32_t count) = 0;
};
