#pragma once
// The one call hub of the daemon: the list of current calls, the choice of the command driver
// that carries them, the delegates through which calls and drivers report back, the radio,
// registration and IMS state that call decisions need (REST sinks and named events), the
// call-management capabilities clients see (event 122) and the call module's state dump.
//
// The radio module's start makes it once (`create`, bound as the call-control step) and hands it
// out (`ZIVRadioModule::getCallModel`). Everything runs on the serial queue "CallController";
// `_sync` members run only there, the public synchronous operations block their caller until
// their block ran there and must not be called from it.
//
//   auto controller = CallController::create();
//   controller->hasCallWithUUID(uuid);                 // synchronous
//   controller->getCallCapabilities().fMaxSupportedCallCount;

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Events/Signal.h"
#include "Source/Rest/RestAssertionManager.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallCommandDriver.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallControllerRest.h"
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"
#include "ZIV/Modules/CallModule/DialStringPending.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

class CallAudioDriver;
class IMSCommandDriver;
class USSDService;

// The call-management capabilities as the request handlers read them.
struct CallManagementCapabilities {
  bool fSwappable = false;
  bool fMergeable = false;
  bool fAmbiguousMultiParty = false;
  int32_t fMaxMultiPartyCallCount = 0;
  int32_t fMaxSupportedCallCount = 0;
  bool fHardPauseSupported = false;
  bool fHoldAllowed = false;
  bool fAmbiguousCallList = false;
  bool fAddCallAllowed = false;
  bool fEndAndAnswerAllowed = false;
  bool fConferenceSideBarBlocked = false;
  std::string fExpectedCallSubType;
  bool fPhoneServicesActive = false;
  bool fEmergencyWifiCallCapable = false;
};

class CallController : public hvu::SharedLoggable<CallController> {
 public:
  using CallStatusDelegate = CallControllerCallStatusDelegate;
  using CommandDriverDelegate = CallControllerCommandDriverDelegate;
  using USSDCallControlDelegate = CallControllerUSSDDelegate;

  // A new controller whose init_sync is posted as the first block on its queue. The radio
  // module's start calls it once (the call-control step of RadioStartServices.h).
  static std::shared_ptr<CallController> create();
  ~CallController() override;

  // ---- synchronous, from any queue but the controller's
  bool isEmergencyCallActiveForCallType(PhoneCallSubType subType);
  bool hasCallWithUUID(const CallUUIDRef& uuid);
  CallManagementCapabilities getCallCapabilities();
  // The state dump's text (what dumpState_sync logs between its two lines).
  std::string copyStateDump();

  // ---- on the controller's queue
  void switchCommandDriver(std::shared_ptr<CallCommandDriver> driver, bool forceCleanup);
  void sendCallManagementStateChange();
  void setKeswoldCallHandoffPossible();
  void setCallSubTypeForAllCalls(PhoneCallSubType subType);
  void updateCallSubType(const std::shared_ptr<Call>& call, PhoneCallSubType subType);
  void sendCallEvent(HvEvent event, const std::shared_ptr<Call>& call);
  void cleanUpAllCalls();
  bool emCallActiveOnSoSWhenCarrierSupportsWifiCalling();
  bool isEmergencyWifiCallCapable();
  bool carrierSupportsWifiCalling();
  // The preferred driver's capability map with the controller's three keys; empty without one.
  CallCapabilities getCallCapabilities_sync();
  bool redialCallOverCS(const std::shared_ptr<Call>& call, SilentRedialOverCSReason reason);

  // ---- the dial road (CallControllerDial.cpp)
  // Synchronous: the new call's record, or a default record when no call was made.
  CallInfo dial(const std::string& number, int32_t externalId, const std::string& audioSource,
                WdCallSourceMode mode, bool emergency);
  // The same with external id -1; the call's number type becomes Voicemail.
  CallInfo dialVoicemail(const std::string& number, const std::string& audioSource, WdCallSourceMode mode);
  CallInfo dial_sync(const std::string& number, int32_t externalId, const std::string& audioSource,
                     WdCallSourceMode mode, bool emergency);
  // `call` given (a pulled call) or made here; the call dialled, or null.
  std::shared_ptr<Call> processDial_sync(const std::string& number, const std::string& audioSource, bool emergency,
                                         int32_t externalId, WdCallSourceMode mode, bool skipChecks,
                                         std::shared_ptr<Call> call);
  bool canAcceptNewCall_sync();
  bool canDialCall_sync(const std::shared_ptr<Call>& call);
  void addNewCall(const std::shared_ptr<Call>& call, CallInfo info);
  void switchCallSource_sync(const std::shared_ptr<Call>& call, WdCallSourceMode mode);
  bool allowCallAfterWPSCheck(const std::shared_ptr<Call>& call, const std::string& number);
  CallCommandDriverType determineEmergencyDialMethod(bool redial, const std::shared_ptr<Call>& call);
  void setEmergencyCallStatus(bool active, const std::shared_ptr<Call>& call);
  bool carrierSupportsAndE911OverWifiAvailable();
  void setCallSubTypeForNewCall(const std::shared_ptr<Call>& call);
  // False when the rules ended the call instead.
  bool switchCallToCS_sync(const std::shared_ptr<Call>& call, bool checkRules);
  bool isBlockSilentRedialOverCS();
  void dialWaitingCalls();
  void handleE911ReadyToDial_sync(bool overIMS, bool onWifi);
  void sendAudioToneRelay(AudioToneRelayFlag flag, const std::shared_ptr<Call>& call);
  void sendCallControlError(const std::shared_ptr<Call>& call, ZIVError error);
  bool shouldOnlyEndActiveCallForEmergency();
  std::shared_ptr<Call> findCallByUUID(const CallUUIDRef& uuid);
  std::shared_ptr<Call> findCallByRadioCallId(uint32_t callId);
  std::shared_ptr<Call> findConnectedCallByRadioCallId(uint32_t callId);
  std::vector<std::shared_ptr<Call>> findCallsByRadioCallId(uint32_t callId);
  std::shared_ptr<Call> findEmergencyCall();
  void setCallerId_sync(const CallInfo& info);
  void sendCallerIdNotification(const std::shared_ptr<Call>& call);
  // The emergency call goes over the IMS driver (CallControllerDtmf.cpp): by carrier rule or
  // while an SOS call runs on a Wi-Fi-calling carrier the other calls are ended first.
  void prepareEmergencyDialOverIMS(const std::shared_ptr<Call>& call, bool onWifi);
  void dumpState_sync();

  void handleAirplaneModeChanged_sync();
  void handleEmergencyCallbackModeChanged_sync();
  void handleRegistrationStatusChanged_sync(int64_t previous);
  void handleRadioSimModeChanged_sync();
  void handleIMSVoiceRegistrationChanged_sync();
  void handleBasebandReset_sync();
  void handleBasebandOff_sync();
  void handleRadioOn_sync();
  void handleTransportModeChanged_sync(bool onIWLAN);
  void handleIMSFeatureChanged_sync(int voLTE, int voWiFi);
  void handleSTKUpcomingCall_sync(const std::string& number, const std::string& name);
  void handleDataWifiAvailable_sync(bool available);
  void updateAudioInterruptionsForCalls_sync();
  // Sets the call's flag and tells clients (event 171) only when it changes.
  void updateAudioInterruptions_sync(const std::shared_ptr<Call>& call, bool clientSetsUp);
  void setMediaStatus(bool active);
  // IMS "Voice" / "BlockCallsOverCS" (default false); `operatorBundle` selects that bundle.
  bool isCSCallBlocked(bool operatorBundle);

  // ---- the user's actions on calls (CallControllerActions.cpp): posted unless they answer
  void answerIncomingCall(const CallUUIDRef& uuid, const std::string& audioSource, WdCallSourceMode mode);
  void answerWaitingEndHeld(WdCallSourceMode mode);
  void endCurrentCall(const std::string& audioSource, WdCallSourceMode mode);
  void endCall(const CallUUIDRef& uuid);
  void endCallWithCause(const CallUUIDRef& uuid, ZIVError cause);
  void sendToVoicemail();
  void endAllCalls();
  // Synchronous; mergeCalls_sync is the same for code already on the queue.
  bool mergeCalls();
  bool mergeCalls_sync();
  void makeCallPrivate(const CallUUIDRef& uuid);
  // Holds or unholds; a driver that forbids hold swaps instead.
  void holdUnholdCall(const CallUUIDRef& uuid);
  bool swapCalls(const CallUUIDRef& uuid);  // synchronous
  bool swapCalls_sync(const CallUUIDRef& uuid);
  // Deprecated: stored and never read; ignored on a data-only device.
  void enableSilentHours(bool enabled, const std::string& client);
  bool isEmergencyCallActive();     // synchronous
  std::string getUssdString();      // synchronous
  bool isUssdResponseRequested();   // synchronous
  void sendUssdResponse(const std::string& text);
  void cancelUssdSession();
  void endAllCalls_sync();
  // Removes a finished call; with the last one gone the controller returns to idle.
  void cleanUpCall(const CallUUIDRef& uuid);
  void cleanUpCall_sync(const CallUUIDRef& uuid);
  void answerWaitingHoldOther_sync(const CallUUIDRef& uuid);

  // ---- calls the network offers, and the small queries (CallControllerIncoming.cpp)
  void addNewIncomingCall(const CallInfo& info);
  // The new call, or null.
  std::shared_ptr<Call> addCallWaitingCall_sync(const CallInfo& info);
  void addIncomingCallBySwapping(const std::shared_ptr<Call>& call, CallInfo info);
  // Asks the incoming-call filter whether the call may ring (answer on the queue).
  void checkIncomingCall_sync(const std::shared_ptr<Call>& call);
  void handleIncomingCallCheckResponse(const std::shared_ptr<Call>& call, bool allowed, bool blocked);
  void answerIncomingCall_sync(const CallUUIDRef& uuid, const std::string& audioSource);
  void endThisCall_sync(const CallUUIDRef& uuid);
  void recordDisconnectStats(const CallInfo& info);
  // Synchronous: the records of the Visible calls, in list order.
  std::vector<CallInfo> getCallInfo();
  bool isAnyCallActiveOrHeld();                 // synchronous
  bool anyCallsConnected(uint32_t subTypeMask);  // synchronous
  int32_t getMaxMultiPartyCallCount();          // synchronous
  bool getVoicePrivacy();                       // synchronous
  void setVoicePrivacy(bool enabled);
  void switchCallSource(const CallUUIDRef& uuid, WdCallSourceMode mode);
  void switchCallSourceForAllCalls(WdCallSourceMode mode);
  CallManagementCapabilities getCallManagementState() { return getCallCapabilities(); }
  void setSupportsVoiceCall(bool supported);
  bool isMediaStatusActive();  // synchronous

  // ---- what the call-model requests need besides (CallControllerCallModel.cpp)
  // CallIgnored on this one call only ("Send calls to voicemail"), posted; an unknown UUID does
  // nothing.
  void sendToVoicemail(const CallUUIDRef& uuid);
  // In-call DTMF (CallControllerDtmf.cpp): posted, except the two getters, which are synchronous.
  // A start or stop goes to every call but the second and later calls of a merged call; the hard
  // pause, the type and the cancel act on the first call dialled (`fFirstCall`), the hard pause
  // only while it is the one call.
  void startDTMF(char digit);
  void stopDTMF();
  void sendDTMFDigitsNow();
  void setDTMFType(int64_t type);
  void cancelHardPause();
  // 0 when no call was dialled first.
  int64_t getDTMFType();
  // The digits behind the first call's next hard pause ("" unless there is one call); `*ready`
  // is set only for a first call: true while the call stops at that pause.
  std::string getHardPauseDigits(bool* ready);
  // ---- call pull and handoff between the paired devices (CallControllerPull.cpp)
  // Synchronous. On the primary device without calls, dials the carrier's call-transfer number
  // ("*11" by default) for a call shown with the other call's number, name, direction and UUID,
  // its start set back by `duration` seconds (clamped to [0, uptime - 1]) when it goes active.
  // The new call's record, or a default record (kIdle, "NotSet") when nothing was dialled.
  CallInfo pullCallFromOtherDevice(const std::string& number, const std::string& name, int32_t duration,
                                   int32_t direction, const CallUUIDRef& uuid);
  bool isKeswoldCallHandoffPossible();  // synchronous: the stored flag

  // ---- call-waiting tone and emergency arbitration (CallControllerDtmf.cpp), on the queue
  // Plays the next call-waiting tone while any are left; `reset` restarts the count.
  void sendCallWaitingTone(int32_t reset);
  // Whether the SOS PDN must still come up before the IMS driver dials an emergency call; an
  // emergency call the network takes over IMS makes the IMS driver the preferred one.
  bool shouldRequestEmergencyPdn();
  // Dials the emergency call at once when it is alone; otherwise ends the active call or all
  // other calls, by carrier rule, and leaves it to dialWaitingCalls.
  void dialEmergencyCallEndingOthers(const std::shared_ptr<Call>& call);
  // IMS "Voice" / "endNonEmergencyCalls" (default false).
  bool carrierEndsNonEmergencyCalls() const;
  // IMS "CallTransfer" / "CallTransferOnlyIfIMSRegistered" (default false).
  bool isCallTransferOnlyIfIMSRegistered() const;

  // Each burst of a call's DTMF digits goes to the preferred driver from a block posted to the
  // controller's queue ("Sending out DTMF digits to command driver"); dropped without a driver or
  // once the controller is gone.
  DtmfSequencer::SendDigitsCallback makeSendDigitsCallback_sync(uint32_t callId);

  // ---- for tests: on the queue, waited for
  // The CS driver slot, which no code of the daemon fills.
  void setZalmerDriverForTesting(std::shared_ptr<CallCommandDriver> driver);
  void setCipherDomainForTesting(int32_t domain);
  // The flag a TTY dial over iWLAN sets.
  void setWifiCallingForcedOffForTesting(bool forcedOff);
  // As if "/wd/props/auto_answer" had been set.
  void setAutoAnswerForTesting(bool on);
  const std::shared_ptr<CommandDriverDelegate>& getCommandDriverDelegate() const { return fCommandDriverDelegate; }
  std::shared_ptr<CallAudioDriver> copyAudioDriverForTesting();
  void addCallForTesting(std::shared_ptr<Call> call);
  std::vector<std::shared_ptr<Call>> copyCallsForTesting();
  std::shared_ptr<CallCommandDriver> copyPreferredDriverForTesting();
  std::shared_ptr<IMSCommandDriver> copyIMSDriverForTesting();
  const std::shared_ptr<CallStatusDelegate>& getCallStatusDelegate() const { return fCallStatusDelegate; }

 private:
  // The delegates act on the controller's fields directly, on its queue.
  friend class CallControllerCallStatusDelegate;
  friend class CallControllerCommandDriverDelegate;
  friend class CallControllerUSSDDelegate;

  CallController();
  void init_sync();
  void publishCallState_sync();
  // Whether a call could move between the paired devices now, by the device's role, its calls
  // and the carrier's rule on IMS registration; on the queue.
  bool isHandoffPossible() const;
  void endCallsOnCommandDriverSwitch_sync(CallCommandDriverType type);
  void endAllCallsOnCleanup_sync();
  // The last call is gone: the idle configuration (`removed` the last call, or null).
  void lastCallEnded_sync(const std::shared_ptr<Call>& removed);
  void swapInCall(const std::shared_ptr<Call>& oldCall, const std::shared_ptr<Call>& newCall);
  // A call made for the network's offer, with the preferred driver's type and its sub type.
  std::shared_ptr<Call> makeIncomingCall_sync();
  void updateMediaStack_sync();
  void submitRedialMetric_sync(const std::shared_ptr<Call>& call, bool overWifi, SilentRedialOverCSReason reason);
  // Telephony unregistered, else Wi-Fi or VoLTE by the IMS PDN's transport.
  PhoneCallSubType expectedCallSubType_sync() const;
  std::string makeStateDump_sync();

  std::vector<std::shared_ptr<Call>> fCurrentCalls;
  std::shared_ptr<CallCommandDriver> fZalmerDriver;
  std::shared_ptr<IMSCommandDriver> fIMSDriver;
  std::shared_ptr<CallCommandDriver> fPreferredDriver;
  std::shared_ptr<USSDService> fUSSDService;
  std::shared_ptr<CallAudioDriver> fAudioDriver;
  std::shared_ptr<CallStatusDelegate> fCallStatusDelegate;
  std::shared_ptr<CommandDriverDelegate> fCommandDriverDelegate;
  std::shared_ptr<USSDCallControlDelegate> fUSSDDelegate;
  hvu::RestModule fRestModule;
  bool fVoiceCallsAllowed = true;
  bool fSilentHoursEnabled = false;
  bool fEmergencyCallActive = false;
  bool fRadioOn = false;
  bool fIMSRegisteredForVoice = false;
  bool fPDPActiveOnIWLAN = false;
  bool fWifiCallingForcedOff = false;
  bool fIMSEnabled = false;
  bool fKeswoldCallHandoffPossible = false;
  std::string fSTKCallNumber;
  std::string fSTKCallName;
  bool fDataWifiAvailable = false;
  bool fMediaStatus = false;
  int32_t fCallWaitingToneCount = 1;
  int32_t fCallWaitingTonesLeft = 1;
  std::shared_ptr<CallNotificationsHandler> fNotifications;
  RestAssertionManager<rest::radio_mode_toggle>::Handle fRadioModeAssertion;
  rest::property_sink_t<rest::airplane_mode> fAirplaneMode;
  rest::property_sink_t<rest::rs_logical_mode> fRadioSimModeLogical;
  rest::property_sink_t<rest::emergency_callback_mode> fEmergencyCallbackMode;
  rest::property_sink_t<rest::registration_status> fRegistrationStatus;
  rest::property_derived_sink_t<rest::ims_voice_registration> fIMSVoiceRegistration;
  rest::property_sink_t<rest::cipher_domain> fCipherDomain;
  rest::property_sink_t<rest::auto_answer> fAutoAnswer;
  rest::property_source_t<rest::call_state> fCallState;
  rest::event_t<rest::dump_state, void> fDumpStateEvent;
};
