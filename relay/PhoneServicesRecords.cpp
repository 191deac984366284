#include "relay/PhoneServicesRecords.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

using entitlements::AuthenticationResponseData;
using entitlements::CertificateInfo;
using entitlements::KeswoldIMSCredential;

namespace {

void putString(TsMutableDictionaryRef d, const char* key, const std::string& value) {
  TsStringRef s = TsStringCreateWithStdString(value);
  TsDictionarySetValueForKey(d, key, s);
  TsRelease(s);
}

void putOptional(TsMutableDictionaryRef d, const char* key, const std::optional<std::string>& value) {
  if (value) putString(d, key, *value);
}

void putAdopted(TsMutableDictionaryRef d, const char* key, TsTypeRef value) {
  TsDictionarySetValueForKey(d, key, value);
  TsRelease(value);
}

TsTypeRef typed(TsDictionaryRef d, const char* key, TsTypeID type) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  return TsGetTypeID(v) == type ? v : nullptr;
}

std::optional<std::string> stringAt(TsDictionaryRef d, const char* key) {
  TsTypeRef v = typed(d, key, kTsTypeIDString);
  if (!v) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

// Leaves the field as it was when the key holds no string.
void readOptional(TsDictionaryRef d, const char* key, std::optional<std::string>& field) {
  if (auto s = stringAt(d, key)) field = std::move(s);
}

std::optional<int32_t> int32At(TsDictionaryRef d, const char* key) {
  TsTypeRef v = typed(d, key, kTsTypeIDNumber);
  if (!v) return std::nullopt;
  int64_t wide = 0;
  if (!TsNumberGetInt64(static_cast<TsNumberRef>(v), &wide)) return std::nullopt;
  return static_cast<int32_t>(wide);
}

}  // namespace

const char* asString(PSServiceStatus status) {
  switch (status) {
    case kServiceStatusDisabled: return "Disabled";
    case kServiceStatusActive: return "Active";
  }
  return "";
}

const char* asString(PSDeviceStatus status) {
  switch (static_cast<uint32_t>(status)) {
    case kDeviceStatusDefault: return "Default";
    case kDeviceStatusDisabled: return "Disabled";
    case kDeviceStatusEnabled: return "Enabled";
  }
  return "";
}

TsMutableDictionaryRef serializeCertificateSubject(const CertificateInfo& info) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  putOptional(d, "organization", info.organization);
  putOptional(d, "department", info.department);
  putOptional(d, "city", info.city);
  putOptional(d, "state", info.state);
  putOptional(d, "country", info.country);
  putOptional(d, "email", info.email);
  return d;
}

void deserializeCertificateSubject(CertificateInfo& info, TsDictionaryRef d) {
  readOptional(d, "organization", info.organization);
  readOptional(d, "department", info.department);
  readOptional(d, "city", info.city);
  readOptional(d, "state", info.state);
  readOptional(d, "country", info.country);
  readOptional(d, "email", info.email);
}

TsMutableDictionaryRef serializeConnectivityInfo(const AuthenticationResponseData& data) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  putOptional(d, "connectivity-auth-type", data.authType);
  if (data.certificateInfo) putAdopted(d, "certificate-info", serializeCertificateSubject(*data.certificateInfo));
  putOptional(d, "gateway-address", data.gateway);
  return d;
}

void deserializeConnectivityInfo(AuthenticationResponseData& data, TsDictionaryRef d) {
  readOptional(d, "connectivity-auth-type", data.authType);
  readOptional(d, "gateway-address", data.gateway);
  if (TsTypeRef cert = typed(d, "certificate-info", kTsTypeIDDictionary)) {
    data.certificateInfo = CertificateInfo{};
    deserializeCertificateSubject(*data.certificateInfo, static_cast<TsDictionaryRef>(cert));
  }
}

TsMutableDictionaryRef serializeIMSProvisioningInfo(const KeswoldIMSCredential& c) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  putOptional(d, "csr", c.csr);
  putOptional(d, "sip-uri", c.sipRegistrationUri);
  putOptional(d, "apn", c.apn);
  putOptional(d, "username", c.sipUsername);
  putOptional(d, "password", c.sipPassword);
  putOptional(d, "imsi", c.imsi);
  putOptional(d, "impu", c.publicIdentity);
  putOptional(d, "pcscf-address", c.proxyAddress);
  return d;
}

void deserializeIMSProvisioningInfo(KeswoldIMSCredential& c, TsDictionaryRef d) {
  readOptional(d, "csr", c.csr);
  readOptional(d, "sip-uri", c.sipRegistrationUri);
  readOptional(d, "apn", c.apn);
  readOptional(d, "username", c.sipUsername);
  readOptional(d, "password", c.sipPassword);
  readOptional(d, "imsi", c.imsi);
  readOptional(d, "impu", c.publicIdentity);
  readOptional(d, "pcscf-address", c.proxyAddress);
}

TsMutableDictionaryRef serializeIndividualCredentials(const KeswoldIndividualCfg& config) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  if (config.imsIndividualCredentials) {
    putAdopted(d, "imsIndividualCredentials", serializeIMSProvisioningInfo(*config.imsIndividualCredentials));
  }
  putOptional(d, "token", config.token);
  putOptional(d, "subscriberId", config.subscriberId);
  putOptional(d, "gatewayUsername", config.gatewayUsername);
  putOptional(d, "gatewayPassword", config.gatewayPassword);
  return d;
}

void deserializeIndividualCredentials(KeswoldIndividualCfg& config, TsDictionaryRef d) {
  if (TsTypeRef ims = typed(d, "imsIndividualCredentials", kTsTypeIDDictionary)) {
    config.imsIndividualCredentials = KeswoldIMSCredential{};
    deserializeIMSProvisioningInfo(*config.imsIndividualCredentials, static_cast<TsDictionaryRef>(ims));
  }
  readOptional(d, "token", config.token);
  readOptional(d, "subscriberId", config.subscriberId);
  readOptional(d, "gatewayUsername", config.gatewayUsername);
  readOptional(d, "gatewayPassword", config.gatewayPassword);
}

TsMutableDictionaryRef serializeIMSInfo(const IMSInfo& info) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  auto putNonEmpty = [d](const char* key, const std::string& value) {
    if (!value.empty()) putString(d, key, value);
  };
  putNonEmpty("imsi", info.imsi);
  putNonEmpty("impi", info.impi);
  if (!info.impus.empty()) {
    TsMutableArrayRef list = TsArrayCreateMutable();
    for (const std::string& impu : info.impus) {
      TsStringRef s = TsStringCreateWithStdString(impu);
      TsArrayAppendValue(list, s);
      TsRelease(s);
    }
    putAdopted(d, "impuList", list);
  }
  putNonEmpty("mdn", info.mdn);
  putNonEmpty("realm", info.realm);
  putNonEmpty("apn", info.apn);
  putAdopted(d, "ipVer", TsNumberCreateInt64(static_cast<int64_t>(info.ipVersion)));
  putNonEmpty("password", info.password);
  TsDictionarySetValueForKey(d, "allowNoDNS", TsBooleanGet(info.allowNoDns));
  putNonEmpty("mcc", info.mcc);
  putNonEmpty("mnc", info.mnc);
  return d;
}

void deserializeIMSInfo(IMSInfo& info, TsDictionaryRef d) {
  auto text = [d](const char* key) { return stringAt(d, key).value_or(std::string()); };
  info.imsi = text("imsi");
  info.impi = text("impi");
  info.impus.clear();
  if (TsTypeRef list = typed(d, "impuList", kTsTypeIDArray)) {
    TsArrayApply(static_cast<TsArrayRef>(list), [&info](TsTypeRef element) {
      info.impus.push_back(TsGetTypeID(element) == kTsTypeIDString
                               ? std::string(TsStringGetView(static_cast<TsStringRef>(element)))
                               : std::string());
    });
  }
  info.mdn = text("mdn");
  info.realm = text("realm");
  info.apn = text("apn");
  info.ipVersion = 0;
  if (TsTypeRef n = typed(d, "ipVer", kTsTypeIDNumber)) {
    int64_t wide = 0;
    if (TsNumberGetInt64(static_cast<TsNumberRef>(n), &wide)) info.ipVersion = static_cast<uint32_t>(wide);
  }
  info.password = text("password");
  TsTypeRef flag = typed(d, "allowNoDNS", kTsTypeIDBoolean);
  info.allowNoDns = flag && TsBooleanGetValue(static_cast<TsBooleanRef>(flag));
  info.mcc = text("mcc");
  info.mnc = text("mnc");
}

TsMutableDictionaryRef serializeE911AddressInfo(const std::optional<E911AddressInfo>& info) {
  if (!info) return nullptr;
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  putString(d, "displayName", info->fDisplayName);
  putString(d, "sipUserName", info->fSipUserName);
  putOptional(d, "addressUpdateURL", info->fAddressUpdateURL);
  if (info->fAddressUpdateToken) putString(d, "addressUpdateToken", kMaskedAddressUpdateToken);
  auto putStatus = [d](const char* key, auto status) {
    if (status) putAdopted(d, key, TsNumberCreateInt32(static_cast<int32_t>(*status)));
  };
  putStatus("addressStatus", info->fAddressStatus);
  putStatus("tcStatus", info->fTcStatus);
  putStatus("proviStatus", info->fProviStatus);
  putOptional(d, "address-ref-id", info->fAddressRefId);
  putOptional(d, "address-ref-id-expiry", info->fAddressRefIdExpiry);
  return d;
}

void deserializeE911AddressInfo(std::optional<E911AddressInfo>& info, TsDictionaryRef d) {
  if (!d) return;
  info = E911AddressInfo{};
  if (auto s = stringAt(d, "displayName")) info->fDisplayName = *s;
  if (auto s = stringAt(d, "sipUserName")) info->fSipUserName = *s;
  readOptional(d, "addressUpdateURL", info->fAddressUpdateURL);
  readOptional(d, "addressUpdateToken", info->fAddressUpdateToken);
  readOptional(d, "address-ref-id", info->fAddressRefId);
  readOptional(d, "address-ref-id-expiry", info->fAddressRefIdExpiry);
  if (auto n = int32At(d, "addressStatus")) info->fAddressStatus = static_cast<entitlements::RegisteredLocationStatus>(*n);
  if (auto n = int32At(d, "tcStatus")) info->fTcStatus = static_cast<entitlements::RegisteredTcStatus>(*n);
  if (auto n = int32At(d, "proviStatus")) info->fProviStatus = static_cast<entitlements::RegisteredProvisioningStatus>(*n);
}
