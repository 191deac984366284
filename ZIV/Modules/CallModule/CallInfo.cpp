/*
 * Turns one call record into what clients and logs see: a packed flags word, wall-clock times and
 * a text dump. The record holds uptime seconds, so the time helpers take both clocks from the
 * caller and shift by their difference. Nothing here changes the record or reads a clock, so equal
 * inputs give equal results.
 */
#include "ZIV/Modules/CallModule/CallInfo.h"

uint32_t CallInfo::getCallFlags() const {
  // Bits 16-17 are emptied first because the presentation value is ORed in below, and leftover
  // status bits would mix with it.
  uint32_t flags = static_cast<uint32_t>(fCallStatus) & ~0x30000u;
  if (fDirection == CallDirection::MobileTerminated) flags |= 0x80000000u;
  flags |= static_cast<uint32_t>(fPresentationIndicator) << 16;
  if (fMultiParty) {
    flags |= 0x40000000u;
  } else {
    flags &= ~0x40000000u;
  }
  if (fPhoneNumberType == PhoneNumberType::Voicemail) flags |= 0x20000000u;
  flags &= ~0xFF00u;
  // Only the low byte fits: an error of 17 adds 0x1100, and a value above 255 loses its upper
  // bits.
  if (fDisconnectError) flags |= (static_cast<uint32_t>(*fDisconnectError) & 0xFFu) << 8;
  if (fPhoneNumberType == PhoneNumberType::OTASP) flags |= 0x4000000u;
  if (fCallSubType == PhoneCallSubType::Wifi) flags |= 0x40000u;
  if (fCallSubType == PhoneCallSubType::VoLTE) flags |= 0x80000u;
  return flags;
}

ZIVError CallInfo::getDisconnectErrorCode() const { return fDisconnectError.value_or(kNoError); }

int32_t getCallStartTime(const CallInfo& info, int64_t now, uint64_t uptime) {
  if (info.fCallStatus == CallStatus::kIdle) return static_cast<int32_t>(now);
  if (info.fCallStatus == CallStatus::kDisconnected) {
    // Places the call as if it ended right now. With now 1000, start 50 and end 80 the result is
    // 970, which keeps the 30 second length.
    return static_cast<int32_t>(now + int64_t{info.fStartTime} - int64_t{info.fEndTime});
  }
  return static_cast<int32_t>(now + int64_t{info.fStartTime} - static_cast<int64_t>(uptime));
}

int32_t getCallDuration(const CallInfo& info, int64_t, uint64_t uptime) {
  if (info.fCallStatus == CallStatus::kIdle) return 0;
  if (info.fCallStatus == CallStatus::kDisconnected) {
    return static_cast<int32_t>(int64_t{info.fEndTime} - int64_t{info.fStartTime});
  }
  // A call that never became active has no duration (not the daemon's uptime).
  if (info.fStartTime == 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(uptime) - int64_t{info.fStartTime});
}

int32_t getCallSessionStart(const CallInfo& info, int64_t now, uint64_t uptime) {
  // A zero end time means the session still runs, so it is measured against the current uptime.
  const int64_t reference = info.fEndTime != 0 ? int64_t{info.fEndTime} : static_cast<int64_t>(uptime);
  return static_cast<int32_t>(now + int64_t{info.fSessionStartTime} - reference);
}

std::string asString(const CallInfo& info) {
  if (!info.hasValidUUID()) return "<no call>";
  std::string text;
  auto line = [&text](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\n';
  };
  line("UUID: ", uuidToString(info.fUuid));
  line("Call ID: ", std::to_string(info.fCallId));
  line("Phone Number: ", info.fPhoneNumber);
  line("Phone Number Type: ", asString(info.fPhoneNumberType));
  line("Call Sub Type: ", asString(info.fCallSubType));
  line("Caller Name: ", info.fCallerName);
  line("Presentation Indicator: ", asString(info.fPresentationIndicator));
  // This is the stored field, not the result of getCallDuration.
  line("Call Duration: ", std::to_string(info.fDuration));
  line("FirstCall: ", info.fFirstCall ? "1" : "0");
  line("BB Disconnect Error Code: ", std::to_string(info.fBasebandDisconnectCause));
  line("Wd Disconnect Error Code: ", std::to_string(static_cast<int32_t>(info.getDisconnectErrorCode())));
  line("Call Direction: ", asString(info.fDirection));
  line("Call Status: ", asString(info.fCallStatus));
  line("Is in Multi-Pary call: ", info.fMultiParty ? "1" : "0");
  return text;
}
