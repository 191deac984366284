// The dial road of the call controller: a dial request becomes a call on the preferred driver or
// is refused with its message; the redial of an IMS call over CS; the dial of a pending
// emergency call; the look-ups of calls.

#include <sstream>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallConfigFlags.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallStateModel.h"
#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"
#include "ZIV/Modules/CallModule/USSDService.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/ZIVEvent.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace callcfg {

// Keeps four answers apart instead of folding them into a bool, because the callers differ on the
// odd ones: allowCallAfterWPSCheck gives way only to an explicit false, while
// shouldOnlyEndActiveCallForEmergency counts a value of the wrong type like false and an absent
// one like true.
CarrierFlag carrierFlag(const char* key) {
  auto keyRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), keyRef.get(), nullptr, false));
  if (!value) return CarrierFlag::kAbsent;
  // The type is tested before the cast, so a string or number in the carrier settings ends up as
  // kNotBoolean and is never read as a boolean.
  if (TsGetTypeID(value.get()) != TsBooleanGetTypeID()) return CarrierFlag::kNotBoolean;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value.get())) ? CarrierFlag::kTrue : CarrierFlag::kFalse;
}

// The default is handed to the lookup as its fallback value and is not applied here. A null result
// or a value that is not a boolean therefore gives false, even when defaultValue is true.
bool imsFlag(const char* section, const char* key, bool defaultValue, bool operatorBundle) {
  auto sectionRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(section));
  auto keyRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      CopyIMSConfigValue(sectionRef.get(), keyRef.get(), TsBooleanGet(defaultValue), operatorBundle));
  if (!value || TsGetTypeID(value.get()) != TsBooleanGetTypeID()) return false;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}

bool imsVoiceFlag(const char* key, bool defaultValue, bool operatorBundle) {
  return imsFlag("Voice", key, defaultValue, operatorBundle);
}

}  // namespace callcfg

namespace {

using callcfg::CarrierFlag;
using callcfg::carrierFlag;
using callcfg::imsVoiceFlag;

constexpr uint32_t kRedialOverCSMetric = 524486;
// Reported in the redial metric in place of the registration's radio access technology when the
// call was a Wi-Fi call.
constexpr int32_t kWifiRadioAccessTechnology = 1000;
// A model whose mask lacks this bit never redials silently over CS; see isBlockSilentRedialOverCS.
constexpr uint32_t kModelMaskRedialOverCS = 0x1000;

// The default serves twice: as the lookup's fallback, and as the starting content of the text, so
// it remains when the conversion writes nothing.
std::string imsMediaText(const char* key, const char* defaultValue) {
  auto keyRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto fallback = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(defaultValue));
  auto value = hvu::ts::TsTypeSharedRef::adopt(CopyIMSConfigValue(TSSTR("Media"), keyRef.get(), fallback.get()));
  std::string text = defaultValue;
  hvu::ts::convert_copy(value.get(), text);
  return text;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

bool isIMSCall(const std::shared_ptr<Call>& call) {
  return call && call->getCommandDriverType() == CallCommandDriverType::IMS;
}

}  // namespace

// ---- public entry points

CallInfo CallController::dial(const std::string& number, int32_t externalId, const std::string& audioSource,
                              WdCallSourceMode mode, bool emergency) {
  // Capturing by reference holds because executeSync hands back the lambda's result, so the lambda
  // has run before the arguments go out of scope.
  return executeSync([&] { return dial_sync(number, externalId, audioSource, mode, emergency); });
}

CallInfo CallController::dialVoicemail(const std::string& number, const std::string& audioSource,
                                       WdCallSourceMode mode) {
  return executeSync([&] {
    // No call comes back both when the dial was refused and when the number was handled as a USSD
    // string; the client sees an empty CallInfo in either case.
    std::shared_ptr<Call> call = processDial_sync(number, audioSource, false, -1, mode, false, nullptr);
    if (!call) return CallInfo();
    // Set after the call was listed and dialled, so the checks and events inside processDial_sync
    // work with the type that init gave the number.
    call->setPhoneNumberType(PhoneNumberType::Voicemail);
    return call->getCallInfo();
  });
}

// ---- dialling

CallInfo CallController::dial_sync(const std::string& number, int32_t externalId, const std::string& audioSource,
                                   WdCallSourceMode mode, bool emergency) {
  // A refusal takes two forms. A failed precondition or a refused dial gives an empty CallInfo,
  // while a number that may not be dialled over Wi-Fi gives a filled record in the disconnected
  // state.
  assertSynchronized();
  if (!canAcceptNewCall_sync()) return CallInfo();
  if (fPreferredDriver && fPreferredDriver == fIMSDriver && fPDPActiveOnIWLAN &&
      !PhoneServicesInterface::getInstance()->canDialNumber(number)) {
    HVU_LOG_STREAM(fLogger, 80) << "Cannot dial number: " << number << " over Wi-Fi";
    // The dropped call's record, never in fCurrentCalls; a client treats it as no call.
    auto call = std::make_shared<Call>(static_cast<int32_t>(CallDirection::MobileOriginated), externalId, audioSource,
                                       fCallStatusDelegate);
    call->init(number, emergency, false);
    call->setCallStatus(CallStatus::kDisconnected);
    return call->getCallInfo();
  }
  std::shared_ptr<Call> call = processDial_sync(number, audioSource, emergency, externalId, mode, false, nullptr);
  return call ? call->getCallInfo() : CallInfo();
}

// Tests the radio first, then the number of calls, then TTY. A refusal for the radio or airplane
// mode also sends the power-off error event; the later refusals are only logged.
bool CallController::canAcceptNewCall_sync() {
  assertSynchronized();
  // With IMS voice registration and the data connection on Wi-Fi, a call needs no cellular radio,
  // so both the radio check and the airplane mode check are passed over.
  if (!(fIMSRegisteredForVoice && fPDPActiveOnIWLAN)) {
    if (getProductConfiguration().fDialRequiresRadio && !fRadioOn) {
      fNotifications->sendEvent(kHvEventPowerRadioModuleOffError);
      HVU_LOG(fLogger, 80, "Radio is not on! Cannot dial.");
      return false;
    }
    if (fAirplaneMode.get()) {
      fNotifications->sendEvent(kHvEventPowerRadioModuleOffError);
      HVU_LOG(fLogger, 80, "Call cannot be dialed in Airplane mode. Disconnecting.");
      return false;
    }
  }
  // Without a preferred driver the maximum is 0, and the test below then refuses even the first
  // call, since 0 >= 0.
  int32_t max = fPreferredDriver ? fPreferredDriver->getMaxSupportedCallCount() : 0;
  size_t count = fCurrentCalls.size();
  // Disconnected calls still in the list count too. With a maximum of 2, one listed call lets the
  // new one through and two refuse it. The cast keeps the comparison signed.
  if (static_cast<int64_t>(count) >= max) {
    HVU_LOG_STREAM(fLogger, 80) << "New call cannot be accepted. Already reached max call count. [Max: " << max
                                << ", Current Calls: " << count << "]";
    return false;
  }
  // A first TTY call passes here because the dial can still move to the CS driver or leave Wi-Fi
  // later; with calls already up on IMS that way is closed.
  if (count == 0 || fPreferredDriver != fIMSDriver || !isTTYEnabled()) return true;
  // A further TTY call on IMS needs both the bundle's support and a data connection that is not on
  // Wi-Fi.
  if (imsVoiceFlag("ttyIMSSupported", true) && !fPDPActiveOnIWLAN) return true;
  HVU_LOG_STREAM(fLogger, 80) << "We are not able to make this TTY call over Agent during existing " << count
                              << " calls";
  return false;
}

// Takes a number to a listed, dialled call, or returns null when it was refused or consumed as
// USSD. The checks may replace the preferred driver, so the call gets its driver type only after
// them. With skipChecks set, the call goes straight to the current preferred driver; a call passed
// in is used as it is, without a new init.
std::shared_ptr<Call> CallController::processDial_sync(const std::string& number, const std::string& audioSource,
                                                       bool emergency, int32_t externalId, WdCallSourceMode mode,
                                                       bool skipChecks, std::shared_ptr<Call> call) {
  assertSynchronized();
  if (!call) {
    call = std::make_shared<Call>(static_cast<int32_t>(CallDirection::MobileOriginated), externalId, audioSource,
                                  fCallStatusDelegate);
    call->init(number, emergency, false);
  }
  if (!call) {
    HVU_LOG(fLogger, 80, "New call object created is invalid while dialing");
    return nullptr;
  }
  if (!fPreferredDriver) {
    HVU_LOG(fLogger, 80, "no fPreferredDriver to dial");
    return nullptr;
  }
  bool announceEmergency = false;
  if (!skipChecks) {
    switchCallSource_sync(call, mode);
    if (!canDialCall_sync(call)) return nullptr;

    PhoneNumberType type = call->getPhoneNumberType();
    // Other types, such as an emergency number, bypass the USSD check and so can never be
    // swallowed by it.
    if (type == PhoneNumberType::Normal || type == PhoneNumberType::MMI || type == PhoneNumberType::USSD) {
      if (type == PhoneNumberType::MMI) {
        HVU_LOG(fLogger, 40, "Trying to process an MMI command");
        // The no-baseband radio module has no settings model, so nothing takes the string here.
      }
      // A driver that supports USSD has numbers of all three types checked; one that merely has it
      // enabled has only MMI strings checked. A Normal number on the second kind of driver is
      // dialled without the check.
      bool ussdCheck = false;
      if (fPreferredDriver->isUSSDSupported()) {
        HVU_LOG(fLogger, 40, "MMI-USSD is supported, putting number through USSD check");
        ussdCheck = true;
      } else if (type == PhoneNumberType::MMI && fPreferredDriver->isUSSDEnabled()) {
        HVU_LOG(fLogger, 40, "Number has been marked as MMI, putting number through USSD check");
        ussdCheck = true;
      } else if (type == PhoneNumberType::MMI) {
        HVU_LOG(fLogger, 40, "Call type MMI but USSD is not supported on this command driver, processing as a normal call");
      } else {
        HVU_LOG(fLogger, 40, "Not putting the number through USSD check");
      }
      if (ussdCheck) {
        HVU_LOG(fLogger, 40, "The number was not processed as an MMI string. Need to check if it is an USSD string");
        // The service is kept in a member, so it outlives this dial; a new checked number replaces
        // the previous service. The second argument is 1 when calls are listed and 0 otherwise.
        fUSSDService = USSDService::create(call->getCallInfo(), static_cast<uint8_t>(!fCurrentCalls.empty()),
                                           fUSSDDelegate);
        // A handled string ends the dial with null although nothing failed: no call is listed and
        // no call event is sent.
        if (fUSSDService->processMmiString()) {
          HVU_LOG(fLogger, 50, "The string handled as a USSD procedure");
          return nullptr;
        }
      }
      if (type == PhoneNumberType::MMI) {
        HVU_LOG(fLogger, 40, "Process MMI as a normal voice call");
        // From here on the string is an ordinary number, so the later steps and the start event
        // see the type Normal.
        call->setPhoneNumberType(PhoneNumberType::Normal);
      }
    }

    // Runs before the driver type is stamped on the call, since a priority call may switch the
    // preferred driver to CS here.
    if (!allowCallAfterWPSCheck(call, number)) {
      HVU_LOG(fLogger, 80, "Can't dial out WPS call since user doesn't want to end current calls");
      return nullptr;
    }

    // TTY and Wi-Fi calling exclude each other. With calls up the dial is refused; otherwise Wi-Fi
    // calling is marked as forced off and a context switch is requested, and the dial goes on
    // below without returning.
    if (fPDPActiveOnIWLAN && isTTYEnabled()) {
      if (!fCurrentCalls.empty()) {
        HVU_LOG(fLogger, 80, "Cannot dial out a TTY call during active Special tech calls. Returning.");
        return nullptr;
      }
      HVU_LOG(fLogger, 40,
              "TTY calls are not allowed in W mode. Forcing a context swtich and holding these calls till that finishes.");
      fWifiCallingForcedOff = true;
      switchImsContextType(false, true);
    }

    if (call->isEmergency()) {
      // Besides choosing the driver, this may mark the call as SOSAPNCall, a mark that
      // setCallSubTypeForNewCall later respects.
      CallCommandDriverType method = determineEmergencyDialMethod(false, call);
      switchCommandDriver(method == CallCommandDriverType::IMS ? std::shared_ptr<CallCommandDriver>(fIMSDriver)
                                                               : fZalmerDriver,
                          true);
      RegistrationStatus registration = static_cast<RegistrationStatus>(fRegistrationStatus.get());
      // The assertion is taken at most once, and only when the phone is unregistered or limited to
      // emergency calls and the logical mode is not already 1. It stays in the member after the
      // dial, and addNewCall looks at it before marking the call state active.
      if (getProductConfiguration().fRadioSimModeSwitching && !fRadioModeAssertion &&
          (registration == kRegistrationStatusNotRegistered || registration == kRegistrationStatusEmergencyOnly) &&
          static_cast<uint32_t>(fRadioSimModeLogical.get()) != 1) {
        fRadioModeAssertion = RestAssertionManager<rest::radio_mode_toggle>::instance()->createAssertion(
            static_cast<RadioSimMode>(1), "CallController");
      }
      // Only noted here: setEmergencyCallStatus reads the call's command driver type, which is not
      // set until the driver is final.
      announceEmergency = true;
    }
  }

  if (!fPreferredDriver) {
    // An emergency switch to the empty CS slot leaves the driver as it was; nothing else empties it.
    HVU_LOG(fLogger, 80, "no fPreferredDriver to dial");
    return nullptr;
  }
  // The order matters: the sub-type is derived from the driver type, and the emergency
  // announcement needs the driver type as well.
  call->setCommandDriverType(fPreferredDriver->getCommandDriverType());
  setCallSubTypeForNewCall(call);
  if (announceEmergency) setEmergencyCallStatus(true, call);

  HVU_LOG(fLogger, 50, "Processing as a non-MMI/USSD voice call");
  // The call must be in the list before userDialed, because the call-status machine refers to
  // calls by UUID and findCallByUUID searches only fCurrentCalls.
  addNewCall(call, CallInfo());
  call->userDialed();
  return call;
}

// More than a question: it may switch to the CS driver for TTY and may end alternate calls. The
// switch comes before canDial so that the driver asked is the one that will dial.
bool CallController::canDialCall_sync(const std::shared_ptr<Call>& call) {
  assertSynchronized();
  if (fPreferredDriver == fIMSDriver && !imsVoiceFlag("ttyIMSSupported", true) && isTTYEnabled()) {
    if (!fCurrentCalls.empty()) {
      HVU_LOG(fLogger, 80, "Can't dial out a TTY call during active Agent calls since TTY over Agent is disabled");
      return false;
    }
    // Possible only with an empty call list, as the test above refuses a TTY dial while calls are
    // listed.
    switchCommandDriver(fZalmerDriver, false);
  }
  // Starts as true, so an empty list counts as all disconnected. A list of one disconnected and
  // one held call gives false.
  bool allDisconnected = true;
  for (const auto& c : fCurrentCalls) allDisconnected = allDisconnected && c->getCallStatus() == CallStatus::kDisconnected;
  if (!fPreferredDriver->canDial(allDisconnected)) {
    HVU_LOG_STREAM(fLogger, 80) << fPreferredDriver->getName() << " is unable to make calls. Cannot dial.";
    return false;
  }
  HVU_LOG_STREAM(fLogger, 20) << "About to be dialed call's type: " << asString(call->getPhoneNumberType());
  if (call->getPhoneNumberType() == PhoneNumberType::Error) {
    HVU_LOG(fLogger, 80, "Call type Error, cannot dial call. Returning.");
    // The call is not listed yet, so the error goes out without it: call id -1 and an empty
    // CallInfo.
    sendCallControlError(nullptr, ZIVError::kInvalidNumberFormat);
    return false;
  }
  // Alternate calls yield to an emergency call, which then returns at once. For other numbers a
  // video call blocks the dial, while an alternate call without video lets it go on to the rule
  // below.
  if (AlternateCallList::callCount() > 0) {
    if (call->isEmergency()) {
      HVU_LOG(fLogger, 40,
              "Alternate call in progress but user wants to dial emergency number. End all Alternate calls.");
      AlternateCallList::endAllCalls();
      return true;
    }
    if (AlternateCallList::hasVideoCall()) {
      HVU_LOG(fLogger, 80, "Vistacall Video call is in progress. Cannot make phone call!");
      return false;
    }
  }
  // Has to come before the SOS PDN rule, which would otherwise refuse a second emergency call as
  // well.
  if (call->isEmergency()) return true;
  if (emCallActiveOnSoSWhenCarrierSupportsWifiCalling()) {
    HVU_LOG(fLogger, 100,
            "Normal MO calls not allowed when there is an emergency call going on SOS PDN if carrier supports Wifi Calling");
    return false;
  }
  return true;
}

// Brings the call, the data service and the preferred driver to the same source mode. An unchanged
// mode returns early, so neither the data service nor the driver is told again.
void CallController::switchCallSource_sync(const std::shared_ptr<Call>& call, WdCallSourceMode mode) {
  assertSynchronized();
  if (!call) {
    HVU_LOG(fLogger, 80, "CallController::switchCallSource_sync with NULL call, ignoring");
    return;
  }
  if (call->getCallSourceMode() == static_cast<int32_t>(mode)) {
    HVU_LOG_STREAM(fLogger, 20) << "Not switching call source mode for " << call->getUUIDString()
                                << " because call source is already " << asString(mode);
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Switching call source mode for " << call->getUUIDString() << " to "
                              << static_cast<uint32_t>(mode);
  call->setCallSourceMode(static_cast<int32_t>(mode));
  if (DataServiceInterface* data = getRadioModule() ? getRadioModule()->getDataServiceInterface() : nullptr) {
    // Set on each change of mode: Relay blocks the handover during a call, and a change to another
    // mode lifts the block.
    data->setBlockInCallHandover(mode == kWdCallSourceModeRelay);
  }
  if (fPreferredDriver) fPreferredDriver->applyCallSource(call->getCallInfo());
}

// True means the dial may go on, either unchanged or turned into a CS priority call with the
// driver already switched; false means the user declined or there is no call.
bool CallController::allowCallAfterWPSCheck(const std::shared_ptr<Call>& call, const std::string& number) {
  assertSynchronized();
  if (!call) {
    HVU_LOG(fLogger, 80, "CallController::allowCallAfterWPSCheck got a NULL call");
    return false;
  }
  // rfind with position 0 matches at the very start only, so it works as a prefix test:
  // "*2725550100" is a priority call, "5*272" is not. With the CS driver already preferred there
  // is nothing to move.
  if ((fPreferredDriver && fPreferredDriver == fZalmerDriver) || call->getDialString().rfind("*272", 0) != 0) {
    return true;
  }
  // Only an explicit false lets the call stay on the current driver; an absent key or a value of
  // another type still forces CS.
  if (carrierFlag("ForceWPSCallsOverCS") == CarrierFlag::kFalse) return true;
  HVU_LOG(fLogger, 40, "This is a WPS call");
  if (!fCurrentCalls.empty()) {
    auto message = hvu::ts::TsStringSharedRef::adopt(
        TsStringCreateWithStdString("Calling \u201c" + number + "\u201d will end all active calls."));
    // The default button is "Cancel", so the starting value means refusal, and the dial continues
    // only on the alternate button, "Continue".
    TsOptionFlags response = kTsUserNotificationDefaultResponse;
    // The platform answers an alert without time-out at once with its default button, so the
    // controller's queue is never held by a user here.
    TsUserNotificationDisplayAlert(0, kTsUserNotificationCautionAlertLevel, nullptr, nullptr, nullptr,
                                   TSSTR("Priority Call"), message.get(), TSSTR("Cancel"), TSSTR("Continue"), nullptr,
                                   &response);
    if (response != kTsUserNotificationAlternateResponse) {
      HVU_LOG(fLogger, 40, "User wants to cancel dialing this WPS call");
      return false;
    }
    HVU_LOG(fLogger, 40, "User wants to continue dialing this WPS call and end all existing calls %llu",
            static_cast<unsigned long long>(response));
    // Only calls on the IMS driver are ended; calls already on CS are left as they are.
    for (const auto& c : fCurrentCalls) {
      if (isIMSCall(c)) c->callEnded();
    }
  }
  call->setCommandDriverType(CallCommandDriverType::Zalmer);
  // Replaces the dialled type only now, after the USSD check has run, so the string was checked
  // under its original type.
  call->setPhoneNumberType(PhoneNumberType::WPS);
  switchCommandDriver(fZalmerDriver, false);
  return true;
}

// ---- emergency calls

CallCommandDriverType CallController::determineEmergencyDialMethod(bool redial, const std::shared_ptr<Call>& call) {
  // Tries Wi-Fi on the IMS PDN first, then the SOS PDN, and otherwise falls to CS. The choice has
  // side effects: the Wi-Fi branch sets the IMS driver's emergency-over-IWLAN flag, and the SOS
  // branch changes the call's sub-type.
  assertSynchronized();
  bool a = carrierSupportsAndE911OverWifiAvailable();
  bool b = imsVoiceFlag("E911OverIMSSupported", false);
  bool c = imsVoiceFlag("E911OverCSIfNoIMSReg", false);
  HVU_LOG_STREAM(fLogger, 40) << "Determining how this emergency call should be dialed. State:"
                              << "\n\t Redial: " << boolText(redial)
                              << "\n\t Carrier Supports E911 Over Wifi on IMS APN AND it's Available: " << boolText(a)
                              << "\n\t IMS Enabled: " << boolText(fIMSEnabled)
                              << "\n\t IMS Registered for Voice: " << boolText(fIMSRegisteredForVoice)
                              << "\n\t Carrier Supports E911 Over SoS Apn: " << boolText(b)
                              << "\n\t Carrier Supports E911 Over CS If No IMS Registration: " << boolText(c);
  CallCommandDriverType type = CallCommandDriverType::Zalmer;
  const char* pdn = "";
  // A redial passes Wi-Fi over even when it is available and goes on to the SOS PDN or CS.
  if (!redial && a) {
    if (fIMSDriver) fIMSDriver->setEmergencyOverIWLan(true);
    type = CallCommandDriverType::IMS;
    pdn = " on IMS PDN";
  } else if (fIMSEnabled && b) {
    // The bundle may prefer CS while IMS is unregistered, but only for a first dial. Unregistered
    // with both keys true, a first dial stays on Zalmer, whereas a redial goes to the SOS PDN.
    if (!(!redial && !fIMSRegisteredForVoice && c)) {
      updateCallSubType(call, PhoneCallSubType::SOSAPNCall);
      type = CallCommandDriverType::IMS;
      pdn = " on SOS PDN";
    }
  }
  HVU_LOG_STREAM(fLogger, 40) << "Determined: emergency call will be dialed over " << asString(type) << pdn;
  return type;
}

// True only when the bundle allows it, the data connection is on Wi-Fi, and there is no cellular
// registration to use instead.
bool CallController::carrierSupportsAndE911OverWifiAvailable() {
  assertSynchronized();
  bool key = imsVoiceFlag("E911OverITechSupported", false);
  RegistrationStatus registration = static_cast<RegistrationStatus>(fRegistrationStatus.get());
  // Relies on the order of the registration values: those below RegisteredHome count as not
  // camped. A product without voice support counts as not camped whatever its registration.
  bool notCamped = !getProductConfiguration().fSupportsVoice || registration < kRegistrationStatusRegisteredHome;
  bool answer = key && fPDPActiveOnIWLAN && notCamped;
  HVU_LOG_STREAM(fLogger, 40) << "Can 911 calls be made over Wifi? " << boolText(answer)
                              << " (CB Key - Carrier Supports Wifi on IMS APN: " << boolText(key)
                              << ", PDP Active over Wifi: " << boolText(fPDPActiveOnIWLAN)
                              << ", Phone Not Camped On Cellular Network: " << boolText(notCamped) << " (Reg Status: "
                              << asString(registration) << "))";
  return answer;
}

// Derives the sub-type from the driver and the data connection: Zalmer gives Telephony, IMS off
// Wi-Fi gives VoLTE, IMS on Wi-Fi gives Wifi. An emergency call on IMS that cannot use Wi-Fi
// becomes SOSAPNCall instead.
void CallController::setCallSubTypeForNewCall(const std::shared_ptr<Call>& call) {
  assertSynchronized();
  // determineEmergencyDialMethod has already chosen the SOS PDN for such a call, and recomputing
  // could turn it into VoLTE.
  if (call->getCallSubType() == PhoneCallSubType::SOSAPNCall) {
    HVU_LOG(fLogger, 40, "Call %s subtype is SOSAPNCall, not updating subtype. Leaving it as is!",
            call->getUUIDString().c_str());
    return;
  }
  PhoneCallSubType subType = PhoneCallSubType::Wifi;
  if (call->getCommandDriverType() == CallCommandDriverType::Zalmer) {
    subType = PhoneCallSubType::Telephony;
  } else if (!fPDPActiveOnIWLAN) {
    subType = PhoneCallSubType::VoLTE;
  } else if (call->isEmergency() && !carrierSupportsAndE911OverWifiAvailable()) {
    HVU_LOG(fLogger, 20,
            "Wifi calling is available but this is an emergency call and carrierSupportsAndE911OverWifiAvailable is false, setting to SOSAPNCall");
    subType = PhoneCallSubType::SOSAPNCall;
  }
  updateCallSubType(call, subType);
}

// The flag and the client notification do not depend on the call, so a null call still changes the
// status; only the emergency context below needs one.
void CallController::setEmergencyCallStatus(bool active, const std::shared_ptr<Call>& call) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "EmergencyCallStatus set to: " << boolText(active);
  fEmergencyCallActive = active;
  fNotifications->sendEmergencyCallStatusChanged(active);
  if (!call) return;
  // 1 stands for a call on CS, 2 for IMS with emergency calls available over Wi-Fi, 3 for IMS
  // otherwise. A call without a valid driver type leaves before the context is made.
  int32_t type = 0;
  switch (call->getCommandDriverType()) {
    case CallCommandDriverType::Zalmer:
      type = 1;
      break;
    case CallCommandDriverType::IMS:
      type = carrierSupportsAndE911OverWifiAvailable() ? 2 : 3;
      break;
    default:
      HVU_LOG_STREAM(fLogger, 80) << "Not sending emergency context notification because call has invalid type: "
                                  << call->dump();
      return;
  }
  e911::makeEmergencyCallbackModeDictionary(static_cast<uint32_t>(type), active, std::nullopt);
}

// ---- adding a call

void CallController::addNewCall(const std::shared_ptr<Call>& call, CallInfo info) {
  // Lists the call and tells clients and the call state model about it, for dialled and incoming
  // calls alike. The info is a private copy, so filling in its UUID below does not touch the
  // caller's.
  assertSynchronized();
  if (!call) {
    HVU_LOG(fLogger, 80, "No new call to add");
    return;
  }
  call->gotCallId(info.fCallId);
  // Must be worked out before push_back: the new call is not disconnected yet and would itself
  // turn the answer to false.
  bool allDisconnected = true;
  for (const auto& c : fCurrentCalls) allDisconnected = allDisconnected && c->getCallStatus() == CallStatus::kDisconnected;
  if (allDisconnected) call->setFirstCall(true);
  fCurrentCalls.push_back(call);
  setKeswoldCallHandoffPossible();

  if (call->getDirection() == CallDirection::MobileTerminated) {
    info.fUuid = call->getCallInfo().fUuid;
    // "NotSet" marks a number that never arrived, so no caller id is set from it.
    if (info.fPhoneNumber != "NotSet") setCallerId_sync(info);
  } else {
    if (call->getPhoneNumberType() == PhoneNumberType::STK_QXDM) {
      HVU_LOG_STREAM(fLogger, 40) << "Got STK/QXDM call. Setting caller id for STK/QXDM call " << call->getUUIDString()
                                  << " to \"" << info.fPhoneNumber << "\" with PI of "
                                  << asString(info.fPresentationIndicator);
      call->setPhoneNumber(info.fPhoneNumber);
      call->setPresentationIndicator(info.fPresentationIndicator);
      // A number equal to the one remembered from STK takes the name remembered with it; another
      // number takes the name carried in the info.
      if (info.fPhoneNumber == fSTKCallNumber) {
        HVU_LOG(fLogger, 40, "Got STK call. Updating the caller name to be the one that STK sent earlier.");
        call->setCallerName(fSTKCallName);
      } else {
        call->setCallerName(info.fCallerName);
      }
      sendCallerIdNotification(call);
    }
    sendCallEvent(kHvEventCallIdentification, call);
  }

  // Only the sole entry in the list starts the call state. While an earlier call is still listed,
  // even a disconnected one, the size is 2 and nothing is published again.
  if (fCurrentCalls.size() == 1) {
    auto model = hvu::concurrency::Singleton<callList::model::CallState>::instance();
    if (fPreferredDriver && fPreferredDriver == fIMSDriver) {
      model->setVoIP(true);
      fCallState.fValue.voip = true;
      fIMSDriver->sendImsCallStatus(nas::ImsCallStatus::Start, static_cast<ZIVError>(0));
    }
    model->setState(callList::model::CallState::kStateActive);
    // While the radio mode assertion is held, the published state is not marked active here,
    // although the model's state is.
    if (!fRadioModeAssertion) fCallState.fValue.active = true;
    publishCallState_sync();
  }

  // An emergency number sends no start event when the bundle supports emergency calls over IMS.
  // Otherwise the technology reported is that of the preferred driver.
  if (!(call->getPhoneNumberType() == PhoneNumberType::Emergency && imsVoiceFlag("E911OverIMSSupported", false))) {
    event::call::start(fPreferredDriver && fPreferredDriver == fIMSDriver ? callList::IMS : callList::CS,
                       call->getPhoneNumberType());
  }
  HVU_LOG_STREAM(fLogger, 40) << "Adding a new call: " << call->dump();
  HVU_LOG_STREAM(fLogger, 40) << "Added to curr calls list. New size: " << fCurrentCalls.size();
}

// ---- redial over CS

bool CallController::redialCallOverCS(const std::shared_ptr<Call>& call, SilentRedialOverCSReason reason) {
  // True means the call is on the CS driver and has been told to dial. False leaves a null call, a
  // call already on CS, and an active or held call alone; in the other cases the call has been
  // ended, so the caller must not dial it.
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Redial call over CS requested for call " << (call ? call->getUUIDString() : "")
                              << " with reason " << asString(reason);
  if (!call) {
    HVU_LOG(fLogger, 80, "redialCallOverCS called for NULL call");
    return false;
  }
  if (!isIMSCall(call)) {
    HVU_LOG_STREAM(fLogger, 80) << "Ignoring redialCallOverCS for a call thats already on Zalmer: "
                                << call->getUUIDString();
    return false;
  }
  CallStatus status = call->getCallStatus();
  // The redial moves the whole controller to the CS driver, so it is done only when this call is
  // the only one listed. Alerting still counts as dialling, since nobody has answered.
  bool oneCall = fCurrentCalls.size() == 1;
  bool dialling = status == CallStatus::kWaitingToDial || status == CallStatus::kDialing ||
                  status == CallStatus::kAlerting || status == CallStatus::kIdle;
  if (oneCall && dialling) {
    if (isBlockSilentRedialOverCS()) {
      HVU_LOG_STREAM(fLogger, 80)
          << "redialCallOverCS is not allowed (as per Carrier Bundle or device limitation) for call: " << call->dump();
      call->callEnded(ZIVError::kUnknownError);
      return false;
    }
    HVU_LOG_STREAM(fLogger, 50) << "Redialing the call, " << call->getUUIDString() << ", over CS";
    // Read before the switch makes the call Telephony.
    bool overWifi = call->getCallSubType() == PhoneCallSubType::Wifi;
    if (!switchCallToCS_sync(call, true)) return false;  // the rules ended the call
    // Sent after the switch, so a redial refused by the rules is not counted.
    submitRedialMetric_sync(call, overWifi, reason);
    // Uses the status read before the switch. A call that was still waiting or idle has not been
    // dialled and gets its first go-ahead; one that was dialling or alerting has to be dialled
    // anew.
    if (status == CallStatus::kWaitingToDial || status == CallStatus::kIdle || call->isRedialOverCSPending()) {
      call->okToDial();
    } else {
      call->redial();
    }
    return true;
  }
  HVU_LOG_STREAM(fLogger, 80) << "Cannot redial call over CS. Are CS calls allowed right now: " << boolText(oneCall)
                              << ". Call has status of " << asString(status) << ". Call: " << call->dump();
  // A connected call survives a redial request that cannot be met; a call that is not connected
  // has no way on and is ended.
  if (call->isActiveOrHeld()) {
    HVU_LOG(fLogger, 40, "redialCallOverCS got a call that is active/held, not ending the call");
  } else {
    HVU_LOG_STREAM(fLogger, 80) << "Cannot redial call over CS with " << asString(status)
                                << " status. Ending the call.";
    call->callEnded(ZIVError::kUnknownError);
  }
  return false;
}

void CallController::submitRedialMetric_sync(const std::shared_ptr<Call>& call, bool overWifi,
                                             SilentRedialOverCSReason reason) {
  assertSynchronized();
  // A Wi-Fi call reports the fixed value 1000. Other calls report what the registration model
  // says, or 0 when there is no radio module or no model.
  int32_t rat = kWifiRadioAccessTechnology;
  if (!overWifi) {
    ZIVRadioModule* radio = getRadioModule();
    std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
    rat = registration ? registration->getRadioAccessTechnology() : 0;
  }
  HVU_LOG(fLogger, 40, "Submit Kmd Metric redialCallOverCS");
  kmd::metrics::submitWith<kmd::metrics::WendmireCallRedialOverCS>(kRedialOverCSMetric, [&](auto& message) {
    message.set_radio_access_technology(rat);
    message.set_number_type(static_cast<int32_t>(call->getPhoneNumberType()));
    message.set_mcc(call->getCallInfo().fMobileCountryCode);
    message.set_mnc(call->getMobileNetworkCode());
    message.set_reason(static_cast<int32_t>(reason));
  });
}

// The model decides first: without the mask bit the answer is true whatever the bundle says. With
// the bit, the redial is blocked only when the bundle says so, as the default is false.
bool CallController::isBlockSilentRedialOverCS() {
  if (!modelMaskContains(kModelMaskRedialOverCS)) return true;
  return imsVoiceFlag("BlockSilentRedialOverCS", false);
}

// Moves the controller and the call from IMS to CS. With checkRules set, each refusal ends the
// call before returning false, so the caller has nothing left to clean up.
bool CallController::switchCallToCS_sync(const std::shared_ptr<Call>& call, bool checkRules) {
  assertSynchronized();
  if (checkRules) {
    // A call with no first driver recorded has not been dialled and passes; one first dialled on
    // CS would only repeat the same attempt.
    auto first = call->getFirstDialCommandDriverType();
    if (first && *first == CallCommandDriverType::Zalmer) {
      HVU_LOG(fLogger, 80, "Redial over CS not allowed when the call was already dialed over CS before. Cleaning up the call.");
      call->callEnded(ZIVError::kUnknownError);
      return false;
    }
    // Depends on the sub-type the call had on IMS, so it must be read before
    // setCallSubTypeForNewCall below recomputes it.
    if (call->getCallSubType() == PhoneCallSubType::Wifi && RoamingHandler::getInstance()->getRoamingStatus(0) == 1) {
      HVU_LOG(fLogger, 80, "Wifi call (re)dialing over CS is not allowed because device is roaming. Cleaning up the call.");
      call->callEnded(ZIVError::kUnknownError);
      return false;
    }
    if (fAirplaneMode.get()) {
      HVU_LOG(fLogger, 80, "Cannot dial a call over CS if we are in Airplane mode. Ending the call.");
      call->callEnded(ZIVError::kUnknownError);
      return false;
    }
  }
  switchCommandDriver(fZalmerDriver, false);
  // Set before the sub-type, which becomes Telephony only when the call already carries the Zalmer
  // type.
  call->setCommandDriverType(CallCommandDriverType::Zalmer);
  setCallSubTypeForNewCall(call);

  // Undoes what addNewCall set up for an IMS call: the VoIP marks in the model and in fCallState,
  // the IMS start event and the Start status. The end over IMS goes out before the start over CS,
  // and the state is published once both marks agree.
  hvu::concurrency::Singleton<callList::model::CallState>::instance()->setVoIP(false);
  fCallState.fValue.voip = false;
  event::dropIMSPackets();
  event::call::end(callList::IMS, call->getPhoneNumberType());
  if (fIMSDriver) fIMSDriver->sendImsCallStatus(nas::ImsCallStatus::Stop, static_cast<ZIVError>(0));
  event::call::start(callList::CS, call->getPhoneNumberType());
  publishCallState_sync();
  return true;
}

// ---- pending calls

void CallController::handleE911ReadyToDial_sync(bool overIMS, bool onWifi) {
  // Carries out the path named by the ready event. Over IMS the call is prepared and dialled at
  // once; over CS the other calls have to be gone first, which may leave the dial to
  // dialWaitingCalls.
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "E911ReadyToDial Event! Dial over " << (overIMS ? "SIP" : "CS")
                              << (overIMS ? (onWifi ? " on Wifi" : " on VoLTE") : "");
  std::shared_ptr<Call> call = findEmergencyCall();
  if (!call) {
    HVU_LOG(fLogger, 40, "No emergency call to dial");
    return;
  }
  // Replaces a SOSAPNCall mark with the path now known. This is needed before the CS road below,
  // because dialWaitingCalls passes over calls that still carry that mark.
  updateCallSubType(call, overIMS ? (onWifi ? PhoneCallSubType::Wifi : PhoneCallSubType::VoLTE)
                                  : PhoneCallSubType::Telephony);
  if (call->isActiveOrHeld()) {
    HVU_LOG(fLogger, 40, "No emergency call in the correct state to dial");
    return;
  }
  if (overIMS) {
    // The preparation comes before okToDial, which lets the call go out.
    prepareEmergencyDialOverIMS(call, onWifi);
    call->okToDial();
    return;
  }
  if (isBlockSilentRedialOverCS()) {
    HVU_LOG_STREAM(fLogger, 80)
        << "Redial emergency call over CS is not allowed (as per Carrier Bundle or device limitation) for call: "
        << call->dump();
    call->callEnded(ZIVError::kUnknownError);
    return;
  }
  bool endedOthers = false;
  // Walks a copy, because ending a call can change fCurrentCalls during the loop.
  for (const auto& other : std::vector<std::shared_ptr<Call>>(fCurrentCalls)) {
    if (other == call) continue;
    HVU_LOG_STREAM(fLogger, 40) << "Ending non-emergency call: " << other->getUUIDString()
                                << ". Pending the emergency dial till other calls are ended.";
    other->endPressed();
    endedOthers = true;
  }
  // Only the call's own driver type changes now; the preferred driver stays as it is while the
  // other calls end. dialWaitingCalls recognises the pair of preferred IMS and a Zalmer call, and
  // makes the full switch then.
  if (endedOthers) {
    call->setCommandDriverType(CallCommandDriverType::Zalmer);  // dialled by dialWaitingCalls
    return;
  }
  if (switchCallToCS_sync(call, true)) call->okToDial();
}

// Gives the calls left in the list their chance to dial once others have ended. The front call
// becomes the first call, as the one that held that place may be gone.
void CallController::dialWaitingCalls() {
  assertSynchronized();
  if (fCurrentCalls.empty()) return;
  // Read once before the loop, so a switch to CS made for one call does not change the test for
  // the next.
  bool preferredIsIMS = fPreferredDriver && fPreferredDriver->getCommandDriverType() == CallCommandDriverType::IMS;
  fCurrentCalls.front()->setFirstCall(true);
  // A copy again, since a refused redial or switch ends the call while the loop is running.
  for (const auto& call : std::vector<std::shared_ptr<Call>>(fCurrentCalls)) {
    if (call->isRedialOverCSPending()) {
      HVU_LOG(fLogger, 40, "Calls ended and now we can continue the redial over CS");
      redialCallOverCS(call, SilentRedialOverCSReason::UndetectedEmergency);
      continue;
    }
    HVU_LOG(fLogger, 20, "Other call ended, can possibly dial, %s, emergency call now.", asString(call->getCallSubType()));
    // Its path is not settled yet; handleE911ReadyToDial_sync will replace the sub-type and dial
    // it.
    if (call->getCallSubType() == PhoneCallSubType::SOSAPNCall) {
      HVU_LOG(fLogger, 40, "Call is still waiting for E911Ready event, don't dial till that comes.");
      continue;
    }
    HVU_LOG(fLogger, 40, "If this is an emergency call, it can dial now!");
    if (preferredIsIMS && call->getCommandDriverType() == CallCommandDriverType::Zalmer) {
      // On false the rules have already ended the call, so it must not reach okToDial.
      if (!switchCallToCS_sync(call, true)) continue;
    }
    // Not limited to emergency calls: a normal call that got past the tests above is given the
    // go-ahead as well.
    call->okToDial();
  }
}

// Tells clients only about a change: a flag equal to the one stored in the call is dropped, so
// repeated reports from the driver cause one notification.
void CallController::sendAudioToneRelay(AudioToneRelayFlag flag, const std::shared_ptr<Call>& call) {
  assertSynchronized();
  if (!call) return;
  if (call->getCommandDriverType() == CallCommandDriverType::Zalmer) {
    HVU_LOG_STREAM(fLogger, 40) << "Not sending audio tone relay for CS call: " << call->getUUIDString();
    return;
  }
  if (call->getAudioToneRelayFlag() == flag) return;
  HVU_LOG_STREAM(fLogger, 40) << "Sending audio tone relay for call: " << call->getUUIDString()
                              << ", flag: " << asString(flag);
  // Stored before the notification, so that the CallInfo is taken from the updated call and a
  // repeat is recognised.
  call->setAudioToneRelayFlag(flag);
  fNotifications->sendCallAudioToneRelay(call->getCallInfo(), imsMediaText("RingbackTone", "ANSI"));
}

// Reports the error on two ways, as a ZIV event and as a client notification. Without a call, the
// event carries the id -1 and the notification an empty CallInfo.
void CallController::sendCallControlError(const std::shared_ptr<Call>& call, ZIVError error) {
  int32_t callId = call ? static_cast<int32_t>(call->getCallId()) : -1;
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kCallControlError, callId, static_cast<int32_t>(error)));
  fNotifications->sendCallControlErrorNotification(call ? call->getCallInfo() : CallInfo(), error);
}

// True for an explicit false and for a value that is not a boolean. An absent key gives false, the
// same answer as an explicit true.
bool CallController::shouldOnlyEndActiveCallForEmergency() {
  CarrierFlag flag = carrierFlag("HangUpCallsWhenPlacingEmergencyCall");
  return flag == CarrierFlag::kFalse || flag == CarrierFlag::kNotBoolean;
}

// ---- look-ups

std::shared_ptr<Call> CallController::findCallByUUID(const CallUUIDRef& uuid) {
  // A null UUID gives null without a log line, unlike a UUID that matches nothing. The comparison
  // is made on the string form.
  if (!uuid) return nullptr;
  std::string wanted = uuidToString(uuid);
  std::shared_ptr<Call> found;
  for (const auto& call : fCurrentCalls) {
    if (!call) {
      HVU_LOG(fLogger, 80, "Call is not valid.");
      continue;
    }
    if (call->getUUIDString() == wanted) found = call;  // the last match wins
  }
  if (!found) HVU_LOG_STREAM(fLogger, 80) << "Did not find a matching call for UUID, " << wanted << "!";
  return found;
}

// Returns the first match in list order, and a disconnected call that is still listed can be that
// match.
std::shared_ptr<Call> CallController::findCallByRadioCallId(uint32_t callId) {
  for (const auto& call : fCurrentCalls) {
    if (call && call->getCallId() == callId) return call;
  }
  HVU_LOG_STREAM(fLogger, 80) << "Did not find a matching call for Radio Call Id, " << callId << "!";
  return nullptr;
}

// Skips disconnected calls that share the id. With a disconnected call 1 listed before an active
// call 1, findCallByRadioCallId returns the former and this the latter.
std::shared_ptr<Call> CallController::findConnectedCallByRadioCallId(uint32_t callId) {
  for (const auto& call : fCurrentCalls) {
    if (call && call->getCallId() == callId && call->getCallStatus() != CallStatus::kDisconnected) return call;
  }
  HVU_LOG_STREAM(fLogger, 80) << "Did not find a matching, connected call for Radio Call Id, " << callId << "!";
  return nullptr;
}

// Gathers every call with the id, disconnected ones included, in list order; no match gives an
// empty vector and no log line.
std::vector<std::shared_ptr<Call>> CallController::findCallsByRadioCallId(uint32_t callId) {
  std::vector<std::shared_ptr<Call>> calls;
  for (const auto& call : fCurrentCalls) {
    if (call && call->getCallId() == callId) calls.push_back(call);
  }
  return calls;
}

// The first emergency call in list order, whatever its status, so a caller has to check the state
// itself, as handleE911ReadyToDial_sync does with isActiveOrHeld.
std::shared_ptr<Call> CallController::findEmergencyCall() {
  for (const auto& call : fCurrentCalls) {
    if (call && call->isEmergency()) return call;
  }
  HVU_LOG(fLogger, 80, "Did not find a matching emergency call ");
  return nullptr;
}

// ---- caller id

void CallController::sendCallerIdNotification(const std::shared_ptr<Call>& call) {
  HVU_LOG(fLogger, 20, "Sending kIncomingCallerIdNotification/kHvEventCallIdentification");
  sendCallEvent(kHvEventCallIdentification, call);
}

// Replaces the CS slot on the controller's queue. fPreferredDriver is left alone: if it pointed to
// the old driver, it keeps doing so until the next switch.
void CallController::setZalmerDriverForTesting(std::shared_ptr<CallCommandDriver> driver) {
  executeSync([&] { fZalmerDriver = std::move(driver); });
}
