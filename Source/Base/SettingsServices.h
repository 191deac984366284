#pragma once
// Services of later subsystems that the settings requests call, each empty (or answering its
// default) on this device until its owner, or a test, installs one:
//   - the subscriber interface (PIN change, SIM lock), none here;
//   - the cellular data plan manager (the effective phone number), none here;
//   - the roaming handler (its own unit, included here: at home; its network-settings reset does
//     nothing);
//   - the message centre model (MMS settings), none here;
//   - what the erase requests need of device management and the data-settings update interface,
//     which the carrier library binds (unbound: OMA-DM unused, nothing to erase or reset).
// None of these logs the value of a PIN or password it is handed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
// The call-throughs the settings requests use (changePin, saveSimLock, fetchSimLock, resetCsim).
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

namespace settings_services_detail {
template <typename T>
struct Slot {
  std::mutex lock;
  std::shared_ptr<T> instance;
  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> held(lock);
    return instance;
  }
  void set(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> held(lock);
    instance = std::move(value);
  }
  // Installs what `make` returns unless an instance is there already.
  template <typename Make>
  void setIfEmpty(Make make) {
    std::lock_guard<std::mutex> held(lock);
    if (!instance) instance = make();
  }
};
template <typename T>
Slot<T>& slot() {
  static auto* s = new Slot<T>;  // never destroyed: reachable from any thread at exit
  return *s;
}
}  // namespace settings_services_detail

class CellularDataPlanManager {
 public:
  virtual ~CellularDataPlanManager() = default;
  // The number the data plan reports for the subscription, when it has one.
  virtual std::optional<std::string> getEffectivePhoneNumber() = 0;
  // What the plan asks of the status bar, and whether it has expired (the base: no, no, no).
  virtual bool shouldHideDataIndicator() { return false; }
  virtual bool shouldHideRatIndicator() { return false; }
  virtual bool isPlanExpired() { return false; }
  // What the data-plan requests hand it: an account update's outcome, the account's address
  // (none: the base), and whether the plan's web sheet may be shown.
  virtual void updateAccount(bool successful) { (void)successful; }
  virtual std::optional<std::string> copyAccountURL() { return std::nullopt; }
  virtual void setWebsheetVisibility(bool visible) { (void)visible; }
  // The carrier's push of a prepaid data usage alert, stamped in seconds since 1970.
  virtual void handlePrepaidDataUsageAlert(double secondsSince1970) { (void)secondsSince1970; }
};

// None on this device.
inline std::shared_ptr<CellularDataPlanManager> getCellularDataPlanManager() {
  return settings_services_detail::slot<CellularDataPlanManager>().get();
}
inline void installCellularDataPlanManagerForTesting(std::shared_ptr<CellularDataPlanManager> manager) {
  settings_services_detail::slot<CellularDataPlanManager>().set(std::move(manager));
}

// The roaming handler (RoamingHandler::getInstance, getRoamingStatus, install) has its own unit.

class MessageOperation;
class MmsMessage;
class MmsOperation;
class MmsServer;
class NetworkNotification;
class SmsOperation;
struct OutgoingMessageStatus;

// Keys of the message events' payloads and the messages application's preference and notification.
inline constexpr const char* kHvMessageDatabaseFullPreference = "MessageDatabaseFull";
inline constexpr const char* kHvMessageDatabaseFullNotification = "MessageDatabaseFull.changed";
inline constexpr const char* kHvMessageIdKey = "kHvMessageIdKey";
inline constexpr const char* kHvMessageSendErrorKey = "kHvMessageSendErrorKey";
inline constexpr const char* kHvMessageSendModemErrorKey = "kHvMessageSendModemErrorKey";
inline constexpr const char* kHvMessageSendBytesKey = "kHvMessageSendBytesKey";
inline constexpr const char* kHvMessageSendTotalBytesKey = "kHvMessageSendTotalBytesKey";
inline constexpr const char* kHvMessageTypeKey = "kHvMessageTypeKey";
inline constexpr const char* kHvMMSConfiguredKey = "kHvMMSConfiguredKey";
inline constexpr const char* kHvRegistrationDataContextID = "kHvRegistrationDataContextID";
inline constexpr const char* kHvRegistrationDataActive = "kHvRegistrationDataActive";
inline constexpr const char* kHvRegistrationDataAttached = "kHvRegistrationDataAttached";
inline constexpr const char* kHvRegistrationDataActivationWasForMMS = "kHvRegistrationDataActivationWasForMMS";
inline constexpr const char* kHvRegistrationDataActivationPreventionReason =
    "kHvRegistrationDataActivationPreventionReason";
inline constexpr const char* kHvRegistrationDataActivationPreventionReasonIntlRoamingOff =
    "kHvRegistrationDataActivationPreventionReasonIntlRoamingOff";

// The message center model as the lower subsystems call it; the SMS library's model implements
// it (created by system init when the capabilities ask for a message center).
class MessageCenterModel {
 public:
  virtual ~MessageCenterModel() = default;
  // Clears the MMS override settings and reloads them, holding `hold` until that is done.
  virtual void resetMmsSettings(dispatch::GroupHold hold) = 0;
  // The user's MMS permissions; a model that does not know them allows neither.
  virtual bool isMmsAllowedWhileDataRoaming() { return false; }
  virtual bool isMmsAllowedWhileDataOff() { return false; }
  // A mobile-originated send succeeded, or failed with the send error and the modem's code.
  virtual void smsSent(uint32_t) {}
  virtual void smsSendFailed(uint32_t, uint32_t, uint32_t) {}
  // A received WAP push (raw bytes) with a value passed through; whether it was taken as an MMS
  // notification.
  virtual bool handleWapPush(const std::string&, uint32_t) { return false; }
  // What the message operations report: an MMS sent or failed, an MMS notification to fetch
  // (received time in seconds since 1970), spooled messages handed back at start-up, a sent
  // message to forget, and a spooled MMS read back by id and spool-state letter.
  virtual void mmsSent(uint32_t) {}
  virtual void mmsSendFailed(uint32_t) {}
  virtual void fetchMms(const std::shared_ptr<MmsMessage>&, uint32_t, int64_t) {}
  virtual void receiveSpooledMms(const std::shared_ptr<MmsMessage>&, uint32_t) {}
  virtual void receiveSpooledSms(const std::shared_ptr<SmsOperation>&, bool) {}
  virtual void removeSentMessage(uint32_t) {}
  virtual std::shared_ptr<MmsOperation> readStoredMessage(uint32_t, char) { return nullptr; }
  // An MMS upload's progress (bytes sent of the total), a retrieved MMS for the notification
  // `id`, and a stored notification to forget.
  virtual void notifyMessageSendProgress(uint32_t, uint32_t, uint32_t) {}
  virtual void receiveMms(const std::shared_ptr<MmsMessage>&, uint32_t) {}
  virtual void removeMmsNotification(uint32_t) {}
  // The MMS controller's settings were (re)loaded: whether an MMSC is configured.
  virtual void notifyMmsConfigurationChanged(bool) {}
  // What clients and the controllers ask of the message center: outgoing messages queued
  // (-1 when refused), received messages listed and acknowledged, sent ones acknowledged, stored
  // notifications, and the client events of messages. Neutral without a model.
  virtual void queueMessage(const std::shared_ptr<MessageOperation>&, bool) {}
  virtual int64_t queueMessageAndWait(const std::shared_ptr<MessageOperation>&, bool) { return -1; }
  virtual void removeOutgoingMessage(uint32_t) {}
  virtual void storeMmsNotification(const std::shared_ptr<MmsOperation>&) {}
  virtual size_t getReceivedMessageCount() { return 0; }
  virtual std::shared_ptr<MessageOperation> getReceivedMessage(uint32_t) { return nullptr; }
  virtual void getReceivedMessageIds(std::vector<uint32_t>&, std::vector<uint32_t>&) {}
  virtual bool listMobileOriginatedMessages(std::vector<OutgoingMessageStatus>&) { return false; }
  virtual bool acknowledgeReceivedMessage(uint32_t) { return false; }
  virtual bool acknowledgeSentMessage(uint32_t) { return false; }
  virtual std::shared_ptr<MmsOperation> findDeferredMms(uint32_t) { return nullptr; }
  virtual bool getCharacterCountAndThresholdForSmsMessage(const std::string&, size_t*, size_t*) { return false; }
  virtual bool isMmsConfigured() { return false; }
  virtual bool canUseMmsDataContext() { return false; }
  virtual bool isMmsEnabledByUser() { return false; }
  // The current MMSC settings (none when MMS is not configured) and their largest message.
  virtual std::shared_ptr<MmsServer> getMmsServer() { return nullptr; }
  virtual int64_t getMaxMmsSize() { return -1; }
  virtual void notifyMessageReceived(uint32_t) {}
  virtual void notifyMessageReceiveDeferred(uint32_t) {}
  virtual void notifyMessageSendResult(int32_t, uint32_t, int32_t, uint32_t, uint32_t) {}
  virtual void notifyDataActivateFailed(int32_t, bool) {}

  // Keeps the newest voicemail notification of each name with the mobile helper (stamped with
  // `timestamp`, seconds), drops one older than the kept one, and tells clients the voicemail
  // indicator (event 19). False when the device has no visual voicemail or no helper answers.
  // Needs no model (the SMS library defines it).
  static bool processVoiceMailNetworkNotification(NetworkNotification& notification, int64_t timestamp);

  // Null until one is installed.
  static std::shared_ptr<MessageCenterModel> getInstance() {
    return settings_services_detail::slot<MessageCenterModel>().get();
  }
  static void installForTesting(std::shared_ptr<MessageCenterModel> model) {
    settings_services_detail::slot<MessageCenterModel>().set(std::move(model));
  }

 protected:
  template <typename Make>
  static void installIfNone(Make make) {
    settings_services_detail::slot<MessageCenterModel>().setIfEmpty(make);
  }
};

// Device management and the data-settings update interface as the erase requests reach them.
class SettingsResetServices {
 public:
  virtual ~SettingsResetServices() = default;
  // The carrier uses OMA-DM.
  virtual bool usingOMADM() = 0;
  // Asks for a CSIM reset and waits a bounded time for it.
  virtual void resetCSIM() = 0;
  // The data-settings update interface: new attach-APN settings (none or empty clears them),
  // `done` once they reached the baseband (may never run), a baseband erase (6 SFP, 1 EFS, 7
  // everything) and the network-settings reset (holding `hold` until done).
  virtual void setAttachAPNSettings(TsDictionaryRef settings) = 0;
  virtual void onAttachAPNSettingsPushed(std::function<void()> done) = 0;
  virtual void eraseBasebandSettings(int32_t code) = 0;
  virtual void resetNetworkSettings(dispatch::GroupHold hold) = 0;

  // The bound services, or null; `bind` does not take ownership (null unbinds).
  static SettingsResetServices* bound() { return binding().load(); }
  static void bind(SettingsResetServices* services) { binding().store(services); }

 private:
  static std::atomic<SettingsResetServices*>& binding() {
    static std::atomic<SettingsResetServices*> b{nullptr};  // constant-initialised
    return b;
  }
};
