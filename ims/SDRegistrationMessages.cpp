#include "ims/SDRegistrationMessages.h"

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "ims/ImsProtocolKeys.h"

namespace {

TsMutableDictionaryRef createParams(uint64_t daemonServices, bool onIWLan) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(d, ims::kIMSRegServicesMask,
                             hvu::ts::makeTsNumber(static_cast<int64_t>(daemonServices)).get());
  TsDictionarySetValueForKey(
      d, ims::call::kPreferredMediaStackKey,
      hvu::ts::makeTsStringFromStdString(onIWLan ? ims::call::kPreferredMediaStackAP
                                                 : ims::call::kPreferredMediaStackBaseband)
          .get());
  TsDictionarySetValueForKey(
      d, ims::kIMSRegTransportMode,
      hvu::ts::makeTsStringFromStdString(onIWLan ? ims::kIMSRegTransportModeWifi : ims::kIMSRegTransportModeLTE)
          .get());
  return d;
}

TsNumberRef numberFor(TsDictionaryRef d, const char* key) {
  TsTypeRef value = TsDictionaryGetValueForKey(d, key);
  return value && TsGetTypeID(value) == TsNumberGetTypeID() ? static_cast<TsNumberRef>(value) : nullptr;
}

std::optional<int64_t> readInt(TsDictionaryRef d, const char* key) {
  TsNumberRef n = numberFor(d, key);
  int64_t v = 0;
  if (n && TsNumberGetInt64(n, &v)) return v;
  return std::nullopt;
}

bool readBool(TsDictionaryRef d, const char* key) {
  TsTypeRef value = TsDictionaryGetValueForKey(d, key);
  if (!value) return false;
  if (TsGetTypeID(value) == TsBooleanGetTypeID()) return TsBooleanGetValue(static_cast<TsBooleanRef>(value));
  if (auto n = readInt(d, key)) return *n != 0;
  return false;
}

}  // namespace

TsMutableDictionaryRef SDCreateRegistrationParams(uint64_t services, bool onIWLan) {
  return createParams(swapDaemonServiceMask(services) & 3, onIWLan);
}

TsMutableDictionaryRef SDCreateLimitedAccessParams(bool onIWLan) {
  // The daemon's limited-access services are always 1.
  return createParams(1, onIWLan);
}

std::optional<uint64_t> SDReadRegisteredServices(TsDictionaryRef event) {
  if (!event || TsGetTypeID(event) != TsDictionaryGetTypeID()) return std::nullopt;
  TsNumberRef n = numberFor(event, ims::kIMSRegServicesMask);
  uint64_t v = 0;
  if (n && TsNumberGetUInt64(n, &v)) return v;
  return std::nullopt;
}

SDRegistrationPolicy::Termination SDReadTermination(TsDictionaryRef event, bool onIWLan) {
  SDRegistrationPolicy::Termination t;
  if (!event || TsGetTypeID(event) != TsDictionaryGetTypeID()) return t;
  // The reason is an unsigned 8-bit value on the wire; anything else reads as its low byte.
  if (auto reason = readInt(event, ims::kIMSRegFailureReason)) t.fReason = static_cast<uint8_t>(*reason);
  if (auto retry = readInt(event, ims::kIMSRegRetryAfter)) t.fRetryAfter = *retry;
  t.fNetworkAware = readBool(event, ims::kIMSRegNetworkAware);
  if (!onIWLan) t.fFlushPackets = readInt(event, ims::kIMSRegSipError) == 408;
  return t;
}
