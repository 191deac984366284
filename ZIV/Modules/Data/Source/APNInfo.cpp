#include "ZIV/Modules/Data/Includes/APNInfo.h"

#include <cstdio>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

using hvu::ts::TsMutableDictionarySharedRef;

const char* asString(APNInfoSource source) {
  switch (source) {
    case kAPNInfoSourceEULBO: return "EU-LBO";
    case kAPNInfoSourceUI: return "UI";
    case kAPNInfoSourceVIRU: return "VIRU";
    case kAPNInfoSourceOMA: return "OMA";
    case kAPNInfoSourceCB: return "CB";
    case kAPNInfoSourceSpecial: return "Special";
  }
  return "???";
}

namespace {

std::string stringOf(TsDictionaryRef dict, std::string_view key) {
  TsStringRef s = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(dict, key));
  return s ? std::string(TsStringGetView(s)) : std::string();
}

// Integers only: a value of another type counts as absent.
bool numberOf(TsDictionaryRef dict, std::string_view key, int64_t& out) {
  TsNumberRef n = hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(dict, key));
  if (!n) return false;
  TsNumberGetInt64(n, &out);
  return true;
}

uint32_t maskOf(TsDictionaryRef dict, std::string_view key) {
  int64_t v = 0;
  return numberOf(dict, key, v) ? static_cast<uint32_t>(v) : 0;
}

bool boolOf(TsDictionaryRef dict, std::string_view key) {
  TsBooleanRef b = hvu::ts::as<TsBooleanRef>(TsDictionaryGetValueForKey(dict, key));
  return b && TsBooleanGetValue(b);
}

void setString(TsMutableDictionaryRef dict, std::string_view key, const std::string& value) {
  auto s = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(value));
  TsDictionarySetValueForKey(dict, key, s);
}

void setInt64(TsMutableDictionaryRef dict, std::string_view key, int64_t value) {
  auto n = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt64(value));
  TsDictionarySetValueForKey(dict, key, n);
}

void copyKey(TsDictionaryRef from, TsMutableDictionaryRef to, std::string_view key) {
  if (TsTypeRef v = TsDictionaryGetValueForKey(from, key)) TsDictionarySetValueForKey(to, key, v);
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

std::shared_ptr<APNInfo> APNInfo::fromDictionary(APNInfoSource source, TsDictionaryRef dict, int32_t position) {
  auto apn = std::make_shared<APNInfo>();
  apn->fSource = source;
  apn->fId = source * 10 + position;
  if (!hvu::ts::isA<TsDictionaryRef>(dict)) return apn;
  apn->credentialsFromDictionary(dict);
  apn->fTypeMask = maskOf(dict, "type-mask");
  apn->fTechTypeMask = maskOf(dict, "tech-type-mask");
  // A user-entered APN keeps unset masks: the user storage's look-up fills them later.
  const uint32_t protocolDefault = source == kAPNInfoSourceUI ? 0 : 1;
  auto protocols = [&](std::string_view key) {
    const uint32_t v = maskOf(dict, key);
    return v ? v : protocolDefault;
  };
  apn->fAllowedProtocolMask = protocols("AllowedProtocolMask");
  apn->fAllowedProtocolMaskInRoaming = protocols("AllowedProtocolMaskInRoaming");
  apn->fDefaultProtocolMask = protocols("DefaultProtocolMask");
  int64_t noDNS = 0;
  apn->fAllowNoDNS = numberOf(dict, "AllowNoDNS", noDNS) && noDNS == 1;
  apn->fSupportSwitchOver = boolOf(dict, "SupportSwitchOver");
  apn->fWaitForBringUpComplete = boolOf(dict, "WaitForBringUpComplete");
  apn->fPcoContainerId = static_cast<uint16_t>(maskOf(dict, "PcoContainerId"));
  apn->fProxyConfiguration = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(dict, "ProxyConfiguration"));
  return apn;
}

TsMutableDictionarySharedRef APNInfo::credentialsToDictionary() const {
  auto dict = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  setString(dict, "apn", fApn);
  setString(dict, "username", fUsername);
  setString(dict, "password", fPassword);
  if (!fAuthType.empty()) setString(dict, "auth_type", fAuthType);
  return dict;
}

void APNInfo::credentialsFromDictionary(TsDictionaryRef dict) {
  fApn = stringOf(dict, "apn");
  fUsername = stringOf(dict, "username");
  fPassword = stringOf(dict, "password");
  fAuthType = stringOf(dict, "auth_type");
}

TsMutableDictionarySharedRef APNInfo::toDictionary() const {
  auto dict = credentialsToDictionary();
  setInt64(dict, "type-mask", fTypeMask);
  if (fTechTypeMask) setInt64(dict, "tech-type-mask", fTechTypeMask);
  if (fAllowedProtocolMask) setInt64(dict, "AllowedProtocolMask", fAllowedProtocolMask);
  if (fAllowedProtocolMaskInRoaming) setInt64(dict, "AllowedProtocolMaskInRoaming", fAllowedProtocolMaskInRoaming);
  if (fDefaultProtocolMask) setInt64(dict, "DefaultProtocolMask", fDefaultProtocolMask);
  if (fAllowNoDNS) {
    auto one = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(1));
    TsDictionarySetValueForKey(dict, "AllowNoDNS", one);
  }
  TsDictionarySetValueForKey(dict, "SupportSwitchOver", TsBooleanGet(fSupportSwitchOver));
  TsDictionarySetValueForKey(dict, "WaitForBringUpComplete", TsBooleanGet(fWaitForBringUpComplete));
  setInt64(dict, "PcoContainerId", fPcoContainerId);
  return dict;
}

bool APNInfo::operator==(const APNInfo& o) const {
  const bool proxiesEqual = (!fProxyConfiguration && !o.fProxyConfiguration) ||
                            (fProxyConfiguration && o.fProxyConfiguration &&
                             TsEqual(fProxyConfiguration.get(), o.fProxyConfiguration.get()));
  return fSource == o.fSource && fApn == o.fApn && fUsername == o.fUsername && fPassword == o.fPassword &&
         fAuthType == o.fAuthType && fId == o.fId && fTypeMask == o.fTypeMask && fTechTypeMask == o.fTechTypeMask &&
         fAllowedProtocolMask == o.fAllowedProtocolMask &&
         fAllowedProtocolMaskInRoaming == o.fAllowedProtocolMaskInRoaming &&
         fDefaultProtocolMask == o.fDefaultProtocolMask && fSupportSwitchOver == o.fSupportSwitchOver &&
         fWaitForBringUpComplete == o.fWaitForBringUpComplete && fPcoContainerId == o.fPcoContainerId &&
         fAllowNoDNS == o.fAllowNoDNS && proxiesEqual;
}

bool isSameAPN(const APNInfo& a, const APNInfo& b, bool compareTechTypeMask, bool atHome) {
  if (a.fApn != b.fApn || a.fUsername != b.fUsername || a.fPassword != b.fPassword || a.fAuthType != b.fAuthType) {
    return false;
  }
  if (a.fDefaultProtocolMask != b.fDefaultProtocolMask) return false;
  if (compareTechTypeMask ? a.fTechTypeMask != b.fTechTypeMask : a.fTypeMask != b.fTypeMask) return false;
  return atHome ? a.fAllowedProtocolMask == b.fAllowedProtocolMask
                : a.fAllowedProtocolMaskInRoaming == b.fAllowedProtocolMaskInRoaming;
}

std::string APNInfo::shortName() const { return std::string(asString(fSource)) + "." + std::to_string(fId); }

std::string APNInfo::credentialsToString() const {
  return "name:'" + fApn + "', username:'" + fUsername + "', auth-type:'" + fAuthType + "'";
}

std::string APNInfo::toString() const {
  std::string out = "src:" + shortName() + ", " + credentialsToString();
  out += ", type-mask:" + connectionMaskToString(fTypeMask) + "(0x" + hex(fTypeMask) + ")";
  if (fTechTypeMask) out += ", tech-type-mask:" + connectionMaskToString(fTechTypeMask) + "(0x" + hex(fTechTypeMask) + ")";
  if (fAllowedProtocolMask) out += ", AllowedProtocolMask:0x" + hex(fAllowedProtocolMask);
  if (fAllowedProtocolMaskInRoaming) out += ", AllowedProtocolMaskInRoaming:0x" + hex(fAllowedProtocolMaskInRoaming);
  if (fDefaultProtocolMask) out += ", DefaultProtocolMask:0x" + hex(fDefaultProtocolMask);
  if (fInactivity) out += ", inactivity:" + std::to_string(fInactivity);
  out += ", tech-mask:0x" + hex(fTechMask) + " " + asString(WirelessTechnologyList(fTechMask));
  if (fAllowNoDNS) out += ", allow no DNS";
  if (fSupportSwitchOver) out += ", support SwitchOver";
  if (fWaitForBringUpComplete) out += ", need to wait for bring up complete";
  if (fPcoContainerId) out += ", Pco Container Id:" + hex(fPcoContainerId);
  // A proxy may carry its own password: printed redacted like any message.
  if (fProxyConfiguration) {
    out += ", proxy:{" + redactedDescription(hvu::ts_to_vemo(fProxyConfiguration.get())) + "}";
  } else {
    out += ", no proxy";
  }
  return out;
}

TsMutableDictionarySharedRef makeUIAPNCandidate(TsDictionaryRef source) {
  auto dict = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  if (!hvu::ts::isA<TsDictionaryRef>(source)) return dict;
  for (std::string_view key : {"apn", "username", "password", "type-mask", "AllowedProtocolMask", "DefaultProtocolMask"}) {
    copyKey(source, dict, key);
  }
  return dict;
}
