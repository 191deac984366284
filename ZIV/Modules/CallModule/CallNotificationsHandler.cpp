#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"

#include <strings.h>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/PlatformGlue.h"
#include "Source/Handlers/Halvessa.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/DialStringPending.h"
#include "ZIV/Modules/CallModule/UssdSessionEvents.h"

namespace {

hvu::StaticLogger callLogger() { return makeNamedLogger("call"); }

std::string nameOf(HvEvent event) { return HvEventToString(event); }

vemo::dict currentCallDictionary(const CallInfo& call) {
  return CallNotificationsHandler::makeCallDictionary(call, static_cast<int64_t>(getCurrentTimeSeconds()),
                                                      getUptimeSeconds());
}

void logSending(HvEvent event, const vemo::dict& notification, const vemo::object* additional,
                const char* additionalLead = "and additional dictionary of ") {
  std::string line = "Sending notification " + nameOf(event) + " with notification dictionary of " +
                     notification.description();
  if (additional) line += additionalLead + additional->description();
  HVU_LOG(callLogger(), 20, "%s", line.c_str());
}

void logCannotSend(HvEvent event) {
  HVU_LOG_STREAM(callLogger(), 80) << "Cannot send " << nameOf(event) << "! Call is invalid.";
}

// A Tessaline property list of a message value (dictionaries, numbers, strings, data, booleans).
TsTypeRef copyPropertyList(const vemo::object& value) {
  if (value.isBool()) return TsRetain(TsBooleanGet(value.boolValue()));
  if (value.isInt64()) return TsNumberCreateInt64(value.int64Value());
  if (value.isUInt64()) return TsNumberCreateUInt64(value.uint64Value());
  if (value.isDouble()) return TsNumberCreateDouble(value.doubleValue());
  if (value.isString()) return TsStringCreateWithStdString(value.stringValue());
  if (value.isData()) {
    const std::vector<uint8_t> bytes = value.dataValue();
    return TsDataCreate(bytes.data(), bytes.size());
  }
  if (value.isDictionary()) {
    TsMutableDictionaryRef dict = TsDictionaryCreateMutable();
    vemo::dict(value).forEach([dict](const std::string& key, const vemo::object& entry) {
      if (TsTypeRef converted = copyPropertyList(entry)) {
        TsDictionarySetValueForKey(dict, key, converted);
        TsRelease(converted);
      }
      return true;
    });
    return dict;
  }
  return nullptr;
}

// A message value of a Tessaline object (the frequency levels).
vemo::object toMessageValue(TsTypeRef value) {
  if (!value) return {};
  const TsTypeID type = TsGetTypeID(value);
  if (type == kTsTypeIDBoolean) return vemo::makeBool(TsBooleanGetValue(static_cast<TsBooleanRef>(value)));
  if (type == kTsTypeIDNumber) {
    auto number = static_cast<TsNumberRef>(value);
    if (TsNumberIsFloatType(number)) {
      double d = 0;
      TsNumberGetDouble(number, &d);
      return vemo::makeDouble(d);
    }
    int64_t i = 0;
    TsNumberGetInt64(number, &i);
    return vemo::makeInt64(i);
  }
  if (type == kTsTypeIDString) return vemo::makeString(TsStringGetView(static_cast<TsStringRef>(value)));
  if (type == kTsTypeIDData) {
    auto data = static_cast<TsDataRef>(value);
    return vemo::makeData(TsDataGetBytePtr(data), TsDataGetLength(data));
  }
  if (type == kTsTypeIDArray) {
    vemo::array list;
    auto array = static_cast<TsArrayRef>(value);
    for (TsIndex i = 0; i < TsArrayGetCount(array); ++i) list.append(toMessageValue(TsArrayGetValueAtIndex(array, i)));
    return list;
  }
  if (type == kTsTypeIDDictionary) {
    vemo::dict dict;
    TsDictionaryApply(static_cast<TsDictionaryRef>(value), [&dict](TsStringRef key, TsTypeRef entry) {
      dict.set_value(TsStringGetView(key), toMessageValue(entry));
    });
    return dict;
  }
  return {};
}

// Delivery of a filled event: with the public variant when it carries a call dictionary.
void deliver(HvEvent event, const vemo::dict& notification, const vemo::dict& additional) {
  if (additional.contains(kHvCallProcessing)) {
    clientEventSink().sendEventWithPublicVariant(event, notification, additional,
                                                 CallNotificationsHandler::makePublicVariant(additional));
  } else {
    clientEventSink().sendEventToClients(event, notification, additional);
  }
}

}  // namespace

std::shared_ptr<CallNotificationsHandler> CallNotificationsHandler::create() {
  return std::make_shared<CallNotificationsHandler>();
}

vemo::dict CallNotificationsHandler::makeCallDictionary(const CallInfo& call, int64_t now, uint64_t uptime) {
  if (!call.hasValidUUID()) return vemo::dict::nullDict();
  vemo::dict d;
  const TsUUIDBytes bytes = TsUUIDGetUUIDBytes(call.fUuid);
  d.set_value("kUuid", vemo::makeData(bytes.byte, sizeof bytes.byte));
  d.set_value("kCallStartTime", vemo::makeInt64(getCallStartTime(call, now, uptime)));
  d.set_value("kCallDuration", vemo::makeInt64(getCallDuration(call, now, uptime)));
  d.set_value("kCallFlags", vemo::makeInt64(call.getCallFlags()));
  d.set_value("kExternalId", vemo::makeInt64(call.fExternalId));
  d.set_value("kCallSessionStart", vemo::makeInt64(getCallSessionStart(call, now, uptime)));
  d.set_value("kBBCallDisconnectCause", vemo::makeInt64(call.fBasebandDisconnectCause));
  d.set_value("kPhoneNumber", vemo::makeString(call.fPhoneNumber));
  d.set_value("kCallName", vemo::makeString(call.fCallerName));
  d.set_value("kSource", vemo::makeString(call.fAudioSource));
  d.set_value("kMobileCountryCode", vemo::makeInt64(call.fMobileCountryCode));
  d.set_value("kISOCountryCode", vemo::makeString(call.fIsoCountryCode));
  d.set_value("kAudioToneRelayFlag", vemo::makeBool(call.fAudioToneRelayFlag == AudioToneRelayFlag::Relay));
  d.set_value("kMobileOriginatedCallEndFlag", vemo::makeBool(call.fMobileOriginatedCallEnd));
  d.set_value("kClientNeedsToSetupAudioInterruptions", vemo::makeBool(call.fClientNeedsToSetupAudioInterruptions));
  d.set_value("kIsTheOnlyCall", vemo::makeBool(call.fOnlyCall && AlternateCallList::callCount() == 0));
  return d;
}

vemo::dict CallNotificationsHandler::makePublicVariant(const vemo::dict& additional) {
  vemo::dict copy(additional.copy());
  vemo::dict call(copy.get_value(kHvCallProcessing).copy());
  if (call) {
    call.set_value("kCallName", vemo::makeString(""));
    call.set_value("kPhoneNumber", vemo::makeString(""));
    copy.set_value(kHvCallProcessing, call);
  }
  return copy;
}

void CallNotificationsHandler::sendCallNotification(HvEvent event, const CallInfo& call, int64_t value) {
  vemo::dict notification;
  vemo::dict additional;
  const bool valid = call.hasValidUUID();
  switch (toWire(event)) {
    case 1:
    case 2:
      if (!valid) return logCannotSend(event);
      additional.set_value(kHvCallProcessing, currentCallDictionary(call));
      if (!call.fAudioSource.empty()) notification.set_value(kHvCallSource, vemo::makeString(call.fAudioSource));
      break;
    case 3:
    case 4:
      if (!valid) return logCannotSend(event);
      additional.set_value(kHvCallProcessing, currentCallDictionary(call));
      break;
    case 6:
      if (valid) additional.set_value(kHvCallProcessing, currentCallDictionary(call));
      notification.set_value(kHvCallControlErrorCode, vemo::makeInt64(value));
      break;
    case 7:
      if (!valid) return logCannotSend(event);
      additional.set_value(kHvCallProcessing, currentCallDictionary(call));
      notification.set_value(kHvModemErrorCode, vemo::makeInt64(call.fBasebandDisconnectCause));
      break;
    case 14:
      notification.set_value(kHvUSSDSessionErrorCode, vemo::makeInt64(value));
      notification.set_value(kHvUSSDSessionErrorString,
                             vemo::makeString(zivErrorToHvErrorName(static_cast<ZIVError>(value))));
      break;
    case 158: {
      if (!valid) return logCannotSend(event);
      TsTypeRef plist = copyPropertyList(currentCallDictionary(call));
      std::string error;
      TsDataRef data = TsPropertyListCreateData(plist, kTsPropertyListBinaryFormat, &error);
      TsRelease(plist);
      if (data) {
        notification.set_value(kHvCallSerialized, vemo::makeData(TsDataGetBytePtr(data), TsDataGetLength(data)));
        TsRelease(data);
      } else {
        HVU_LOG(callLogger(), 80, "Cannot serialize the call: %s", error.c_str());
      }
      break;
    }
    default:
      HVU_LOG_STREAM(callLogger(), 40) << nameOf(event) << " does not need any extra info. Sending.";
      break;
  }
  logSending(event, notification, &additional);
  deliver(event, notification, additional);
}

void CallNotificationsHandler::sendEvent(HvEvent event) { sendCallNotification(event, CallInfo(), 0); }

void CallNotificationsHandler::sendCallControlErrorNotification(const CallInfo& call, ZIVError error) {
  vemo::dict notification;
  vemo::dict additional;
  if (call.hasValidUUID()) {
    additional.set_value(kHvCallProcessing, currentCallDictionary(call));
  } else {
    const int64_t code = error == kInvalidNumberFormat ? 2 : error == kCallRejected ? 3 : 1;
    notification.set_value(kHvCallControlErrorCode, vemo::makeInt64(code));
  }
  logSending(kHvEventCallControlError, notification, &additional);
  clientEventSink().sendEventToClients(kHvEventCallControlError, notification, additional);
}

namespace {
void sendFlag(HvEvent event, const char* key, bool value) {
  vemo::dict notification;
  vemo::dict additional;
  notification.set_value(key, vemo::makeBool(value));
  logSending(event, notification, &additional);
  clientEventSink().sendEventToClients(event, notification, additional);
}
}  // namespace

void CallNotificationsHandler::sendEmergencyCallStatusChanged(bool active) {
  sendFlag(kHvEventEmergencyCallStatusChanged, kHvEmergencyCallStatus, active);
}

void CallNotificationsHandler::sendVoicePrivacyStatusChanged(bool on) {
  sendFlag(kHvEventVoicePrivacyStatusChanged, kHvVoicePrivacyStatus, on);
}

void CallNotificationsHandler::sendCallManagementStateChanged(const CallManagementState& state) {
  vemo::dict notification;
  vemo::dict additional;
  for (const auto& [key, value] : state) {
    if (const bool* flag = std::get_if<bool>(&value)) {
      notification.set_value(key, vemo::makeBool(*flag));
    } else if (const int32_t* number = std::get_if<int32_t>(&value)) {
      notification.set_value(key, vemo::makeInt64(*number));
    } else {
      notification.set_value(key, vemo::makeString(std::get<std::string>(value)));
    }
  }
  logSending(kHvEventCallManagementStateChanged, notification, &additional);
  clientEventSink().sendEventToClients(kHvEventCallManagementStateChanged, notification, additional);
}

void CallNotificationsHandler::sendUSSDSessionEnd() { notifyClientsOfEvent13(); }

void CallNotificationsHandler::sendUSSDSessionBegin() {
  const uint32_t pending = getDialStringPendingFlags();
  if (pending != 0) {
    clearDialStringPendingFlags(pending);  // exactly the bits read: one set meanwhile stays
    sendUSSDSessionEnd();
  }
  notifyClientsOfEvent11();
}

void CallNotificationsHandler::sendUSSDSessionError(ZIVError error) { notifyClientsOfUssdSessionError(error); }

void CallNotificationsHandler::sendUSSDSessionString(bool outgoing, bool responseRequested, const std::string& text) {
  notifyClientsOfEvent12(outgoing, responseRequested, text);
}

void CallNotificationsHandler::sendUSSDSessionTerminated() { notifyClientsOfEvent15(); }

void CallNotificationsHandler::sendCallHandoverEnded(bool success) {
  sendFlag(kHvEventCallHandoverEnded, kHvCallHandoverSuccess, success);
}

void CallNotificationsHandler::sendCallServiceRequestDial(const std::string& address, const std::string& source,
                                                          CallType callType, CallServiceProvider provider,
                                                          const CallServiceReply& reply) {
  vemo::dict notification;
  notification.set_value(kHvCallDialServiceAddress, vemo::makeString(address));
  notification.set_value(kHvCallDialServiceSource, vemo::makeString(source));
  notification.set_value(kHvCallDialServiceCallType, vemo::makeString(asString(callType)));
  const char* providerName = asString(provider);
  notification.set_value(kHvCallDialServiceProvider, providerName ? vemo::makeString(providerName) : vemo::object());
  logSending(kHvEventCallServiceRequestDial, notification, nullptr);
  if (reply) reply(kHvEventCallServiceRequestDial, notification);
}

void CallNotificationsHandler::sendAlternateCallNotification(const vemo::object& target, HvEvent event,
                                                             const AlternateCallRecord& record, int64_t duration,
                                                             const vemo::Uuid& uuid) {
  vemo::dict notification;
  vemo::dict additional;
  const int wire = toWire(event);
  if (wire == 115 || wire == 117) {
    vemo::dict call;
    call.set_value("kUuid", vemo::makeData(uuid.data(), uuid.size()));
    call.set_value("kCallStartTime", vemo::makeInt64(static_cast<int64_t>(record.fStartTime)));
    call.set_value("kCallDuration", vemo::makeInt64(duration));
    call.set_value("kCallFlags", vemo::makeInt64(record.fCallFlags));
    call.set_value("kExternalId", vemo::makeInt64(record.fExternalId));
    call.set_value("kCallSessionStart", vemo::object());
    call.set_value("kPhoneNumber", vemo::makeString(record.fAddress));
    call.set_value("kCallName", vemo::makeString(""));
    call.set_value("kSource", vemo::makeString(record.fSource));
    call.set_value("kMobileCountryCode", vemo::makeInt64(record.fMobileCountryCode));
    call.set_value("kISOCountryCode", vemo::makeString(record.fIsoCountryCode));
    additional.set_value(kHvCallProcessing, call);
  } else {
    HVU_LOG_STREAM(callLogger(), 40) << nameOf(event) << " does not need any extra info. Sending.";
  }
  logSending(event, notification, &additional);
  if (target.isConnection()) {
    HVU_LOG_STREAM(callLogger(), 20) << "Sending notification " << nameOf(event) << " to specific client connection "
                                     << target.description();
    clientEventSink().sendEventToConnection(target, event, notification, additional);
  } else {
    HVU_LOG_STREAM(callLogger(), 20) << "Sending notification " << nameOf(event) << " to all registered";
    clientEventSink().sendEventWithPublicVariant(event, notification, additional, makePublicVariant(additional));
  }
}

void CallNotificationsHandler::sendCallFrequencyLevelUpdate(bool input, const CallInfo& call, TsTypeRef level) {
  if (!call.hasValidUUID()) {
    HVU_LOG_STREAM(callLogger(), 20) << "sendCallFrequencyLevelUpdate() - Invalid callInfo: " << asString(call);
    return;
  }
  vemo::dict notification;
  vemo::dict additional;
  notification.set_value(kHvCallAudioFrequencyLevel, toMessageValue(level));
  additional.set_value(kHvCallProcessing, currentCallDictionary(call));
  clientEventSink().sendEventToClients(input ? kHvEventCallInputFrequencyLevel : kHvEventCallOutputFrequencyLevel,
                                       notification, additional);
}

void CallNotificationsHandler::sendPullCallIsPossible(bool possible) {
  sendFlag(kHvEventPullCallIsPossible, kHvPullCallIsPossible, possible);
}

void CallNotificationsHandler::sendCallAudioToneRelay(const CallInfo& call, const std::string& toneStandard) {
  if (!call.hasValidUUID()) return logCannotSend(kHvEventCallAudioToneRelay);
  int64_t standard = 0;
  if (strcasecmp(toneStandard.c_str(), "CEPT") == 0) standard = 1;
  if (strcasecmp(toneStandard.c_str(), "HK") == 0) standard = 2;
  vemo::dict notification;
  vemo::dict additional;
  notification.set_value(kHvCallAudioToneStandard, vemo::makeInt64(standard));
  additional.set_value(kHvCallProcessing, currentCallDictionary(call));
  clientEventSink().sendEventToClients(kHvEventCallAudioToneRelay, notification, additional);
}

void CallNotificationsHandler::sendSetupAudioInterruptionsChanged(bool shouldSetup, const CallInfo& call) {
  // A record that describes no call has no dictionary to carry: nothing is sent.
  if (!call.hasValidUUID()) return logCannotSend(kHvEventSetupAudioInterruptionsChanged);
  vemo::dict notification;
  vemo::dict additional;
  notification.set_value(kHvCallShouldSetupAudioInterruptions, vemo::makeBool(shouldSetup));
  additional.set_value(kHvCallProcessing, currentCallDictionary(call));
  logSending(kHvEventSetupAudioInterruptionsChanged, notification, &additional, " and additional dictionary of ");
  clientEventSink().sendEventToClients(kHvEventSetupAudioInterruptionsChanged, notification, additional);
}
