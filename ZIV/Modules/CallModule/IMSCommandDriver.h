#pragma once
// The IMS command driver as call control sees it: the command-driver interface plus the Wi-Fi
// mode, the media stack and emergency over iWLAN, and the reports it makes to call control
// (DelegateBase) through the adapter it holds over the controller's command-driver delegate. The IMS subsystem sits above call control, so
// it binds its maker at static initialisation; without one `create` answers null.
//
//   auto driver = IMSCommandDriver::create(queue, "IMSCallCommandDriver", delegate);
//   if (driver) driver->init();

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "ZIV/Modules/CallModule/CallCommandDriver.h"

class CallAudioDriver;
class CallControllerCommandDriverDelegate;

class IMSCommandDriver : public CallCommandDriver {
 public:
  // What a command driver reports to call control, in this order. Records come by value.
  class DelegateBase {
   public:
    virtual ~DelegateBase() = default;
    virtual void dialError(CallInfo info) = 0;
    virtual void stkCallDialing(CallInfo info) = 0;
    virtual void callDialFailed(const CallUUIDRef& uuid) = 0;
    virtual void callAlerting(CallInfo info) = 0;
    virtual void callActive(CallInfo info, uint8_t sessionIsOwnStart) = 0;
    virtual void callEnded(CallInfo info, bool fallBackAllowed) = 0;
    virtual void incomingCall(CallInfo info, std::shared_ptr<CallCommandDriver> driver) = 0;
    virtual void callWaiting(CallInfo info) = 0;
    virtual void audioToneRelayChanged(CallInfo info, int32_t flag) = 0;
    virtual void mediaStatusChanged(int32_t unused, bool active) = 0;
    virtual void ussdResponse(bool responseRequested, const std::string& text, int32_t encoding, bool success) = 0;
    virtual void ussdSendReply(const std::string& text, bool sessionEnded, bool success) = 0;
    virtual void callHoldStateChanged(CallInfo info) = 0;
    virtual void callsMerged(CallInfo info) = 0;
    virtual void callControlFailed() = 0;
    // `input` true for the input level, false for the output level.
    virtual void callFrequencyLevelChanged(bool input, uint32_t callId, TsTypeRef level) = 0;
    virtual bool areVoiceCallsAllowed() = 0;
    virtual void callManagementStateChanged() = 0;
    virtual void setCallerId(CallInfo info) = 0;
    virtual uint32_t numberOfCurrentCalls() = 0;
    virtual std::vector<CallInfo> getActiveCalls() = 0;
    virtual bool getWaitingCall(CallInfo& info) = 0;
    virtual bool getAlertingCall(CallInfo& info) = 0;
    virtual std::vector<CallInfo> getHeldCalls() = 0;
    virtual bool getCallInfo(const CallUUIDRef& uuid, CallInfo& info) = 0;
    virtual void cleanUpAllCalls(std::shared_ptr<CallCommandDriver> driver) = 0;
    virtual void triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason) = 0;
    virtual void triggerSilentRedialOverIMS(CallInfo info, SilentRedialOverIMSReason reason) = 0;
    virtual std::shared_ptr<CallAudioDriver> getAudioDriver() = 0;
    virtual void setCallSubTypeForAllCalls(PhoneCallSubType subType) = 0;
    virtual void dialNewCallForATCommands(CallInfo info) = 0;
    virtual std::vector<CallInfo> getAllCalls() = 0;
    // `ecbm` true for the emergency callback mode, false for the IMS emergency mode.
    virtual void emergencyModeExited(bool ecbm) = 0;
    virtual uint32_t trafficChannelRequested() = 0;
    virtual void holdUnholdFailed() = 0;
  };

  // Forwards every report to its target; without one it answers zero, false or empty.
  template <typename T>
  class CommandDriverDelegate final : public DelegateBase {
   public:
    explicit CommandDriverDelegate(std::shared_ptr<T> target) : fTarget(std::move(target)) {}

    void dialError(CallInfo info) override {
      if (fTarget) fTarget->dialError(std::move(info));
    }
    void stkCallDialing(CallInfo info) override {
      if (fTarget) fTarget->stkCallDialing(std::move(info));
    }
    void callDialFailed(const CallUUIDRef& uuid) override {
      if (fTarget) fTarget->callDialFailed(uuid);
    }
    void callAlerting(CallInfo info) override {
      if (fTarget) fTarget->callAlerting(std::move(info));
    }
    void callActive(CallInfo info, uint8_t sessionIsOwnStart) override {
      if (fTarget) fTarget->callActive(std::move(info), sessionIsOwnStart);
    }
    void callEnded(CallInfo info, bool fallBackAllowed) override {
      if (fTarget) fTarget->callEnded(std::move(info), fallBackAllowed);
    }
    void incomingCall(CallInfo info, std::shared_ptr<CallCommandDriver> driver) override {
      if (fTarget) fTarget->incomingCall(std::move(info), std::move(driver));
    }
    void callWaiting(CallInfo info) override {
      if (fTarget) fTarget->callWaiting(std::move(info));
    }
    void audioToneRelayChanged(CallInfo info, int32_t flag) override {
      if (fTarget) fTarget->audioToneRelayChanged(std::move(info), flag);
    }
    void mediaStatusChanged(int32_t unused, bool active) override {
      if (fTarget) fTarget->mediaStatusChanged(unused, active);
    }
    void ussdResponse(bool responseRequested, const std::string& text, int32_t encoding, bool success) override {
      if (fTarget) fTarget->ussdResponse(responseRequested, text, encoding, success);
    }
    void ussdSendReply(const std::string& text, bool sessionEnded, bool success) override {
      if (fTarget) fTarget->ussdSendReply(text, sessionEnded, success);
    }
    void callHoldStateChanged(CallInfo info) override {
      if (fTarget) fTarget->callHoldStateChanged(std::move(info));
    }
    void callsMerged(CallInfo info) override {
      if (fTarget) fTarget->callsMerged(std::move(info));
    }
    void callControlFailed() override {
      if (fTarget) fTarget->callControlFailed();
    }
    void callFrequencyLevelChanged(bool input, uint32_t callId, TsTypeRef level) override {
      if (fTarget) fTarget->callFrequencyLevelChanged(input, callId, level);
    }
    bool areVoiceCallsAllowed() override { return fTarget ? fTarget->areVoiceCallsAllowed() : false; }
    void callManagementStateChanged() override {
      if (fTarget) fTarget->callManagementStateChanged();
    }
    void setCallerId(CallInfo info) override {
      if (fTarget) fTarget->setCallerId(std::move(info));
    }
    uint32_t numberOfCurrentCalls() override { return fTarget ? fTarget->numberOfCurrentCalls() : 0; }
    std::vector<CallInfo> getActiveCalls() override {
      return fTarget ? fTarget->getActiveCalls() : std::vector<CallInfo>{};
    }
    bool getWaitingCall(CallInfo& info) override { return fTarget ? fTarget->getWaitingCall(info) : false; }
    bool getAlertingCall(CallInfo& info) override { return fTarget ? fTarget->getAlertingCall(info) : false; }
    std::vector<CallInfo> getHeldCalls() override { return fTarget ? fTarget->getHeldCalls() : std::vector<CallInfo>{}; }
    bool getCallInfo(const CallUUIDRef& uuid, CallInfo& info) override {
      return fTarget ? fTarget->getCallInfo(uuid, info) : false;
    }
    void cleanUpAllCalls(std::shared_ptr<CallCommandDriver> driver) override {
      if (fTarget) fTarget->cleanUpAllCalls(std::move(driver));
    }
    void triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason) override {
      if (fTarget) fTarget->triggerSilentRedialOverCS(std::move(info), reason);
    }
    void triggerSilentRedialOverIMS(CallInfo info, SilentRedialOverIMSReason reason) override {
      if (fTarget) fTarget->triggerSilentRedialOverIMS(std::move(info), reason);
    }
    std::shared_ptr<CallAudioDriver> getAudioDriver() override { return fTarget ? fTarget->getAudioDriver() : nullptr; }
    void setCallSubTypeForAllCalls(PhoneCallSubType subType) override {
      if (fTarget) fTarget->setCallSubTypeForAllCalls(subType);
    }
    void dialNewCallForATCommands(CallInfo info) override {
      if (fTarget) fTarget->dialNewCallForATCommands(std::move(info));
    }
    std::vector<CallInfo> getAllCalls() override { return fTarget ? fTarget->getAllCalls() : std::vector<CallInfo>{}; }
    void emergencyModeExited(bool ecbm) override {
      if (fTarget) fTarget->emergencyModeExited(ecbm);
    }
    uint32_t trafficChannelRequested() override { return fTarget ? fTarget->trafficChannelRequested() : 0; }
    void holdUnholdFailed() override {
      if (fTarget) fTarget->holdUnholdFailed();
    }

   private:
    std::shared_ptr<T> fTarget;
  };

  using Maker = std::shared_ptr<IMSCommandDriver> (*)(dispatch::QueueRef queue, std::string name,
                                                      std::shared_ptr<CallControllerCommandDriverDelegate> delegate);

  // The driver made by the bound maker on `queue`, or null with none bound.
  static std::shared_ptr<IMSCommandDriver> create(dispatch::QueueRef queue, std::string name,
                                                  std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  // Null unbinds.
  static void bindMaker(Maker maker);

  // Starts the driver; on the driver's queue after create.
  virtual void init() {}
  virtual void setWifiMode(bool onWifi) = 0;
  // Application-processor media stack over Wi-Fi, else the baseband's; `emergencySelector` 1 for
  // an emergency call, 0 otherwise.
  virtual void setPreferredMediaStack(bool overWifi, int32_t emergencySelector) = 0;
  virtual void setEmergencyOverIWLan(bool on) = 0;
  // Calls ordered by the baseband call agent in AT-command mode, run synchronously on the driver's
  // queue (getQueue); the driver reports the call id it assigns to `basebandCallId` back to the
  // call agent's driver.
  virtual void dialATCommandEmergencyCall(const CallInfo& call, uint8_t basebandCallId) = 0;
  // The dial path of a normal call ordered in AT-command mode; `locationSelector` is 1 there.
  virtual void requiresCivicLocation(const CallInfo& call, int32_t locationSelector, uint8_t basebandCallId) = 0;

  // The adapter over the delegate the driver was made with; what the driver reports through.
  const std::shared_ptr<DelegateBase>& getDelegate() const { return fDelegate; }

 protected:
  // Wraps `delegate` (none: every report is dropped) in the adapter.
  IMSCommandDriver(dispatch::QueueRef queue, std::string name,
                   std::shared_ptr<CallControllerCommandDriverDelegate> delegate = nullptr);
  // Reports straight to `delegate` (tests give their own DelegateBase).
  IMSCommandDriver(dispatch::QueueRef queue, std::string name, std::shared_ptr<DelegateBase> delegate);

 private:
  std::shared_ptr<DelegateBase> fDelegate;
};
