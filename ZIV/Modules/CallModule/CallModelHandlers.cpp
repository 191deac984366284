/*
 * Answers the call requests that clients send to the daemon. installCallModelHandlers ties each
 * request name to a handler and a permission; the handler reads its arguments from the request
 * dictionary, acts, and writes any result into the reply. Two call models stand behind the
 * handlers: the radio's CallController, reached through controller(), and AlternateCallList, used
 * only while radioLess() holds. Either can be absent, depending on the model mask, so handlers
 * check before each use. Many refusals are silent: the reply just lacks its success key, or keeps
 * a false that was set at the start.
 */
#include "ZIV/Modules/CallModule/CallModelHandlers.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/DaemonUtilities.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/Handlers/SettingsModelHandlers.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"
#include "ZIV/Modules/CallModule/DialStringScreening.h"
#include "ZIV/Modules/CallModule/UssdSessionEvents.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/MessageSenderCapability.h"
#include "ZIV/Source/Common/ProviderConnections.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

namespace {

using namespace handler_values;

constexpr uint32_t kMaskRadioLess = 0x1;
// Two bits that count only together: has() asks for all the bits it is given, so a model mask
// holding just 0x8 fails this test.
constexpr uint32_t kMaskUssdPair = 0x8 | 0x10;
constexpr uint32_t kMaskTelephonyReady = 0x1000;
constexpr uint32_t kMaskVoicemail = 0x2000;
constexpr uint32_t kMaskSimToolkit = 0x10000;
constexpr uint32_t kMaskCallModel = 0x1000000;
constexpr uint32_t kControllerCallTypes = 0x3;
// Covers types 4, 8 and 0x10, the same three that handleAddCall accepts. Keep the two in step, or
// added calls could not be asked for by type.
constexpr uint32_t kAlternateCallTypes = 0x1c;
// 11323 days of 86400 seconds. handleAddCall adds it to turn a start time counted from 2001 into
// one counted from 1970.
constexpr int64_t kSeconds1970To2001 = 978307200;
constexpr int32_t kMaxZIVErrorCause = 255;  // the cause fills one byte of the call flags

constexpr uint32_t kCallModule = 5;  // "clm"
#define CM_LOG(level, ...) HVU_LOG(makeModuleLogger(kCallModule), level, __VA_ARGS__)

// The comparison with bits, and not with zero, is what makes this "all of them" and not "any of
// them".
bool has(uint32_t bits) { return (getModelMask() & bits) == bits; }
bool callModule() { return has(kMaskCallModel); }
bool radioLess() { return has(kMaskRadioLess); }

// Null when the call model is not enabled, when there is no radio module or when the module has no
// call model yet. Handlers fetch it anew for each request and hold the shared pointer while they
// work, so the controller cannot be destroyed under them.
std::shared_ptr<CallController> controller() {
  if (!callModule()) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getCallModel() : nullptr;
}

// A UUID is 16 bytes of data; anything else is none.
std::optional<AlternateCallList::UuidBytes> uuidBytesArg(const vemo::dict& request, const char* key) {
  vemo::object v = request.get_value(key);
  if (!v.isData()) return std::nullopt;
  const std::vector<uint8_t> bytes = v.dataValue();
  if (bytes.size() != 16) return std::nullopt;
  AlternateCallList::UuidBytes out{};
  std::memcpy(out.data(), bytes.data(), 16);
  return out;
}
// A missing or malformed UUID gives an empty reference, which handlers test as a boolean. Handlers
// that serve both models also take the raw bytes, since the controller wants a reference and the
// alternate list wants bytes.
CallUUIDRef uuidArg(const vemo::dict& request, const char* key) {
  auto bytes = uuidBytesArg(request, key);
  if (!bytes) return CallUUIDRef();
  TsUUIDBytes raw{};
  std::memcpy(raw.byte, bytes->data(), 16);
  return uuidFromBytes(raw);
}
// An empty reference yields sixteen zero bytes, so test the reference first wherever "no call" has
// to be told apart.
AlternateCallList::UuidBytes bytesOf(const CallUUIDRef& uuid) {
  AlternateCallList::UuidBytes out{};
  if (uuid) {
    const TsUUIDBytes raw = TsUUIDGetUUIDBytes(uuid.get());
    std::memcpy(out.data(), raw.byte, 16);
  }
  return out;
}
void setUuid(vemo::dict& reply, const char* key, const AlternateCallList::UuidBytes& bytes) {
  reply.set_value(key, vemo::makeData(bytes.data(), bytes.size()));
}
WdCallSourceMode sourceMode(const vemo::dict& request) {
  return static_cast<WdCallSourceMode>(intArg(request, "kCallSourceMode", 0));
}
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// ---- dial

void replyWithCall(vemo::dict& reply, const CallInfo& info, bool withCountry) {
  // The flags are unsigned 32-bit and are widened to 64, so bit 31 (mobile terminated) stays a
  // plain positive bit and does not turn the number negative.
  reply.set_value("kCallFlags", vemo::makeInt64(info.getCallFlags()));
  if (withCountry) setString(reply, "kISOCountryCode", info.fIsoCountryCode);
  setUuid(reply, "kUuid", bytesOf(info.fUuid));
  // The time of the request and not of the connection: a call just dialed has not become active,
  // so its record has no start time to convert.
  setInt(reply, "kCallStartTime", now());
  // Replaces the false that handleDial put in the reply before it began.
  setBool(reply, "kValid", true);
}

// A record the dial road refused (a dropped call's, status disconnected) is no call.
bool isPlacedCall(const CallInfo& info) {
  return info.hasValidUUID() && info.fCallStatus != CallStatus::kDisconnected;
}

// Tries the sources in order of precedence and stops at the first that yields a number: the SIM
// entry, the roaming pilot while roaming, the ordinary pilot with its override, then the settings
// model. An empty result means that none had one.
std::string findVoicemailNumber() {
  if (std::optional<std::string> sim = applyVoicemailOverrideWithSimEntry()) {
    CM_LOG(40, "Voicemail pilot number is %s", sim->c_str());
    return *sim;
  }
  auto settings = CarrierSettingsBase::getShared();
  auto pilotOf = [&](const char* key) -> std::string {
    if (!settings) return {};
    auto value = settings->copyValueFromDomain(kCarrierSettingsCarrierDomain, key, {}, false);
    // A setting of another type counts as absent, because the cast to a string below is valid only
    // for a real string object.
    if (TsGetTypeID(value.get()) != kTsTypeIDString) return {};
    CM_LOG(40, "From %s the pilot number is %p", key, static_cast<const void*>(value.get()));
    return std::string(TsStringGetView(static_cast<TsStringRef>(value.get())));
  };
  std::string pilot;
  // The roaming pilot is optional: if the carrier settings do not give one, pilot stays empty and
  // the ordinary lookup below still runs.
  if (auto roaming = RoamingHandler::getInstance(); roaming && roaming->getRoamingStatus(0) == 1) {
    pilot = pilotOf("RoamingVoicemailPilotNumber");
  }
  if (pilot.empty()) {
    pilot = pilotOf("VoicemailPilotNumber");
    if (!pilot.empty()) {
      // Applied only to the ordinary pilot. A roaming pilot never gets here, and an override is
      // not consulted when there is no pilot to replace.
      if (std::optional<std::string> outside = applyVoicemailPilotOverrideOutsideHome()) pilot = *outside;
    }
  }
  if (!pilot.empty()) {
    CM_LOG(40, "Voicemail pilot number is %s", pilot.c_str());
    return pilot;
  }
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<ZIVSettingsModel> model = radio ? radio->getSettingsModel() : nullptr;
  ZIVPhoneNumber number;
  // The last resort. An empty dial string is treated like no number, so the caller has a single
  // case to check.
  if (model && model->getVoiceMailNumber(&number)) {
    const std::string dialString = number.getDialString();
    if (!dialString.empty()) {
      CM_LOG(40, "Voicemail number found in settings: %s", dialString.c_str());
      return dialString;
    }
  }
  CM_LOG(40, "Voicemail number not found");
  return {};
}

// Reached from handleDial, which has already set kValid to false, so each early return here
// reports a failed dial without writing anything. The number comes from findVoicemailNumber; the
// request's own kPhoneNumber is not used.
void dialVoicemail(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, " ## HvDialVoicemail");
  if (!has(kMaskVoicemail)) {
    CM_LOG(40, "Telephony Not Ready. Cannot dial");
    return;
  }
  const std::string number = findVoicemailNumber();
  if (number.empty()) {
    CM_LOG(40, "Cannot dial voicemail, did not find voicemail number.");
    return;
  }
  const std::string source = stringArg(request, "kSource");
  CM_LOG(40, "Dialing Voicemail: dial(%s, %s)", number.c_str(), source.c_str());
  std::shared_ptr<CallController> calls = controller();
  if (!calls) return;
  const CallInfo info = calls->dialVoicemail(number, source, sourceMode(request));
  // Unlike an ordinary dial, the reply carries no kISOCountryCode.
  if (isPlacedCall(info)) replyWithCall(reply, info, false);
}

// Runs the request through its checks in a fixed order: length, voicemail, call type, regulatory
// page, special strings, disallowed strings, and only then the controller. Leaving at any of them
// keeps kValid false, so the client learns that no call was placed but not why.
void handleDial(const vemo::dict& request, vemo::dict& reply) {
  const std::string number = stringArg(request, "kPhoneNumber");
  const std::string source = stringArg(request, "kSource");
  const int32_t externalId = int32Arg(request, "kExternalId", 0);
  // The fallback 7 equals none of the types handled below (0, 1 and 2), so a request that names no
  // type is refused and not dialed as a normal call.
  const int64_t type = intArg(request, "kCallTypes", 7);
  const std::string originalNumber;
  setBool(reply, "kValid", false);
  // The longest number accepted has 254 characters. That leaves the 256-byte buffer with zero
  // bytes after the copy, which the C-string functions below depend on.
  if (number.size() >= 255) {
    CM_LOG(40, "ERROR: phone number is too long and is not supported; aborting dial request");
    return;
  }
  char buffer[256] = {};
  std::memcpy(buffer, number.data(), number.size());
  // Voicemail leaves before the dial-string checks, as its number comes from the SIM or settings
  // and not from the user.
  if (type == 1) {
    dialVoicemail(request, reply);
    return;
  }
  if (type != 0 && type != 2) return;
  const bool emergency = type == 2;
  if (emergency) {
    CM_LOG(40, " ## HvDialEmergency");
  } else {
    CM_LOG(40, "## HvDial %s, %s", buffer, originalNumber.c_str());
    auto observer = SystemObserver::instance();
    // With no observer the display counts as unlocked, so the regulatory page stays reachable.
    const bool locked = observer && observer->isDisplayLocked();
    // Tried for plain dials only; an emergency dial skips it. A true result means the code was
    // consumed and there is nothing left to dial.
    if (!locked && handleRegulatoryPageCode(buffer)) return;
  }
  // Checked for emergency dials too, and before the controller is fetched, so these strings work
  // even when no call model is running. kValid stays false because no call results.
  if (handleSpecialDialString(buffer)) return;
  if (isDialStringDisallowed(buffer)) {
    showCallDisallowedAlert();  // a plain alert: it does not wait for the user
    return;
  }
  std::shared_ptr<CallController> calls = controller();
  if (!calls) {
    CM_LOG(40, "Telephony Not Ready. Cannot dial");
    return;
  }
  const WdCallSourceMode mode = sourceMode(request);
  CM_LOG(40, "dial(num: %s, audioSource: %s, isEmergency: %d, phoneBookId: %d, originalNumber: %s, %s)", buffer,
         source.c_str(), emergency ? 1 : 0, externalId, originalNumber.c_str(), asString(mode));
  // The returned record decides the reply: a refused dial comes back without a UUID or already
  // disconnected, and isPlacedCall filters out both.
  const CallInfo info = calls->dial(buffer, externalId, source, mode, emergency);
  if (isPlacedCall(info)) replyWithCall(reply, info, true);
}

// ---- properties

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  // One request may ask for several properties: each key present is answered on its own, and keys
  // not asked for are left out. The controller may be null, so each answer has a fallback, mostly
  // false.
  std::shared_ptr<CallController> calls = controller();
  if (request.contains("kIsAnyCallActiveOrHeld")) {
    setBool(reply, "kIsAnyCallActiveOrHeld", calls && calls->isAnyCallActiveOrHeld());
  }
  if (request.contains("kUssdString")) {
    // Reached when neither the USSD pair nor the call model is on: the client gets an empty string
    // and false, so both keys are still present.
    if (!has(kMaskUssdPair) && !callModule()) {
      setString(reply, "kUssdString", "");
      setBool(reply, "kUssdResponseRequested", false);
    } else if (getDialStringPendingFlags() & kDialStringCaptureDescriptionPending) {
      // The prompt belongs to the daemon and not to a network session. It goes ahead of the
      // controller's string while the flag is pending, and handleSendUssdResponse takes the user's
      // answer to it.
      setString(reply, "kUssdString", kCaptureDescriptionPrompt);
      setBool(reply, "kUssdResponseRequested", true);
    } else {
      setString(reply, "kUssdString", calls ? calls->getUssdString() : std::string());
      setBool(reply, "kUssdResponseRequested", calls && calls->isUssdResponseRequested());
    }
  }
  if (request.contains("kMultiPartyMaxCallCount")) {
    // The carrier setting wins if it is a usable whole number, then the controller's limit, then
    // this 0.
    int64_t count = 0;
    auto settings = CarrierSettingsBase::getShared();
    auto value = settings ? settings->copyValue(kCarrierSettingsOperatorDomain, "MaxMultiPartyCalls", {}, false)
                          : hvu::ts::TsTypeSharedRef();
    double number = 0;
    bool exact = false;
    if (TsGetTypeID(value.get()) == kTsTypeIDNumber &&
        TsNumberGetDouble(static_cast<TsNumberRef>(value.get()), &number)) {
      // Guards the conversion to an integer. A setting of 5.0 is taken as 5, while 5.5 fails the
      // floor test and falls through to the controller; NaN fails it too, and infinities fail the
      // range test.
      exact = std::floor(number) == number && number >= std::numeric_limits<int32_t>::min() &&
              number <= std::numeric_limits<int32_t>::max();
    }
    if (exact) {
      count = static_cast<int64_t>(number);
    } else if (calls) {
      count = calls->getMaxMultiPartyCallCount();
    }
    setInt(reply, "kMultiPartyMaxCallCount", count);
  }
  if (request.contains("kEmergencyCallStatus")) {
    setBool(reply, "kEmergencyCallStatus", calls && calls->isEmergencyCallActive());
  }
  if (request.contains("kCallVoicePrivacy")) setBool(reply, "kCallVoicePrivacy", calls && calls->getVoicePrivacy());
  if (request.contains("kCallManagementState")) {
    CallManagementCapabilities state;
    // Needed only when there is no controller; otherwise the whole structure is replaced on the
    // next line.
    state.fExpectedCallSubType = "kHvCallSubTypeTelephony";
    if (calls) state = calls->getCallManagementState();
    setBool(reply, "kHvCallManagementIsSwappable", state.fSwappable);
    setBool(reply, "kHvCallManagementIsMergeable", state.fMergeable);
    setBool(reply, "kHvCallManagementIsAmbiguousMultiParty", state.fAmbiguousMultiParty);
    setInt(reply, "kHvCallManagementMaxMultiPartyCallCount", state.fMaxMultiPartyCallCount);
    setInt(reply, "kHvCallManagementMaxSupportedCallCount", state.fMaxSupportedCallCount);
    setBool(reply, "kHvCallManagementIsHardPauseSupported", state.fHardPauseSupported);
    setBool(reply, "kHvCallManagementIsHoldAllowed", state.fHoldAllowed);
    setBool(reply, "kHvCallManagementIsAmbiguousCallList", state.fAmbiguousCallList);
    setBool(reply, "kHvCallManagementIsAddCallAllowed", state.fAddCallAllowed);
    setBool(reply, "kHvCallManagementIsEndAndAnswerAllowed", state.fEndAndAnswerAllowed);
    setBool(reply, "kHvCallManagementIsConferenceSideBarBlocked", state.fConferenceSideBarBlocked);
    setBool(reply, "kHvCallManagementIsPhoneServicesActive", state.fPhoneServicesActive);
    setString(reply, "kHvCallManagementExpectedCallSubType", state.fExpectedCallSubType);
    setBool(reply, "kHvCallManagementEmergencyWifiCallCapable", state.fEmergencyWifiCallCapable);
  }
}

void handleSetProperty(const vemo::dict& request) {
  CM_LOG(40, " ## HvSetVoicePrivacy");
  if (!request.contains("kCallVoicePrivacy")) return;
  if (auto calls = controller()) calls->setVoicePrivacy(boolArg(request, "kCallVoicePrivacy"));
}

void handleSetPropertySync(const vemo::dict& request, vemo::dict& reply) {
  if (!request.contains("kCallSupportsVoiceCall")) return;
  const bool supported = boolArg(request, "kCallSupportsVoiceCall");
  CM_LOG(40, "Setting SupportsVoiceCall to %d", supported ? 1 : 0);
  if (auto calls = controller()) calls->setSupportsVoiceCall(supported);
  // An acknowledgement, not an echo: it is true even when the client has just set the property to
  // false.
  setBool(reply, "kCallSupportsVoiceCall", true);
}

// ---- the user's actions

void handleCreatePrivateConversation(const vemo::dict& request) {
  CM_LOG(40, " ## HvCreatePrivateConversation");
  CallUUIDRef uuid = uuidArg(request, "kUuid");
  auto calls = controller();
  if (uuid && calls) calls->makeCallPrivate(uuid);
}

// Offers the call to the controller first and turns to the alternate list only if the controller
// does not know the UUID, so a call is answered by the one model that owns it.
void handleAnswer(const vemo::dict& request) {
  CM_LOG(40, " ## HvAnswerCall");
  vemo::object source = request.get_value("kSource");
  // The source must be present as a string, though it may be empty; a request without one is
  // dropped with no reply.
  if (!source.isString()) return;
  auto bytes = uuidBytesArg(request, "kUuid");
  if (!bytes) return;
  CallUUIDRef uuid = uuidArg(request, "kUuid");
  auto calls = controller();
  if (calls && calls->hasCallWithUUID(uuid)) {
    calls->answerIncomingCall(uuid, source.stringValue(), sourceMode(request));
  } else if (radioLess()) {
    AlternateCallList::answerCall(*bytes, source.stringValue());
  }
}

void handleAnswerWaitingEndingHeld(const vemo::dict& request) {
  CM_LOG(40, " ## HvAnswerWaitingCallEndingHeld");
  // No UUID tells which model is meant, so both are asked, each acting on its own calls.
  if (auto calls = controller()) calls->answerWaitingEndHeld(sourceMode(request));
  if (radioLess()) AlternateCallList::answerWaitingEndingHeld();
}

// Serves three requests, told apart by the keys present. With kUuid one call ends; with neither
// kUuid nor kSource all calls end; with kSource alone the current call ends, which may bring in a
// waiting one.
void handleEnd(const vemo::dict& request) {
  auto calls = controller();
  if (request.contains("kUuid")) {
    CM_LOG(40, " ## _HvServerConnectionEndThisCall - With UUID");
    auto bytes = uuidBytesArg(request, "kUuid");
    // A malformed UUID must stop here. Falling through would reach the branches below and could
    // end all calls where the client meant one.
    if (!bytes) return;
    CallUUIDRef uuid = uuidArg(request, "kUuid");
    if (calls && calls->hasCallWithUUID(uuid)) {
      // The fallback -1 lies outside the accepted range, so an absent cause takes the plain
      // endCall road.
      const int32_t cause = int32Arg(request, "kDisconnectCauseCode", -1);
      if (cause > kMaxZIVErrorCause) CM_LOG(80, "Ignoring disconnect cause %d", cause);
      // Causes 0 to 255 are passed on. A cause of 256 would show as 0 in the flags word, which
      // keeps just the low byte, so it is logged and the call is still ended, without a cause.
      if (request.contains("kDisconnectCauseCode") && cause >= 0 && cause <= kMaxZIVErrorCause) {
        calls->endCallWithCause(uuid, static_cast<ZIVError>(cause));
      } else {
        calls->endCall(uuid);
      }
    } else if (radioLess()) {
      AlternateCallList::endCall(*bytes);
    }
    return;
  }
  if (!request.contains("kSource")) {
    CM_LOG(40, " ## _HvServerConnectionEndAllCalls");
    if (calls) calls->endAllCalls();
    if (radioLess()) AlternateCallList::endAllCalls();
    return;
  }
  CM_LOG(40, " ## _HvServerConnectionEndCall (Answer Waiting, if any)");
  const std::string source = stringArg(request, "kSource");
  // The controller gets the request only while it reports connected calls; if it has none, the
  // alternate list may act instead. Never both, so one tap cannot end a call in each model.
  if (calls && calls->anyCallsConnected(0xf)) {
    calls->endCurrentCall(source, sourceMode(request));
  } else if (radioLess()) {
    AlternateCallList::answerWaitingEndingActive(source);
  }
}

void handleSendToVoicemail(const vemo::dict& request) {
  CM_LOG(40, " ## HvSendToVoicemail");
  CallUUIDRef uuid = uuidArg(request, "kUuid");
  auto calls = controller();
  // Only the call the user declined: the others keep ringing or waiting.
  if (uuid && calls) calls->sendToVoicemail(uuid);
}

void handleUpdateCallStatus(const vemo::dict& request) {
  CM_LOG(40, " ## HvUpdateCallStatus");
  auto bytes = uuidBytesArg(request, "kUuid");
  // Status updates concern alternate calls alone, so the controller is not consulted and an
  // unknown model or a bad UUID drops the request.
  if (!radioLess() || !bytes) return;
  AlternateCallList::updateCall(*bytes, intArg(request, "kCallStatus", 0), doubleArg(request, "kCallStartTime"),
                          doubleArg(request, "kCallEndTime"), request.remoteConnection());
}

void handleDialService(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, " ## HvDialService");
  if (!radioLess()) return;
  // Copied into the callback below, because events for this dial may arrive after the handler has
  // returned and must still reach the client that asked.
  vemo::object connection = request.remoteConnection();
  const int result = AlternateCallList::dial(
      stringArg(request, "kAddress"), stringArg(request, "kSource"), uint32Arg(request, "kCallTypes"),
      uint32Arg(request, "kProvider"), [connection](int32_t event, const vemo::dict& payload) {
        clientEventSink().sendEventToConnection(connection, static_cast<HvEvent>(event), payload, vemo::object());
      });
  // Success alone is reported; on failure the reply simply lacks the key.
  if (result == 0) setBool(reply, "kCallModelDialService", true);
}

// ---- call lists

void putPersonal(vemo::dict& entry, bool allowed, const std::string& number, const std::string& name,
                 const std::string* iso) {
  // Leaves the keys out instead of sending empty strings, so a client without the permission
  // cannot mistake a withheld number for a blank one.
  if (!allowed) return;
  setString(entry, "kPhoneNumber", number);
  setString(entry, "kCallName", name);
  if (iso) setString(entry, "kISOCountryCode", *iso);
}

vemo::dict controllerEntry(const CallInfo& info, bool personal) {
  // Both clocks are read once for the whole entry, so its times agree with each other. With wall
  // 1000, uptime 500 and an active call started at 440, the start is 940 and the duration 60.
  const int64_t wall = static_cast<int64_t>(getCurrentTimeSeconds());
  const uint64_t uptime = getUptimeSeconds();
  vemo::dict entry;
  putPersonal(entry, personal, info.fPhoneNumber, info.fCallerName, &info.fIsoCountryCode);
  setUuid(entry, "kUuid", bytesOf(info.fUuid));
  setInt(entry, "kCallStartTime", getCallStartTime(info, wall, uptime));
  setInt(entry, "kCallDuration", getCallDuration(info, wall, uptime));
  setInt(entry, "kCallFlags", info.getCallFlags());
  setInt(entry, "kExternalId", info.fExternalId);
  setInt(entry, "kCallSessionStart", getCallSessionStart(info, wall, uptime));
  setBool(entry, "kAudioToneRelayFlag", info.fAudioToneRelayFlag == AudioToneRelayFlag::Relay);
  setBool(entry, "kMobileOriginatedCallEndFlag", info.fMobileOriginatedCallEnd);
  return entry;
}

// Steps through the calls one request at a time; the client sends back the cookie it last
// received. Given two controller calls, cookie 0 returns the first and 1, cookie 1 the second and
// 2, and cookie 2 is past the end, so the search moves on to the alternate list. A reply without
// kCallCookie ends the walk.
void handleGetNextCallInfo(const vemo::dict& request, vemo::dict& reply) {
  const uint32_t types = uint32Arg(request, "kCallTypes");
  int32_t cookie = int32Arg(request, "kCallCookie", 0);
  const bool personal = messageSenderHasCapability(request, kPermissionSpi);
  // The alternate list has cookies of its own, recognised by isAlternateCookie, so a walk that has
  // crossed over is not led back to a controller index.
  if (!AlternateCallList::isAlternateCookie(cookie) && (types & kControllerCallTypes)) {
    if (auto calls = controller()) {
      // A fresh copy for each request: calls may have come or gone since the cookie was issued,
      // hence the bounds check below.
      const std::vector<CallInfo> infos = calls->getCallInfo();
      if (cookie >= 0 && static_cast<size_t>(cookie) < infos.size() && infos[cookie].hasValidUUID()) {
        vemo::dict entry = controllerEntry(infos[cookie], personal);
        setInt(reply, "kCallCookie", cookie + 1);
        // Puts the entry's keys at the top level of the reply. handleGetAllCallInfo nests the same
        // entries in an array instead.
        entry.forEach([&](const std::string& key, const vemo::object& value) {
          reply.set_value(key, value);
          return true;
        });
        return;
      }
    }
  }
  if ((types & kAlternateCallTypes) && radioLess()) {
    AlternateCallList::AlternateCall call;
    if (AlternateCallList::getNextCallInfo(&cookie, types, &call)) {
      setInt(reply, "kCallCookie", cookie);
      putPersonal(reply, personal, call.fAddress, call.fName, nullptr);
      setUuid(reply, "kUuid", call.fUuid);
      setInt(reply, "kCallStartTime", static_cast<int64_t>(call.fStartTime));
      // Rounded up to whole seconds: 12.2 seconds is reported as 13.
      setInt(reply, "kCallDuration", static_cast<int64_t>(std::ceil(call.fLastTime - call.fStartTime)));
      setInt(reply, "kCallFlags", call.fFlags);
      setInt(reply, "kExternalId", call.fExternalId);
      setInt(reply, "kCallSessionStart", 0);
    }
  }
}

// Returns the calls of both models in one array, controller calls first. Here kCallTypes decides
// only whether alternate calls are added; controller calls are listed whatever it holds.
void handleGetAllCallInfo(const vemo::dict& request, vemo::dict& reply) {
  const uint32_t types = uint32Arg(request, "kCallTypes");
  const bool personal = messageSenderHasCapability(request, kPermissionSpi);
  vemo::array list;
  if (auto calls = controller()) {
    for (const CallInfo& info : calls->getCallInfo()) {
      if (info.hasValidUUID()) list.append(controllerEntry(info, personal));
    }
  }
  if ((types & kAlternateCallTypes) && radioLess()) {
    for (const AlternateCallList::AlternateCall& call : AlternateCallList::getAllCalls()) {
      vemo::dict entry;
      putPersonal(entry, personal, call.fAddress, call.fName, nullptr);
      setUuid(entry, "kUuid", call.fUuid);
      // Times stay doubles here, whereas handleGetNextCallInfo cuts the same start time to whole
      // seconds; a client reading both must expect either type.
      entry.set_value("kCallStartTime", vemo::makeDouble(call.fStartTime));
      entry.set_value("kCallDuration", vemo::makeDouble(std::ceil(call.fLastTime - call.fStartTime)));
      setInt(entry, "kCallFlags", call.fFlags);
      setInt(entry, "kExternalId", call.fExternalId);
      // Null marks a missing session start; the single-call reply uses 0 for the same thing.
      entry.set_value("kCallSessionStart", vemo::makeNull());
      list.append(entry);
    }
  }
  // Set even when there are no calls, so the client gets an empty array and not a missing key.
  reply.set_value("kCallArray", list);
}

// ---- USSD

void handleSendUssdResponse(const vemo::dict& request) {
  CM_LOG(40, " ## HvSendUssdResponse");
  std::string text = stringArg(request, "kUssdString");
  if (has(kMaskSimToolkit) && (getDialStringPendingFlags() & kDialStringSimToolkitPending)) {
    // Clears all pending flags, not just the toolkit's, and does so before clients are notified,
    // so one that asks again on the event no longer finds the prompt pending.
    clearDialStringPendingFlags(~0u);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 become where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ZIVRadioModule* radio = getRadioModule();
    if (auto toolkit = radio ? radio->getSimToolkitModel() : nullptr) toolkit->sendUssdResponse(text);
    notifyClientsOfEvent13();
  }
  if (has(kMaskTelephonyReady | kMaskVoicemail)) {
    if (getDialStringPendingFlags() & kDialStringCaptureDescriptionPending) {
      clearDialStringPendingFlags(~0u);
      // The text answers the daemon's own prompt, so it is attached to the last dump and is not
      // sent to the network.
      if (ZIVRadioModule* radio = getRadioModule()) radio->addReasonToLastDump(text);
      notifyClientsOfEvent13();
    } else if (auto calls = controller()) {
      calls->sendUssdResponse(text);
    }
  }
}

void handleCancelUssdSession(const vemo::dict&) {
  CM_LOG(40, " ## HvCancelUssdSession");
  // While a prompt of the daemon's own is pending, cancelling dismisses that prompt and leaves the
  // controller's session alone. Only with no flags set does the cancel reach the controller.
  if (getDialStringPendingFlags() != 0) {
    clearDialStringPendingFlags(~0u);
    notifyClientsOfEvent13();
  } else if (auto calls = controller()) {
    calls->cancelUssdSession();
  }
}

// ---- DTMF

bool dtmfGate(const char* name) {
  // Passing the gate does not promise a controller: the USSD pair is enough to pass, while
  // controller() also needs the call model. Both callers therefore still check for null.
  if (has(kMaskUssdPair) || callModule()) return true;
  CM_LOG(40, "%s: Telephony not running. Returning", name);
  return false;
}

void handleSetDtmf(const vemo::dict& request) {
  if (!dtmfGate("kCallSetDtmfToneProperty")) return;
  auto calls = controller();
  if (!calls) return;
  // The keys are handled in this fixed order and not in the order of the request, so a request
  // with both start and stop starts the tone and then stops it.
  if (request.contains("kCallDtmfStart")) {
    // Only the low byte is the tone character: 0x35 and 0x135 both play '5'.
    calls->startDTMF(static_cast<char>(int32Arg(request, "kCallDtmfStart", 0) & 0xff));
  }
  if (request.contains("kCallDtmfStop")) calls->stopDTMF();
  if (request.contains("kCallDtmfSendNow")) calls->sendDTMFDigitsNow();
  if (request.contains("kCallDtmfType")) calls->setDTMFType(intArg(request, "kCallDtmfType", 0));
  if (request.contains("kCallDtmfCancelHardPause")) calls->cancelHardPause();
}

void handleGetDtmf(const vemo::dict& request, vemo::dict& reply) {
  if (!dtmfGate("kCallGetDtmfToneProperty")) return;
  auto calls = controller();
  if (request.contains("kCallDtmfType")) setInt(reply, "kCallDtmfType", calls ? calls->getDTMFType() : 0);
  if (request.contains("kCallDtmfPauseDigits")) {
    // Filled in by getHardPauseDigits; it stays false when there is no controller, next to an
    // empty digit string.
    bool ready = false;
    const std::string digits = calls ? calls->getHardPauseDigits(&ready) : std::string();
    setString(reply, "kCallDtmfPauseDigits", digits);
    setBool(reply, "kCallDtmfPauseReadyToSend", ready);
  }
}

// ---- hold, swap, merge

void handleMerge(const vemo::dict&, vemo::dict& reply) {
  CM_LOG(40, " ## HvAddHeldToMultiPartyCall");
  // Starts as true and turns false only if a controller reports that the merge failed.
  setBool(reply, "kCallAddHeldToMultiPartyCall", true);
  if (auto calls = controller()) {
    if (!calls->mergeCalls()) setBool(reply, "kCallAddHeldToMultiPartyCall", false);
  }
}

// Hold and resume share one controller call that flips the state, so the request name does not fix
// the direction. The result says that the UUID was well formed, not that the call changed state.
bool holdToggle(const vemo::dict& request) {
  CallUUIDRef uuid = uuidArg(request, "kUuid");
  if (!uuid) {
    CM_LOG(40, "No UUID, return");
    return false;
  }
  if (auto calls = controller()) calls->holdUnholdCall(uuid);
  return true;
}

void handleHoldActive(const vemo::dict& request) {
  CM_LOG(40, " ## HvHoldActiveCall");
  holdToggle(request);
}

void handleResumeHeld(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, " ## HvResumeHeldCall");
  // Confirms that the request was accepted; as holdToggle explains, it is no proof that the call
  // has resumed.
  if (holdToggle(request)) setBool(reply, "kCallResumeHeld", true);
}

void handleSwap(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, " ## HvSwapCalls");
  CallUUIDRef uuid = uuidArg(request, "kUuid");
  // Leaving here gives a reply without kCallSwap, which is how the client sees a bad UUID.
  if (!uuid) return;
  if (auto calls = controller()) calls->swapCalls(uuid);
  setBool(reply, "kCallSwap", true);
}

// ---- provisioning and providers

void handleStartOtasp(const vemo::dict&) {
  CM_LOG(40, " ## HvStartOTASP");
  // Needs two mask bits at once: the call model's 0x1000000 and 0x100000.
  if (!has(0x1100000)) return;
  auto bundles = CarrierBundleInterface::instance();
  const int type = bundles ? static_cast<int>(bundles->getCarrierBundleTechnologyType()) : 0;
  if (type == 2 || usingOMADM()) {
    CM_LOG(40, "Manual request for service provisioning");  // the data-settings interface is empty
    return;
  }
  // Without a data-settings interface provisioning mode is never active.
  CM_LOG(40, "Ignoring service provisioning request since the bundle type is (%d)", type);
}

void handleRegisterService(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, " ## CallRegisterService");
  if (!radioLess()) {
    setInt(reply, "kPosixError", 45);
    return;
  }
  const uint32_t types = uint32Arg(request, "kCallTypes");
  const uint32_t provider = uint32Arg(request, "kProvider");
  AlternateCallList::UuidBytes uuid{};
  vemo::object connection = request.remoteConnection();
  // Fills in the UUID on success. The lines after the check rely on it, so the result has to be
  // tested first.
  const int result = AlternateCallList::registerServiceProvider(types, provider, connection, &uuid);
  if (result != 0) {
    setInt(reply, "kPosixError", result);
    return;
  }
  registerProviderConnection(connection, uuid.data(), uuid.size());
  setUuid(reply, "kUuid", uuid);
  CM_LOG(40, "Posting any pending dial requests for service provider [%d, %d]", types, provider);
  // Comes last on purpose: a pending dial is delivered to a provider, so the provider and its
  // connection must both be on record by then.
  AlternateCallList::postPendingDialRequests();
}

void handleUnregisterService(const vemo::dict& request) {
  CM_LOG(40, " ## CallUnregisterService");
  if (!radioLess()) return;
  // A missing or malformed UUID becomes sixteen zero bytes, and the list's own lookup decides what
  // to do with it.
  const AlternateCallList::UuidBytes uuid = uuidBytesArg(request, "kUuid").value_or(AlternateCallList::UuidBytes{});
  // Another client's provider stays registered, and so does its connection.
  if (AlternateCallList::unregisterServiceProvider(uuid, request.remoteConnection()) == 0) {
    unregisterProviderConnection(uuid.data(), uuid.size());
  }
}

// Adds a call that another client runs, building its flags word from the status, the call type and
// the address. For example, status 3 with type 8 and no address gives 0x3, 0x8000000 and 0x20000,
// together 0x8020003.
void handleAddCall(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, "_HvServerConnectionAddCall/kCallAdd");
  if (!radioLess()) {
    CM_LOG(40, "kAlternateCallListModel not running. Returning");
    return;
  }
  const int64_t status = intArg(request, "kCallStatus", 0);
  const uint32_t type = uint32Arg(request, "kCallTypes");
  const std::string address = stringArg(request, "kAddress");
  uint32_t flags = 0;
  if (status == 3) {
    flags = 3;
  } else if (status == 4) {
    auto calls = controller();
    // Bit 31 marks the call as mobile terminated, as in CallInfo::getCallFlags. The low bits
    // depend on the controller: 7 if it has connected calls, giving 0x80000007, otherwise 4,
    // giving 0x80000004.
    flags = (calls && calls->anyCallsConnected(0xf)) ? (0x80000000u | 7u) : (0x80000000u | 4u);
  } else {
    CM_LOG(40, "Cannot add call with a Sending status. Returning");
    setInt(reply, "kMachError", 4);
    return;
  }
  // Exactly one alternate type is allowed. A combination such as 0xc matches none of the three
  // tests and is refused.
  if (type == 4) {
    flags |= 0x10000000;
  } else if (type == 0x10) {
    flags |= 0x1000000;
  } else if (type == 8) {
    flags |= 0x8000000;
  } else {
    CM_LOG(40, "Cannot add call with not alternate call type. Returning");
    setInt(reply, "kMachError", 4);
    return;
  }
  // Falls in bits 16-17, the presentation field of the flags word, and sets it to 2.
  if (address.empty()) flags |= 0x20000;
  AlternateCallList::UuidBytes uuid{};
  // The start time is moved to the 1970 epoch before it is stored: a request value of 0 becomes
  // 978307200. The new call's UUID comes back through the last argument.
  const bool added = AlternateCallList::add(address, stringArg(request, "kName"), stringArg(request, "kSource"), flags,
                                            doubleArg(request, "kCallStartTime") + kSeconds1970To2001,
                                            int32Arg(request, "kExternalId", 0), request.remoteConnection(), &uuid);
  // This failure writes nothing to the reply, unlike the two refusals above, which set kMachError.
  if (!added) {
    CM_LOG(40, "Add call did not succeed. Returning");
    return;
  }
  setUuid(reply, "kUuid", uuid);
  setInt(reply, "kCallFlags", flags);
}

void handleEnableSilentHours(const vemo::dict& request) {
  const bool enabled = boolArg(request, "kEnabled");
  CM_LOG(40, " ## EnableSilentHours:%d", enabled ? 1 : 0);
  if (auto calls = controller()) calls->enableSilentHours(enabled, request.remoteConnection().description());
}

void handleIsValidEmergencyNumber(const vemo::dict& request, vemo::dict& reply) {
  ZIVPhoneNumber number;
  CallPhoneNumberUtil::classify(number, stringArg(request, "kPhoneNumber"), boolArg(request, "kIncludeWhitelistedNumbers"));
  // Test emergency numbers count only on internal and carrier builds; elsewhere they must still
  // pass the whitelist check below.
  bool valid = number.getType() == PhoneNumberType::Emergency ||
               (number.getType() == PhoneNumberType::Emergency_Test && (_IsInternalBuild() || _IsCarrierBuild()));
  if (!valid) {
    valid = number.isWhitelisted();
    CM_LOG(40, "Number is not an emergency number so checking if it's whitelisted: %d", valid ? 1 : 0);
  }
  setBool(reply, "kIsValidEmergencyNumber", valid);
}

void handleSetAltCallAnswered(const vemo::dict& request, vemo::dict& reply) {
  const bool answered = boolArg(request, "kCallAnswered");
  CM_LOG(40, "## SetAltCAllAnswered(%d)", answered ? 1 : 0);
  if (!radioLess()) return;
  const AlternateCallList::UuidBytes uuid = uuidBytesArg(request, "kUuid").value_or(AlternateCallList::UuidBytes{});
  // True only for a zero result. When the alternate list is not running the key is missing
  // altogether, so a client can tell "failed" from "not available".
  setBool(reply, "kSetAltCallAnswered", AlternateCallList::setAnswered(uuid, answered) == 0);
}

void handleGetAltCallAnswered(const vemo::dict& request, vemo::dict& reply) {
  if (!request.contains("kUuid")) {
    setBool(reply, "kGetAltCallAnswered", false);
    return;
  }
  if (!radioLess()) return;
  const AlternateCallList::UuidBytes uuid = uuidBytesArg(request, "kUuid").value_or(AlternateCallList::UuidBytes{});
  bool answered = false;
  // kGetAltCallAnswered says that the call was found, and kCallAnswered holds the actual state. A
  // call found but not answered gives true and false.
  if (AlternateCallList::getAnswered(uuid, &answered)) {
    setBool(reply, "kGetAltCallAnswered", true);
    setBool(reply, "kCallAnswered", answered);
  }
}

void handleSwitchCallSource(const vemo::dict& request) {
  CM_LOG(40, " ## HvSwitchCallSource");
  auto calls = controller();
  if (!calls) return;
  CallUUIDRef uuid = uuidArg(request, "kUuid");
  // A usable UUID limits the switch to one call; with none, the mode is applied to all of them.
  if (uuid) {
    calls->switchCallSource(uuid, sourceMode(request));
  } else {
    calls->switchCallSourceForAllCalls(sourceMode(request));
  }
}

void handlePullCall(const vemo::dict& request, vemo::dict& reply) {
  CM_LOG(40, " ## PullCallFromOtherDevice");
  setBool(reply, "kValid", false);
  auto calls = controller();
  if (!calls) return;
  // The controller takes the direction as a number: 1 for mobile originated, 2 otherwise.
  const int32_t direction = boolArg(request, "kCallDirectionMobileOriginated") ? 1 : 2;
  const CallInfo info = calls->pullCallFromOtherDevice(stringArg(request, "kPhoneNumber"),
                                                       stringArg(request, "kCallName"),
                                                       int32Arg(request, "kCallDuration", 0), direction,
                                                       uuidArg(request, "kUuid"));
  if (!info.hasValidUUID()) return;
  setInt(reply, "kCallFlags", info.getCallFlags());
  setString(reply, "kISOCountryCode", info.fIsoCountryCode);
  setInt(reply, "kMobileCountryCode", info.fMobileCountryCode);
  setUuid(reply, "kUuid", bytesOf(info.fUuid));
  // The time of the pull; the elapsed time the client sent as kCallDuration goes to the controller
  // and is not subtracted here.
  setInt(reply, "kCallStartTime", now());
  setBool(reply, "kValid", true);
}

void handlePullCallIsPossible(const vemo::dict&, vemo::dict& reply) {
  // With no controller the reply has no key, which differs from an explicit false.
  if (auto calls = controller()) setBool(reply, "kPullCallIsPossible", calls->isKeswoldCallHandoffPossible());
}

void handleMediaStatus(const vemo::dict&, vemo::dict& reply) {
  if (auto calls = controller()) setBool(reply, "kActive", calls->isMediaStatusActive());
}

// Its initializer runs at start-up and hands the installer to the registry; that side effect is
// the reason the constant exists.
const bool kRegistered = registerRequestHandlerInstaller(&installCallModelHandlers);

}  // namespace

// Binds request names to handlers. Those that fill a reply go through addReplyHandler and the rest
// through addHandler, so a handler that gains a reply needs both its signature and its
// registration changed.
void installCallModelHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kCallModelGetProperty", &handleGetProperty, kPermissionPhone);
  registry.addHandler("kCallModelSetProperty", &handleSetProperty, kPermissionPhone);
  registry.addReplyHandler("kCallModelSetPropertySync", &handleSetPropertySync, kPermissionVoice);
  registry.addHandler("kCallModelCreatePrivateConversation", &handleCreatePrivateConversation, kPermissionPhone);
  registry.addHandler("kCallModelAnswer", &handleAnswer, kPermissionPhone);
  registry.addHandler("kCallModelAnswerWaitingCallEndingHeld", &handleAnswerWaitingEndingHeld, kPermissionPhone);
  registry.addHandler("kCallModelEnd", &handleEnd, kPermissionPhone);
  registry.addHandler("kCallModelSendToVoicemail", &handleSendToVoicemail, kPermissionPhone);
  registry.addHandler("kCallModelUpdateCallStatus", &handleUpdateCallStatus, kPermissionPhone);
  registry.addReplyHandler("kCallModelDialService", &handleDialService, kPermissionPhone);
  registry.addReplyHandler("kCallModelDial", &handleDial, kPermissionPhone);
  // The two call lists are open to clients without the phone permission, because the handlers
  // themselves leave out names, numbers and country codes unless the sender has kPermissionSpi. A
  // new personal field must go through putPersonal to keep that true.
  registry.addReplyHandler("kCallModelGetNextCallInfo", &handleGetNextCallInfo, kPermissionPublic);
  registry.addReplyHandler("kCallModelGetAllCallInfo", &handleGetAllCallInfo, kPermissionPublic);
  registry.addHandler("kCallSendUssdResponse", &handleSendUssdResponse, kPermissionPhone);
  registry.addHandler("kCallCancelUssdSession", &handleCancelUssdSession, kPermissionPhone);
  registry.addHandler("kCallSetDtmfToneProperty", &handleSetDtmf, kPermissionPhone);
  registry.addReplyHandler("kCallGetDtmfToneProperty", &handleGetDtmf, kPermissionPhone);
  registry.addReplyHandler("kCallAddHeldToMultiPartyCall", &handleMerge, kPermissionPhone);
  registry.addHandler("kCallHoldActive", &handleHoldActive, kPermissionPhone);
  registry.addReplyHandler("kCallResumeHeld", &handleResumeHeld, kPermissionPhone);
  registry.addReplyHandler("kCallSwap", &handleSwap, kPermissionPhone);
  registry.addHandler("kStartOtasp", &handleStartOtasp, kPermissionPhone);
  registry.addReplyHandler("kCallRegisterService", &handleRegisterService, kPermissionPhone);
  registry.addHandler("kCallUnregisterService", &handleUnregisterService, kPermissionPhone);
  registry.addReplyHandler("kCallAdd", &handleAddCall, kPermissionPhone);
  registry.addHandler("kCallEnableSilentHours", &handleEnableSilentHours, kPermissionPhone);
  registry.addReplyHandler("kGetIsValidEmergencyNumber", &handleIsValidEmergencyNumber, kPermissionSpi);
  registry.addReplyHandler("kSetAltCallAnswered", &handleSetAltCallAnswered, kPermissionSpi);
  registry.addReplyHandler("kGetAltCallAnswered", &handleGetAltCallAnswered, kPermissionSpi);
  registry.addHandler("kSwitchCallSource", &handleSwitchCallSource, kPermissionPhone);
  registry.addReplyHandler("kPullCallFromOtherDevice", &handlePullCall, kPermissionPhone);
  registry.addReplyHandler("kPullCallIsPossible", &handlePullCallIsPossible, kPermissionPhone);
  registry.addReplyHandler("kCallMediaStatus", &handleMediaStatus, kPermissionSpi);
}
