#include "ims/SDRegistrationParams.h"

#include <cstdio>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ims/ImsProtocolKeys.h"

namespace {

using hvu::ts::TsTypeSharedRef;

void log40(const std::string& text) { HVU_LOG(makeNamedLogger("5wi"), 40, "%s", text.c_str()); }

TsTypeSharedRef config(const char* section, const char* key) {
  auto s = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(section));
  auto k = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  return TsTypeSharedRef::adopt(CopyIMSConfigValue(s.get(), k.get(), nullptr));
}

bool configBool(const char* section, const char* key, bool fallback) {
  TsTypeSharedRef v = config(section, key);
  if (!v || TsGetTypeID(v.get()) != TsBooleanGetTypeID()) return fallback;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(v.get()));
}

std::optional<std::string> configString(const char* section, const char* key) {
  TsTypeSharedRef v = config(section, key);
  if (!v || TsGetTypeID(v.get()) != TsStringGetTypeID()) return std::nullopt;
  return hvu::ts::asStdString(v.get());
}

std::vector<std::string> configStrings(const char* section, const char* key) {
  std::vector<std::string> out;
  TsTypeSharedRef v = config(section, key);
  if (!v || TsGetTypeID(v.get()) != TsArrayGetTypeID()) return out;
  auto array = static_cast<TsArrayRef>(v.get());
  for (TsIndex i = 0; i < TsArrayGetCount(array); ++i) {
    TsTypeRef item = TsArrayGetValueAtIndex(array, i);
    if (item && TsGetTypeID(item) == TsStringGetTypeID()) out.push_back(hvu::ts::asStdString(item));
  }
  return out;
}

bool usimFallbackSupport() { return configBool("SIM", "USIMFallbackSupport", true); }
bool ignoreIsim() { return configBool("SIM", "IgnoreISIM", false); }

SDIdentityFormat privateFormat() {
  if (!usimFallbackSupport()) return {SDIdentityUser::kImsi, SDIdentityDomain::k3gpp};
  return SDParseIdentityFormat(configString("SIM", "impiFormat").value_or("imsi@3gppDomain"));
}

std::vector<SDIdentityFormat> publicFormats() {
  std::vector<SDIdentityFormat> out;
  if (!usimFallbackSupport()) return out;
  for (const std::string& f : configStrings("SIM", "impuFormat")) out.push_back(SDParseIdentityFormat(f));
  return out;
}

std::string carrierDomain(const ims::UsimIdentity& usim) {
  const std::string home = SD3gppHomeDomain(usim.mcc, usim.mnc);
  const std::string domain = usimFallbackSupport() ? configString("SIM", "CarrierDomain").value_or(home) : home;
  HVU_LOG(makeNamedLogger("5wi"), 40, "USIM fallback mode: DOMAIN - %s", domain.c_str());
  return domain;
}

std::string identityOf(const SDIdentityFormat& f, const ims::UsimIdentity& usim, const std::string& carrier) {
  std::string user = f.user == SDIdentityUser::kMsisdn ? usim.phoneNumber.getDialString() : usim.imsi;
  switch (f.domain) {
    case SDIdentityDomain::kNone: return user;
    case SDIdentityDomain::kCarrier: return carrier.empty() ? user : user + "@" + carrier;
    case SDIdentityDomain::k3gpp: return user + "@" + SD3gppHomeDomain(usim.mcc, usim.mnc);
  }
  return user;
}

SDIdentities usimIdentities(const ims::UsimIdentity& usim) {
  SDIdentities out;
  const std::string carrier = carrierDomain(usim);
  out.privateIdentity = identityOf(privateFormat(), usim, carrier);
  HVU_LOG(makeNamedLogger("5wi"), 40, "USIM fallback mode: Private Identity - %s", out.privateIdentity.c_str());
  for (const SDIdentityFormat& f : publicFormats()) {
    out.publicIdentities.push_back((f.domain == SDIdentityDomain::kNone ? "tel:" : "sip:") + identityOf(f, usim, carrier));
  }
  if (out.publicIdentities.empty()) {
    out.publicIdentities.push_back("sip:" + usim.imsi + "@" + SD3gppHomeDomain(usim.mcc, usim.mnc));
  }
  HVU_LOG(makeNamedLogger("5wi"), 40, "USIM fallback mode: Num public identities - %lu",
          static_cast<unsigned long>(out.publicIdentities.size()));
  for (const std::string& id : out.publicIdentities) {
    HVU_LOG(makeNamedLogger("5wi"), 40, "USIM fallback mode: Public Identity - %s", id.c_str());
  }
  out.domain = carrier;
  return out;
}

void setString(TsMutableDictionaryRef d, const char* key, const std::string& value) {
  TsDictionarySetValueForKey(d, key, hvu::ts::makeTsStringFromStdString(value).get());
}
void setNumber(TsMutableDictionaryRef d, const char* key, int64_t value) {
  TsDictionarySetValueForKey(d, key, hvu::ts::makeTsNumber(value).get());
}
void setBool(TsMutableDictionaryRef d, const char* key, bool value) {
  TsDictionarySetValueForKey(d, key, value ? kTsBooleanTrue : kTsBooleanFalse);
}

int64_t daemonServices(uint64_t pref) { return static_cast<int64_t>(((pref & 1) << 1) | ((pref >> 1) & 1)); }

void setSimFiles(TsMutableDictionaryRef d, const SDIdentities& ids, std::vector<std::string> sim,
                 std::vector<std::string> pco) {
  ims::IsimFiles files;
  files.privateIdentity = ids.privateIdentity;
  files.publicIdentities = ids.publicIdentities;
  files.domain = ids.domain;
  files.simProxies = std::move(sim);
  files.pcoProxies = std::move(pco);
  TsDictionarySetValueForKey(d, ims::kIMSRegSimFiles, files.Serialize().get());
}

void setMediaStack(TsMutableDictionaryRef d, bool onIWLan) {
  setString(d, ims::call::kPreferredMediaStackKey,
            onIWLan ? ims::call::kPreferredMediaStackAP : ims::call::kPreferredMediaStackBaseband);
}

// The dictionary on the builder's sub-logger, the digest password left out.
void logDictionary(const char* subLogger, TsDictionaryRef d) {
  auto copy = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(d));
  TsDictionaryRemoveValue(copy.get(), TSSTR("kIMSRegDigestPassword"));
  HVU_LOG(makeNamedLogger(subLogger), 40, "info =%s", TsDescription(copy.get()).c_str());
}

std::string hex(uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(value));
  return buffer;
}
std::string dec(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*u", digits, value);
  return buffer;
}
std::string mccMnc(const MCC& mcc, const MNC& mnc) {
  return dec(mcc.value(), 3) + dec(mnc.value(), isThreeDigitMncForMcc(mcc.value(), mnc.value()) ? 3 : 2);
}

}  // namespace

SDIdentityFormat SDParseIdentityFormat(const std::string& format) {
  SDIdentityFormat f;
  const size_t at = format.find('@');
  f.user = format.substr(0, at) == "msisdn" ? SDIdentityUser::kMsisdn : SDIdentityUser::kImsi;
  if (at == std::string::npos) {
    f.domain = SDIdentityDomain::kNone;
  } else {
    f.domain = format.substr(at + 1) == "carrierDomain" ? SDIdentityDomain::kCarrier : SDIdentityDomain::k3gpp;
  }
  return f;
}

std::string SDThreeDigits(const std::string& text) {
  return text.size() >= 3 ? text : std::string(3 - text.size(), '0') + text;
}

std::string SD3gppHomeDomain(const std::string& mcc, const std::string& mnc) {
  return "ims.mnc" + SDThreeDigits(mnc) + ".mcc" + SDThreeDigits(mcc) + ".3gppnetwork.org";
}

SDIdentities SDChooseIdentities(const SDRegistrationInputs& in) {
  const bool fromIsim = !ignoreIsim() && ims::isUsable(in.isim);
  if (fromIsim) return {in.isim.files.privateIdentity, in.isim.files.publicIdentities, in.isim.files.domain};
  return usimIdentities(in.usim);
}

SDIdentities SDImsiBasedIdentities(const ims::UsimIdentity& usim) {
  SDIdentities out;
  out.domain = SD3gppHomeDomain(usim.mcc, usim.mnc);
  out.privateIdentity = usim.imsi + "@" + out.domain;
  out.publicIdentities = {"sip:" + out.privateIdentity};
  return out;
}

bool SDUsimSufficient(const ims::UsimIdentity& usim) {
  if (usim.imsi.empty() || usim.mcc.empty() || usim.mnc.empty()) return false;
  if (!usim.phoneNumber.getDialString().empty()) return true;
  if (privateFormat().user == SDIdentityUser::kMsisdn) return false;
  for (const SDIdentityFormat& f : publicFormats()) {
    if (f.user == SDIdentityUser::kMsisdn) return false;
  }
  return true;
}

std::string SDUsimPublicIdentity(const SDRegistrationInputs& in) {
  if (!SDUsimSufficient(in.usim)) return {};
  return usimIdentities(in.usim).publicIdentities.front();
}

std::string SDCellularAccessType(const SDRegistrationInputs& in) {
  const std::string band = in.rfBandType == 1   ? "TDD"
                           : in.rfBandType == 0 ? "FDD"
                                                : configString("Signaling", "RFBandType").value_or("FDD");
  switch (in.network.fDataMode) {
    case kGPRS: case kEDGE: return "3GPP-GERAN";
    case kWCDMA: case kHSDPA: case kHSUPA: return "3GPP-UTRAN-" + band;
    case keHRPD: return "3GPP2-1X-HRPD";
    case kLTE: return "3GPP-E-UTRAN-" + band;
    default: return "";
  }
}

std::string SDCellularAccessInfo(const SDRegistrationInputs& in) {
  const RegisteredNetworkInfo& n = in.network;
  switch (n.fDataMode) {
    case kGPRS: case kEDGE:
      if (!n.fGsmCell) return "";
      return mccMnc(n.fGsmCell->fMcc, n.fGsmCell->fMnc) + hex(n.fGsmCell->fAreaCode, 4) + hex(n.fGsmCell->fCellId, 4);
    case kWCDMA: case kHSDPA: case kHSUPA:
      if (n.fUmtsCell) {
        return mccMnc(n.fUmtsCell->fMcc, n.fUmtsCell->fMnc) + hex(n.fUmtsCell->fAreaCode, 4) + hex(n.fUmtsCell->fCellId, 7);
      }
      if (n.fTdscdmaCell) {
        return mccMnc(n.fTdscdmaCell->fMcc, n.fTdscdmaCell->fMnc) + hex(n.fTdscdmaCell->fAreaCode, 4) +
               hex(n.fTdscdmaCell->fCellId, 7);
      }
      return "";
    case keHRPD: {
      if (!n.fEvdoCell) return "";
      std::string out;
      for (uint8_t b : n.fEvdoCell->fSectorId) out += hex(b, 2);
      // The sector record has no subnet length of its own.
      return out + hex(0, 2);
    }
    case kLTE: {
      if (!n.fLteCell) return "";
      const ProductConfiguration& product = getProductConfiguration();
      if (!product.supportsVoiceCall() && !(product.fHasBaseband && TechSettings::isSupportOverCell())) return "";
      return mccMnc(n.fLteCell->fMcc, n.fLteCell->fMnc) + hex(n.fLteCell->fAreaCode, 4) + hex(n.fLteCell->fCellId, 7);
    }
    default:
      return "";
  }
}

std::string SDWifiAccessType() { return "IEEE-802.11a"; }
std::string SDWifiAccessInfo() { return configString("Signaling", "WifiAccessInfo").value_or("ffffffffffff"); }

bool SDAddAccessNetworkInfo(const SDRegistrationInputs& in, TsMutableDictionaryRef info, const std::string& context) {
  if (!info) {
    log40(context + ": No info dictionary");
    return false;
  }
  const std::string type = SDCellularAccessType(in);
  const std::string cell = SDCellularAccessInfo(in);
  if (in.onIWLan) {
    const std::string wifiType = SDWifiAccessType();
    const std::string wifiInfo = SDWifiAccessInfo();
    setString(info, ims::kIMSRegAccessNetworkType, wifiType);
    if (!wifiInfo.empty()) setString(info, ims::kIMSRegAccessNetworkInfo, wifiInfo);
    log40(context + ": IWLAN Access Type = " + wifiType + " Access Info = " + wifiInfo);
    setString(info, ims::kIMSRegLastAccessNetworkType, type);
    setString(info, ims::kIMSRegLastAccessNetworkInfo, cell);
    log40(context + ": IWLAN Last Access Type = " + type + " Last Access Info = " + cell);
    std::string campedType, campedInfo;
    if (in.campedAccess == 1) {
      campedType = wifiType;
      campedInfo = wifiInfo;
    } else if (in.campedAccess == 0) {
      campedType = type;
      campedInfo = cell;
    }
    setString(info, ims::kIMSCampedAccessNetworkType, campedType);
    setString(info, ims::kIMSCampedAccessNetworkInfo, campedInfo);
    log40(context + ": IWLAN Camped Access Type = " + campedType + " Camped Access Info = " + campedInfo);
    return true;
  }
  log40(context + ": Access Type = " + type + " Access Info = " + cell);
  if (!type.empty()) {
    setString(info, ims::kIMSRegAccessNetworkType, type);
    setString(info, ims::kIMSCampedAccessNetworkType, type);
  }
  if (!cell.empty()) {
    setString(info, ims::kIMSRegAccessNetworkInfo, cell);
    setString(info, ims::kIMSCampedAccessNetworkInfo, cell);
  }
  return !type.empty() && !cell.empty();
}

TsMutableDictionaryRef SDCreateInitialRegParams(const SDRegistrationInputs& in) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  const ProductConfiguration& product = getProductConfiguration();
  PhoneServicesInterface::IMSInfo relayed;
  if (product.supportsVoiceCall()) {
    log40("reading from devinfo\n");
    setSimFiles(d, SDChooseIdentities(in), in.isim.files.simProxies, in.pcoProxies);
    setString(d, ims::kIMSRegNetworkInterface, in.networkInterface);
    setNumber(d, ims::kIMSRegApplicationID, in.applicationId);
    setNumber(d, ims::kIMSRegServicesMask, daemonServices(in.imsPref));
    setBool(d, ims::kIMSRegIsPrimaryDevice, product.fIsPrimaryDevice);
    setString(d, ims::kIMSRegDeviceID, in.deviceId);
    setString(d, ims::kIMSRegDeviceSVN, in.deviceSvn);
    setString(d, ims::kIMSRegMDN, in.usim.phoneNumber.getDigits());
    setString(d, ims::kIMSRegIMSI, in.usim.imsi);
  } else {
    SDIdentities ids;
    std::string mdn, imsi, iface, deviceId, user, password;
    hvu::ts::TsDictionarySharedRef imsConfig;
    if (PhoneServicesInterface::getInstance()->copyIMSInfo(relayed)) {
      log40("reading from Nimbrel\n");
      ids.domain = relayed.realm;
      ids.privateIdentity = relayed.impi;
      ids.publicIdentities = relayed.impus;
      if (ids.publicIdentities.empty()) {
        ids.publicIdentities = {"sip:" + relayed.mdn + "@" + relayed.realm, "sip:" + relayed.imsi + "@" + relayed.realm};
      }
      mdn = relayed.mdn;
      imsi = relayed.imsi;
      iface = in.networkInterface;
      deviceId = in.deviceId;
      if (!relayed.impi.empty() && !relayed.password.empty()) {
        user = relayed.impi;
        password = relayed.password;
      }
      imsConfig = hvu::ts::TsDictionarySharedRef::adopt(PhoneServicesInterface::getInstance()->copyIMSConfig());
    } else {
      log40("reading from Brevin prefs\n");
      // The test identities are honoured only where test switches are; elsewhere every value of
      // this source is absent, so no digest pair goes out.
      if (_IsInternalOrCarrierBuild()) {
        ids.domain = GetTelephonyPrefString("Brevin_domain", "");
        ids.privateIdentity = GetTelephonyPrefString("Brevin_impi", "");
        ids.publicIdentities = {GetTelephonyPrefString("Brevin_impu", "")};
        mdn = GetTelephonyPrefString("Brevin_mdn", "");
        imsi = GetTelephonyPrefString("Brevin_imsi", "");
        iface = GetTelephonyPrefString("Brevin_iface", "");
        deviceId = GetTelephonyPrefString("Brevin_deviceId", "");
        user = ids.privateIdentity;
        password = GetTelephonyPrefString("Brevin_passwd", "");
      }
    }
    if (deviceId.empty()) {
      if (auto entitlements = CarrierEntitlementsInterface::getInstance(false)) deviceId = entitlements->getUniqueId();
    }
    setSimFiles(d, ids, {}, in.pcoProxies);
    setString(d, ims::kIMSRegNetworkInterface, iface);
    setNumber(d, ims::kIMSRegApplicationID, in.applicationId);
    setNumber(d, ims::kIMSRegServicesMask, daemonServices(in.imsPref));
    setBool(d, ims::kIMSRegIsPrimaryDevice, product.fIsPrimaryDevice);
    setString(d, ims::kIMSRegDeviceID, deviceId);
    setString(d, ims::kIMSRegDeviceSVN, in.deviceSvn);
    setString(d, ims::kIMSRegMDN, mdn);
    setString(d, ims::kIMSRegIMSI, imsi);
    if (!user.empty() && !password.empty()) {
      setString(d, ims::kIMSRegDigestUsername, user);
      setString(d, ims::kIMSRegDigestPassword, password);
    }
    if (imsConfig) TsDictionarySetValueForKey(d, ims::kIMSConfig, imsConfig.get());
  }
  setMediaStack(d, in.onIWLan);
  setString(d, ims::kIMSRegTransportMode, in.onIWLan ? ims::kIMSRegTransportModeWifi : ims::kIMSRegTransportModeLTE);
  SDAddAccessNetworkInfo(in, d, "createInitialRegParams");
  setString(d, ims::kIMSRegCountryOfOrigination, in.countryOfOrigination);
  setString(d, ims::kIMSRegMCC, SDThreeDigits(in.usim.mcc));
  setString(d, ims::kIMSRegMNC, SDThreeDigits(in.usim.mnc));
  // Nothing here gives a device reference.
  setString(d, ims::kIMSRegDeviceRefID, "");
  logDictionary("5wi:createInitialRegParams", d);
  return d;
}

TsMutableDictionaryRef SDCreateUpdatedRegParams(const SDRegistrationInputs& in) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  setNumber(d, ims::kIMSRegServicesMask, daemonServices(in.imsPref));
  setMediaStack(d, in.onIWLan);
  setString(d, ims::kIMSRegTransportMode, in.onIWLan ? ims::kIMSRegTransportModeWifi : ims::kIMSRegTransportModeLTE);
  setNumber(d, ims::kIMSRegApplicationID, in.applicationId);
  setString(d, ims::kIMSRegCountryOfOrigination, in.countryOfOrigination);
  SDAddAccessNetworkInfo(in, d, "createUpdatedRegParams");
  return d;
}

TsMutableDictionaryRef SDCreateLimitedAccessRegParams(const SDRegistrationInputs& in) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  const ProductConfiguration& product = getProductConfiguration();
  setSimFiles(d, SDImsiBasedIdentities(in.usim), {}, in.pcoProxies);
  setString(d, ims::kIMSRegNetworkInterface, in.networkInterface);
  setNumber(d, ims::kIMSRegApplicationID, in.applicationId);
  setNumber(d, ims::kIMSRegServicesMask, 1);
  setBool(d, ims::kIMSRegIsPrimaryDevice, product.fIsPrimaryDevice);
  setString(d, ims::kIMSRegDeviceID, in.deviceId);
  setString(d, ims::kIMSRegDeviceSVN, in.deviceSvn);
  setString(d, ims::kIMSRegMDN, in.usim.phoneNumber.getDigits());
  setString(d, ims::kIMSRegIMSI, in.usim.imsi);
  const std::string type = SDCellularAccessType(in);
  const std::string cell = SDCellularAccessInfo(in);
  setString(d, ims::kIMSRegAccessNetworkType, type);
  setString(d, ims::kIMSCampedAccessNetworkType, type);
  setMediaStack(d, in.onIWLan);
  log40("createLimitedAccessRegParams: Access Type = " + type + " Access Info = " + cell);
  if (!cell.empty()) {
    setString(d, ims::kIMSRegAccessNetworkInfo, cell);
    setString(d, ims::kIMSCampedAccessNetworkInfo, cell);
  }
  logDictionary("5wi:createLimitedAccessRegParams", d);
  return d;
}
