#pragma once
// The IMS command driver: named "IMSCallCommandDriver", logging as "call.CmdDriver.IMS", bound at
// static initialisation as the maker behind IMSCommandDriver::create and run on the controller's
// queue. It follows the IMS daemon's readiness ("daemonReady", "daemonCrashed"), takes the
// system-determination manager's client once it is ready ("clientReady") and subscribes to the
// call events, keeps the call table and the default call capabilities, tells the baseband's NAS
// service when IMS calls start and stop over LTE, and dials: admission, SIM call control, the
// hold-back of Wi-Fi calls to the carrier's local short codes until the civic address is known
// (30 seconds at most), call pull, and "kCallStart" with the call's options.
//
//   auto driver = IMSCommandDriver::create(queue, "IMSCallCommandDriver", delegate);
//   driver->init();
//
// AT-command mode: once the IMS daemon is ready, the preference "enableATCommandMode" or the
// carrier's "Signaling" / "enableATCommandMode" (a boolean true) makes one TolvServiceDriver (the
// baseband call agent's client) over this driver, replacing an earlier one; the call status
// reports that carry the agent's "kBasebandCallId" give it the call id of each call it ordered.
//
// The IMS daemon's call events move the controller's calls: dialing, alerting, active, held,
// merged, ended (each disconnection reason an error or a silent redial), incoming and waiting
// calls, USSD, media-stack, audio-level and external-call news; every call-control order reaches
// the IMS daemon.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/TraceFacades.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ims/ImsAuthTypes.h"

class QrsQmiClient;
class SimToolkitInterface;
namespace ims {
struct IsimFiles;
}
class TolvServiceDriver;
enum BundleChangeType : int32_t;

class IMSCallCommandDriver final : public IMSCommandDriver {
 public:
  static constexpr uint32_t kNasServiceType = 3;
  static constexpr uint16_t kImsCallStatusMessage = 0xA1;
  static constexpr uint32_t kImsCallStatusTimeoutMs = 25000;
  static constexpr int64_t kShortCodeCallTimeoutMicros = 30'000'000;

  static std::shared_ptr<IMSCommandDriver> make(dispatch::QueueRef queue, std::string name,
                                                std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  // Tests: a driver that reports straight to `delegate`.
  static std::shared_ptr<IMSCallCommandDriver> makeForTesting(dispatch::QueueRef queue,
                                                              std::shared_ptr<DelegateBase> delegate);
  ~IMSCallCommandDriver() override;

  void resetCallCapabilities() override;
  bool canDial(bool allCallsDisconnected) override;
  bool prepareToDial(const CallInfo& call) override;
  void dial(const CallInfo& call) override;
  void answerWaitingHoldOther(const CallUUIDRef& uuid) override;
  void answerWaitingEndActive(int32_t& endedActiveCalls) override;
  void answerIncomingCall(const CallInfo& call) override;
  void holdUnHoldActiveCall(const CallUUIDRef& uuid) override;
  void swapCalls(const CallUUIDRef& uuid) override;
  void mergeCalls() override;
  void reservedOperation1() override {}
  void makeCallPrivate(const CallInfo&) override {}
  void sendToVoicemail(const CallUUIDRef& uuid, VoicemailReason reason) override;
  void endHeldCall() override;
  void endThisCall(const CallInfo& call) override;
  void endCallDueToHandover(const CallInfo& call) override;
  void endAllCalls() override;
  void explicitCallTransfer() override {}
  void enableVoicePrivacy(bool enable) override;
  void playCallWaitingTone() override {}
  bool canSwapCallWhenMaxReached() override { return true; }
  void sendEndingAudioTones(const CallInfo&) override {}
  void recordDisconnectStats(const CallInfo& call) override;
  void reservedOperation2() override {}
  void cleanUpCalls() override { endAllCalls(); }
  void handleCallEnded() override {}
  void applyCallSource(const CallInfo& call) override;
  void sendDTMFDigits(const std::string& digits, uint32_t callId) override;
  void startDTMFDigit(char digit, uint32_t callId, int32_t dtmfType) override;
  void stopDTMFDigit(uint32_t callId, int32_t dtmfType) override;
  void cancelUssdSession() override;
  void sendUSSDProcedure(const std::string& text) override;
  void sendUSSDUserReply(const std::string& text) override;
  bool isUSSDSupported() override;
  bool isUSSDEnabled() override;
  CallCommandDriverType getCommandDriverType() override { return CallCommandDriverType::IMS; }
  // The base's dump, then the call table's and the external calls' counts, the external calls.
  std::string dumpState() override;
  // Over LTE only: NAS request 0xA1 with the call state, the call type and (Stop) the end reason.
  void sendImsCallStatus(nas::ImsCallStatus status, ZIVError error) override;
  void updateRadioMode(bool) override {}
  void setEmergencyCallbackMode(bool) override {}
  // Asks the delegate (areVoiceCallsAllowed); false without one.
  bool voiceCallsAllowedRightNow() override;
  void setWifiMode(bool onWifi) override;
  void setPreferredMediaStack(bool overWifi, int32_t emergencySelector) override;
  void setEmergencyOverIWLan(bool on) override;
  // On the driver's queue: keeps `basebandCallId` for the next dial without one of its own and
  // has the controller dial the call.
  void dialATCommandEmergencyCall(const CallInfo& call, uint8_t basebandCallId) override;
  // On the driver's queue: holds a Wi-Fi call to a local short code until the civic address is
  // known, else dials (or pulls) it at once. `isBasebandDialled` non-zero for a call the baseband
  // or the SIM toolkit started.
  void requiresCivicLocation(const CallInfo& call, int32_t isBasebandDialled, uint8_t basebandCallId) override;
  // The SIM's call control, then requiresCivicLocation; straight there without a SIM toolkit.
  virtual void performSimCallControlAndDial(const CallInfo& call);

  // Posts the start: the NAS client, the capabilities and the named events.
  void init() override;
  // An IMS daemon call status report ("kCallId", "kBasebandCallId", "kCallStatus", ...), handled
  // on the driver's queue as the event of that name is.
  void handleCallStatusChanged(const vemo::dict& status);

  // The call table, by IMS call id (255 is refused); on the driver's queue.
  void addCallInfoForId(const CallInfo& call, uint8_t callId);
  std::optional<CallInfo> getCallInfoForId(uint8_t callId) const;

  // Tests: the questions asked of the delegate ("voiceCallsAllowedRightNow").
  std::vector<std::string> recorded() const;
  // Tests: the call ids that answerIncomingCall and endThisCall were given: "endThisCall(3)".
  std::vector<std::string> recordedCallIds() const;
  // The call agent's driver of AT-command mode, or null; waits for the driver's queue.
  std::shared_ptr<TolvServiceDriver> copyTolvServiceDriverForTesting();
  // On the driver's queue: the oldest baseband-dialled call takes the IMS call id of a dialing
  // indication without UUID.
  void handleDialBBCallResponse(uint8_t callId);

  // The notice of an emergency call refused for the location: header and button texts. Tests
  // install one instead of the system's notice; null restores it.
  using NoticeSeam = std::function<void(const std::string& header, const std::string& button)>;
  static void setNoticeForTesting(NoticeSeam seam);
  // What the driver takes of the IMS registration manager for emergency calls and the media
  // stack. Until the manager binds its own, every answer is empty (identifier -1).
  class RegistrationInfo {
   public:
    virtual ~RegistrationInfo() = default;
    // The network interface of the current IMS connectivity helper; empty without one.
    virtual std::string currentNetworkInterface() { return ""; }
    // The ISIM's records (private and public identities, domain, the SIM's proxies).
    virtual bool copyIsimFiles(ims::IsimFiles& files);
    // The serving cell's access network type and information.
    virtual void copyAccessNetwork(std::string& type, std::string& info) {
      type.clear();
      info.clear();
    }
    virtual std::string imsiBasedIdentity() { return ""; }
    virtual int32_t imsApplicationId() { return -1; }
  };
  // Null restores the empty answers.
  static void bindRegistrationInfo(std::shared_ptr<RegistrationInfo> info);
  // Tests: the baseband-dialled calls waiting for their IMS call id; waits for the queue.
  size_t basebandDialledCountForTesting();
  // Tests: whether a short-code call is held; waits for the queue.
  bool isHoldingCallForTesting();

  // What the IMS client's callback is given: outlives the driver, so a late event finds it gone.
  struct EventContext;

 private:
  IMSCallCommandDriver(dispatch::QueueRef queue, std::string name,
                       std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  IMSCallCommandDriver(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate);
  void record(const char* operation);
  void recordCallId(const char* operation, uint32_t callId);
  // The driver's own type, for the blocks and slots that hold it.
  std::shared_ptr<IMSCallCommandDriver> self();
  std::weak_ptr<IMSCallCommandDriver> weakSelf();
  bool isReady() const;

  void init_sync();
  void startNasClient_sync();
  void fillUpDefaultCallCapabilities_sync();
  void connectEvents_sync();
  void handleDaemonReady_sync();
  void decideATCommandMode_sync();
  void handleDaemonCrashed_sync();
  void handleClientReady_sync();
  void handleEmergencyStateExited_sync();
  void handleCarrierBundleSetup_sync(BundleChangeType type);
  void handleCallStatusChanged_sync(const vemo::dict& status);
  void handleIMSEvent_sync(IMSClientEvent event, const vemo::object& dictionary);
  void handleDialing_sync(const vemo::dict& status, uint8_t callId);
  void handleActive_sync(uint8_t callId);
  void handleIncoming_sync(const vemo::dict& status, uint8_t callId);
  void handleDisconnected_sync(const vemo::dict& status, uint8_t callId);
  void handleExternalCallStatus_sync(const vemo::dict& status);
  void handleIncomingUSSDData_sync(const vemo::dict& status);
  void handleMediaStackSwitchComplete_sync(const vemo::dict& status);
  void handleFrequencyLevel_sync(bool input, const vemo::dict& status);
  void showNoEmergencyLocationNotice();
  void handleSTKProactiveCall_sync(bool userConfirmation, unsigned int argument);
  // The SIM toolkit model when the model mask names one; null otherwise.
  static std::shared_ptr<SimToolkitInterface> simToolkit();
  static std::mutex& noticeLock();
  static NoticeSeam& noticeSeam();
  static void onIMSEvent(IMSClientEvent event, TsDictionaryRef dictionary, void* context);

  void continueDial_sync(const CallInfo& call, bool civicRequested, bool isBasebandDialled, uint8_t basebandCallId);
  void holdForCivicLocation_sync(const CallInfo& call, bool isBasebandDialled, uint8_t basebandCallId);
  void handleCivicStateAvailable_sync();
  void handleShortCodeTimerExpired_sync();
  void releaseHeldCall_sync(bool withCivicInfo);
  void pullCall_sync(const CallInfo& call, bool isBasebandDialled, uint8_t basebandCallId);
  // `withCivicInfo`: the held call's continuation, which carries the civic address.
  void performDial_sync(const CallInfo& call, bool isBasebandDialled, uint8_t basebandCallId,
                        bool withCivicInfo = false);
  void fillDictWithEmergencyParams(vemo::dict& options, uint32_t emergencyCategory);
  void dialFailed_sync(const CallInfo& call, const std::string& dialString);
  // Logs "Telephony Daemon is not in a valid state to take requests" when not ready.
  bool checkReady() const;
  // The options of answering (and dialling) a call: its audio source.
  vemo::dict callOptions(const CallInfo& call) const;
  bool answerCall(const CallInfo& call);
  bool endCall(const CallInfo& call);
  void logCallError(const char* text, const CallInfo& call) const;
  void endAllCalls_sync();
  static std::shared_ptr<RegistrationInfo> registrationInfo();

  mutable std::mutex fLock;
  std::vector<std::string> fRecorded;
  std::vector<std::string> fRecordedCallIds;

  std::deque<CallInfo> fBasebandDialledCalls;
  AgentClientSharedRef fIMSClient;
  std::shared_ptr<TolvServiceDriver> fTolvServiceDriver;
  uint8_t fATCommandEmergencyBasebandCallId = static_cast<uint8_t>(kInvalidCallId);
  std::map<uint8_t, CallInfo> fCallInfos;
  bool fWifiMode = false;
  bool fEmergencyOverIWLan = false;
  std::vector<std::pair<std::string, std::string>> fKeswoldCalls;
  bool fWaitingForCivicLocation = false;
  CallInfo fPendingCallInfo;
  bool fPendingIsBasebandDialled = false;
  uint8_t fPendingBasebandCallId = static_cast<uint8_t>(kInvalidCallId);
  hvu::TimerPtr fShortCodeCallTimer;
  std::shared_ptr<QrsQmiClient> fNasClient;
  bool fIMSDaemonReady = false;
  EventContext* fEventContext = nullptr;
};
