#include "Source/Handlers/RegistrationHandlers.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Assertions/WdVemoAssertionBase.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RegistrationFacades.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/LocalizationHandler.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kMaskRegistration = 0x2000;
constexpr uint32_t kMaskRegistrationInfo = 0x3000;
constexpr uint32_t kMaskMessageCenter = 0x20000;
constexpr uint32_t kMaskCallModel = 0x1000000;
constexpr uint32_t kCallTypeWiFiEmergency = 2;
constexpr uint32_t kCampOnlyMode = 8;
constexpr uint32_t kRegistrationStatusEmergency = 6;

using Service = PhoneServicesInterface::Service;

constexpr uint32_t kZivModuleReg = 1;  // "reg"
#define REG_LOG(...) HVU_LOG(makeModuleLogger(kZivModuleReg), 40, __VA_ARGS__)

// The network-reselection flag: false at start, cleared by a network selection.
std::mutex gReselectLock;
bool gNeedNetworkReselect = false;

bool needNetworkReselect() {
  std::lock_guard<std::mutex> held(gReselectLock);
  return gNeedNetworkReselect;
}
void clearNetworkReselect() {
  std::lock_guard<std::mutex> held(gReselectLock);
  gNeedNetworkReselect = false;
}

using namespace handler_values;

const char* onOff(bool on) { return on ? "ON" : "OFF"; }
std::string describe(const vemo::dict& information) {
  return information.isNull() ? std::string("none") : redactedDescription(information);
}


// The registration model, when the mask says there is one.
std::shared_ptr<RegistrationInterface> registration(uint32_t mask = kMaskRegistration) {
  if (!modelMaskContains(mask)) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getRegistrationModel() : nullptr;
}

// A relay capability answer into the reply: the flag under `flagKey`, the information when
// present. False when the relay has no answer yet.
bool putCapability(vemo::dict& reply, const char* flagKey,
                   const std::optional<PhoneServicesInterface::CapabilityAnswer>& answer) {
  if (!answer) return false;
  setBool(reply, flagKey, answer->flag);
  if (!answer->information.isNull()) reply.set_value("kTelephonyCapabilityInformation", answer->information);
  return true;
}

vemo::dict networkDictionary(const RegistrationInterface::NetworkInfo& info) {
  vemo::dict d;
  setString(d, kHvRegistrationNetworkName, info.fName);
  setString(d, kHvRegistrationNetworkCode, info.fCode);
  setInt(d, kHvRegistrationRadioAccessTechnology, info.fRat);
  return d;
}

std::string threeDigits(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%03u", value);
  return text;
}

// ---- requests

void handleDataMode(const vemo::dict&, vemo::dict& reply) {
  if (std::shared_ptr<RegistrationInterface> reg = registration()) setInt(reply, "kRegistrationDataMode", reg->getDataMode());
}

void handleUpdateRegisteredLocationStatus(const vemo::dict& request) {
  auto services = PhoneServicesInterface::getInstance();
  bool matched = false;
  vemo::dict information = dictArg(request, "kTelephonyCapabilityInformation");
  // The sender's order: which service is forced first matters to the relay.
  if (!information.isNull()) {
    information.forEach([&](const std::string& key, const vemo::object& value) {
      const bool on = value.isBool() && value.boolValue();
      if (key == kHvCapabilityAgent2) {
        services->forceUpdateAccountStatus(PhoneServicesInterface::kServiceWiFiCalling, on);
        matched = true;
      } else if (key == kHvCapabilityPhoneServices) {
        services->forceUpdateAccountStatus(PhoneServicesInterface::kServiceKeswold, on);
        matched = true;
      }
      return true;
    });
  }
  if (!matched) {
    services->forceUpdateAccountStatus(PhoneServicesInterface::kServiceWiFiCalling, true);
    services->forceUpdateAccountStatus(PhoneServicesInterface::kServiceKeswold, true);
  }
}

// The operator name, localised in the default bundle's "Carriers" table when asked. A table or
// string that is missing keeps the model's name.
std::string operatorName(RegistrationInterface& reg, bool localize) {
  std::string name = reg.getOperatorName();
  if (!localize || name.empty()) return name;
  auto l10n = LocalizationHandler::instance();
  if (!l10n) return name;
  auto key = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(name));
  hvu::ts::TsStringSharedRef localized =
      l10n->localizeWithDefaultBundle(TSSTR(kLocalizationTableCarriers), key, false);
  return localized ? std::string(TsStringGetView(localized)) : name;
}

void putRATSelection(vemo::dict& reply, RegistrationInterface& reg, bool withBands) {
  RegistrationInterface::RATSelection selection;
  reg.getRATSelection(selection);
  setInt(reply, "kRegistrationRATSelection", selection.fSelection);
  setInt(reply, "kRegistrationPreferredRAT", selection.fPreferred);
  if (withBands) setInt(reply, "kRegistrationBands", selection.fBands);
}

void getModelProperties(const vemo::dict& request, vemo::dict& reply, RegistrationInterface& reg) {
  auto has = [&](const char* key) { return request.contains(key); };
  if (has("kRegistrationCauseCode")) setInt(reply, "kRegistrationCauseCode", reg.getRegistrationCauseCode());
  if (has("kRegistrationRAT")) setInt(reply, "kRegistrationRAT", reg.getRadioAccessTechnology());
  if (has("kRegistrationAllowedRAT")) setInt(reply, "kRegistrationAllowedRAT", reg.getRadioAccessTechnology());
  if (has("kRegistrationRATSelection")) {
    REG_LOG("server_HvGetRATSelection");
    putRATSelection(reply, reg, false);
  }
  if (has("kRegistrationStatus")) {
    uint32_t status = reg.getRegistrationStatus();
    // A device on the paired phone's carrier values shows emergency-only as not registered.
    if (status == kRegistrationStatusEmergency && !getProductConfiguration().fUsesOwnCarrierBundle) status = 1;
    setInt(reply, "kRegistrationStatus", status);
  }
  if (has("kRegistrationIsInHomeCountry")) setBool(reply, "kRegistrationIsInHomeCountry", true);
  if (has("kRegistrationIsDataAttached")) setBool(reply, "kRegistrationIsDataAttached", reg.isDataAttached());
  if (has("kRegistrationOperatorName")) {
    setString(reply, "kRegistrationOperatorName", operatorName(reg, boolArg(request, "kRegistrationLocalize")));
  }
  if (has("kRegistrationAbbrevOperatorName")) {
    setString(reply, "kRegistrationAbbrevOperatorName", reg.getOperatorShortName());
  }
  if (has("kRegistrationNetworkList")) {
    vemo::array list;
    const uint32_t count = reg.countAvailableNetworks();
    for (uint32_t i = 0; i < count; ++i) {
      RegistrationInterface::NetworkInfo info;
      if (reg.getNetworkInfo(i, info)) list.append(networkDictionary(info));
    }
    reply.set_value("kRegistrationNetworkList", list);
  }
  if (has("kRegistrationCurrentNetworkSelection")) {
    RegistrationInterface::NetworkInfo info;
    if (reg.getNetworkInfo(reg.countAvailableNetworks(), info)) {
      reply.set_value("kRegistrationCurrentNetworkSelection", networkDictionary(info));
    }
  }
  if (has("kRegistrationNeedNetworkReselect")) setBool(reply, "kRegistrationNeedNetworkReselect", needNetworkReselect());
  if (has("kRegistrationNetworkSelectionMode")) {
    setInt(reply, "kRegistrationNetworkSelectionMode", reg.getNetworkSelectionMode());
  }
  if (has("kRegistrationNetworkSelectionState")) {
    setInt(reply, "kRegistrationNetworkSelectionState", reg.getNetworkSelectionState());
  }
  if (has("kRegistrationServingPLMN")) setString(reply, "kRegistrationServingPLMN", reg.getServingPLMN());
  if (has("kRegistrationMCC")) {
    const uint32_t mcc = reg.getMobileCountryCode();
    if (mcc != RegistrationInterface::kUnknownCode) setString(reply, "kRegistrationMCC", threeDigits(mcc));
  }
  if (has("kRegistrationLastMCC")) {
    const uint32_t mcc = reg.getLastKnownMobileCountryCode();
    if (mcc != RegistrationInterface::kUnknownCode) setString(reply, "kRegistrationLastMCC", threeDigits(mcc));
  }
  if (has("kRegistrationMCCsForISO")) {
    std::vector<std::string> mccs = IsoMccCache::instance().copyMccsForIso(stringArg(request, "kRegistrationMCCsForISO"));
    if (!mccs.empty()) {
      vemo::array list;
      for (const std::string& mcc : mccs) list.append(vemo::makeString(mcc));
      reply.set_value("kRegistrationMCCsForISO", list);
    }
  }
  if (has("kRegistrationISOForMCC")) {
    std::string iso = IsoMccCache::instance().copyIsoForMcc(stringArg(request, "kRegistrationISOForMCC"));
    if (!iso.empty()) setString(reply, "kRegistrationISOForMCC", iso);
  }
  if (has("kRegistrationMNC")) {
    const uint32_t mnc = reg.getMobileNetworkCode();
    if (mnc != RegistrationInterface::kUnknownCode) {
      char text[16];
      const bool three = isThreeDigitMncForMcc(reg.getMobileCountryCode(), mnc);
      std::snprintf(text, sizeof text, three ? "%03u" : "%02u", mnc);
      setString(reply, "kRegistrationMNC", text);
    }
  }
  if (has("kRegistrationEmergencyCallBackMode")) {
    setBool(reply, "kRegistrationEmergencyCallBackMode", reg.isEmergencyCallBackMode());
  }
  if (has("kRegistrationServingCellInfo")) REG_LOG("_HvCopyServingCellInfo");
  if (has("kRegistrationBands")) putRATSelection(reply, reg, true);
  if (has("kRegistrationServingNetworkInfo")) {
    TsTypeRef qos = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TSSTR("QosSupported"), kTsBooleanFalse, false);
    const bool supported = TsGetTypeID(qos) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(qos));
    if (qos) TsRelease(qos);
    vemo::dict info;
    setBool(info, kHvQualityOfServiceAvailability, supported && getProductConfiguration().fQualityOfServiceAvailable);
    reply.set_value("kRegistrationServingNetworkInfo", info);
  }
  if (has("kRegistrationActiveWirelessTech")) {
    setInt(reply, "kRegistrationActiveWirelessTech",
           ratToWirelessTechnology(static_cast<RadioAccessTechnology>(reg.getRadioAccessTechnology())));
  }
  if (has("kRegistrationOnlyHomeNetwork")) {
    const bool only = reg.getEnableOnlyHomeNetwork();
    REG_LOG("Got enable only home network : %s", trueFalse(only));
    setBool(reply, "kRegistrationOnlyHomeNetwork", only);
  }
  if (has("kRegistrationMaxAllowedDataRate")) {
    setInt(reply, "kRegistrationMaxAllowedDataRate",
           static_cast<int64_t>(MaxDataRateManager::getInstance()->getMaxDataRate()));
  }
  if (has("kRegistrationSupportedDataRates")) {
    vemo::array rates;
    for (DataRate rate : MaxDataRateManager::getInstance()->getAvailableDataRates()) {
      rates.append(vemo::makeInt64(static_cast<int64_t>(rate)));
    }
    reply.set_value("kRegistrationSupportedDataRates", rates);
  }
}

void putAgentCapability(vemo::dict& reply, const char* flagKey, bool withFlag) {
  std::shared_ptr<CapabilitiesHandler> capabilities = CapabilitiesHandler::instance();
  CapabilitiesHandler::AgentCapability agent = capabilities ? capabilities->getAgentCapability()
                                                            : CapabilitiesHandler::AgentCapability{};
  if (withFlag) setBool(reply, flagKey, agent.fFlag);
  if (!agent.fInformation.isNull()) reply.set_value("kTelephonyCapabilityInformation", agent.fInformation);
}

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  const std::string capability = stringArg(request, "kTelephonyCapability");
  const bool hasCapability = request.contains("kTelephonyCapability");
  const bool wantsCanSet = request.contains("kTelephonyCapabilityCanSet");
  const bool wantsStatus = request.contains("kTelephonyCapabilityStatus");
  auto services = PhoneServicesInterface::getInstance();
  if (capability == kHvCapabilityPhoneServices) {
    if (wantsCanSet) {
      auto answer = services->getCapabilityCanSet(PhoneServicesInterface::kServiceKeswold);
      if (putCapability(reply, "kTelephonyCapabilityCanSet", answer)) {
        REG_LOG("PhoneServices CanSet = %s with [%s]", trueFalse(answer->flag), describe(answer->information).c_str());
      } else {
        REG_LOG("PhoneServices CanSet IS NOT READY");
      }
    } else if (wantsStatus) {
      auto answer = services->getCapabilityStatus(PhoneServicesInterface::kServiceKeswold);
      if (putCapability(reply, "kTelephonyCapabilityStatus", answer)) {
        REG_LOG("PhoneServices status request = %s", onOff(answer->flag));
      } else {
        REG_LOG("PhoneServices status IS NOT READY");
      }
    }
  }

  std::shared_ptr<RegistrationInterface> reg = registration();
  if (!reg) return;
  getModelProperties(request, reply, *reg);

  if (hasCapability && wantsStatus) {
    if (capability == kHvCapabilityAgent) {
      setBool(reply, "kTelephonyCapabilityStatus", imsRegistrationFacade().isVoLTEFeatureOn());
      putAgentCapability(reply, nullptr, false);
    } else if (capability == kHvCapabilityAgent2) {
      auto answer = services->getCapabilityStatus(PhoneServicesInterface::kServiceWiFiCalling);
      if (putCapability(reply, "kTelephonyCapabilityStatus", answer)) {
        REG_LOG("WiFiCalling status request = %s", onOff(answer->flag));
      } else {
        REG_LOG("WiFiCalling status IS NOT READY");
      }
    }
  }
  if (hasCapability && wantsCanSet) {
    if (capability == kHvCapabilityAgent) {
      putAgentCapability(reply, "kTelephonyCapabilityCanSet", true);
    } else if (capability == kHvCapabilityAgent2) {
      auto answer = services->getCapabilityCanSet(PhoneServicesInterface::kServiceWiFiCalling);
      if (putCapability(reply, "kTelephonyCapabilityCanSet", answer)) {
        REG_LOG("WiFiCalling CanSet = %s with [%s]", trueFalse(answer->flag), describe(answer->information).c_str());
      } else {
        REG_LOG("WiFiCalling CanSet IS NOT READY");
      }
    }
  }
}

void handleProviderName(const vemo::dict& request, vemo::dict& reply) {
  std::shared_ptr<RegistrationInterface> reg = registration();
  if (!reg) return;
  std::string name;
  if (boolArg(request, "kRegistrationUseCarrierBundle")) {
    TsTypeRef value = carrierSettings().copyValueFromDomain(TSSTR("com.vorlane.carrier"), TSSTR("CarrierName"), nullptr, false);
    if (TsGetTypeID(value) == kTsTypeIDString) name = std::string(TsStringGetView(static_cast<TsStringRef>(value)));
    if (value) TsRelease(value);
  }
  setString(reply, "kRegistrationProviderName", name.empty() ? reg->getServiceProviderName() : name);
}

void handleIsoCountryCode(const vemo::dict&, vemo::dict& reply) {
  if (!registration()) return;
  const std::string mcc = subscriberMcc();
  const std::string iso = IsoMccCache::instance().copyIsoForMcc(mcc);
  setString(reply, "kRegistrationMCC", mcc);
  setString(reply, "kRegistrationIsoCountryCode", iso);
  REG_LOG("MCC '%s', ISO '%s'", mcc.c_str(), iso.c_str());
}

// The preferred RAT sent with a RAT selection.
uint8_t preferredRatFor(uint8_t rat, uint8_t requested) {
  switch (rat) {
    case 255: case 0: case 2: case 4: case 8: case 12: case 16: case 32:
      return rat;
    case 1:
      return 2;
    case 3:
      return requested == 1 ? 1 : 2;
    default:
      return requested;
  }
}

void handleSetProperty(const vemo::dict& request) {
  std::shared_ptr<RegistrationInterface> reg = registration();
  if (!reg) return;
  if (request.contains("kRegistrationRAT")) {
    const auto rat = static_cast<uint8_t>(intArg(request, "kRegistrationRAT"));
    const auto requested = static_cast<uint8_t>(intArg(request, "kRegistrationPreferredRAT"));
    REG_LOG("server_HvSetRATSelection, rat = %d", rat);
    RegistrationInterface::RATSelection selection;
    selection.fSelection = rat;
    selection.fPreferred = preferredRatFor(rat, requested);
    if (request.contains("kRegistrationBands")) {
      selection.fBands = static_cast<uint32_t>(intArg(request, "kRegistrationBands"));
    }
    kmd::metrics::submitRatSelectionChange(rat);
    reg->setRATSelection(selection);
  }
  if (request.contains("kRegistrationCurrentNetworkSelection")) {
    clearNetworkReselect();
    reg->selectNetwork(stringArg(request, "kRegistrationCurrentNetworkSelection"));
  }
  if (request.contains("kRegistrationAutomaticNetworkSelection")) {
    clearNetworkReselect();
    reg->automaticallySelectNetwork();
  }
  // "kRegistrationStateDurationReporting" is accepted and has no effect.
  if (request.contains("kRegistrationEmergencyCallBackMode")) {
    reg->enableEmergencyCallBackMode(boolArg(request, "kRegistrationEmergencyCallBackMode"));
  }
  if (request.contains("kRegistrationOnlyHomeNetwork")) {
    const bool only = boolArg(request, "kRegistrationOnlyHomeNetwork");
    REG_LOG("Setting enable only home network : %s", trueFalse(only));
    reg->setEnableOnlyHomeNetwork(only);
  }
}

void handleSetPropertySync(const vemo::dict& request, vemo::dict& reply) {
  const bool switchRequest = request.contains("kTelephonyCapability") && request.contains("kTelephonyCapabilityStatus");
  const std::string capability = stringArg(request, "kTelephonyCapability");
  const bool status = boolArg(request, "kTelephonyCapabilityStatus");
  const vemo::dict information = dictArg(request, "kTelephonyCapabilityInformation");
  auto services = PhoneServicesInterface::getInstance();
  if (switchRequest && capability == kHvCapabilityPhoneServices) {
    REG_LOG("PhoneServices Set %s, %s", onOff(status), describe(information).c_str());
    services->setCapability(PhoneServicesInterface::kServiceKeswold, status, information);
  }
  if (!registration()) return;
  if (switchRequest) {
    if (capability == kHvCapabilityAgent) {
      if (auto capabilities = CapabilitiesHandler::instance()) capabilities->setAgentCapability(status);
    } else if (capability == kHvCapabilityAgent2) {
      REG_LOG("WiFiCalling Set %s", onOff(status));
      services->setCapability(PhoneServicesInterface::kServiceWiFiCalling, status, information);
    }
  }
  if (request.contains("kRegistrationMaxAllowedDataRate")) {
    setBool(reply, "kRegistrationMaxAllowedDataRate",
            MaxDataRateManager::getInstance()->setMaxDataRate(
                dataRateFromRequest(intArg(request, "kRegistrationMaxAllowedDataRate"))));
  }
}

void handleFetchTimeFromNetwork(const vemo::dict&, vemo::dict& reply) { setInt(reply, "kNetworkTimeFetchResult", 0); }

void handleNothing(const vemo::dict&) {}

void handleFetchNetworkList(const vemo::dict&) {
  if (std::shared_ptr<RegistrationInterface> reg = registration()) reg->fetchNetworkList();
}

void handleAddNotificationAssertion(const vemo::dict& request, vemo::dict& reply) {
  if (!registration()) return;
  vemo::object name = request.get_value("kRegistrationAssertionName");
  const std::string client = name.isString() ? name.stringValue() : std::string("<no name>");
  if (!WdVemoAssertionBase::isClientNameAllowed(client)) {
    // Refused before it is logged or stored.
    REG_LOG("Refusing a notification assertion for a kRegistrationAssertionName of %zu bytes (at most %zu)",
            client.size(), WdVemoAssertionBase::kMaxClientNameBytes);
    setInt(reply, "kPosixError", EINVAL);
    return;
  }
  REG_LOG("%s is adding a registration notifications to be turned on during low power mode", client.c_str());
  WdVemoServer::addAssertion("reg", request.remoteConnection(), client);
  setBool(reply, "kRegistrationAddNotificationAssertion", true);
}

void handleCopyInfo(const vemo::dict& request, vemo::dict& reply) {
  if (std::shared_ptr<RegistrationInterface> reg = registration(kMaskRegistrationInfo)) {
    if (request.contains("kRegistrationStatus")) setInt(reply, "kRegistrationStatus", reg->getRegistrationStatus());
    if (request.contains("kRegistrationDisplayStatus")) {
      setInt(reply, "kRegistrationDisplayStatus", reg->getRegistrationDisplayStatus());
    }
    if (request.contains("kRegistrationIsForcedRegisteredHome")) {
      setBool(reply, "kRegistrationIsForcedRegisteredHome", reg->isForcedRegisteredHome());
    }
    if (request.contains("kRegistrationIsInHomeCountry")) setBool(reply, "kRegistrationIsInHomeCountry", true);
    if (request.contains("kRegistrationCampOnly")) {
      ZIVRadioModule* radio = getRadioModule();
      setBool(reply, "kRegistrationCampOnly", radio && radio->inOperatingMode(kCampOnlyMode));
    }
  }
  if (request.contains("kRegistrationAgentStatus")) {
    const ImsRegistrationState ims = imsRegistrationFacade().isAPRegistered();
    bool a = false;
    bool b = false;
    if (ims.fRegistered) {
      a = (ims.fServiceMask & 1) != 0;
      b = (ims.fServiceMask & 2) != 0;
    } else if (modelMaskContains(kMaskMessageCenter)) {
      b = isSmsOverImsAvailable();
    }
    vemo::array status;
    if (a) status.append(vemo::makeString(kHvRegistrationIStatus2));
    if (b) status.append(vemo::makeString(kHvRegistrationIStatus1));
    reply.set_value("kRegistrationAgentStatus", status);
  }
  if (request.contains("kRegistrationIMSContext")) {
    const ImsRegistrationState ims = imsRegistrationFacade().isAPRegistered();
    if (ims.fRegistered) {
      setString(reply, "kRegistrationIMSTransportType",
                ims.fTransport == 1 ? kHvRegistrationIMSTransportTypeWiFi : kHvRegistrationIMSTransportTypeCellular);
      setString(reply, "kRegistrationIMSContext",
                ims.fOverWiFi ? kHvRegistrationIMSContextWiFi : kHvRegistrationIMSContextCellular);
    } else {
      setString(reply, "kRegistrationIMSContext", "None");
    }
  }
}

// The public cell id, the public signal strength and the band information: nothing to answer
// beyond the registration gate, with or without a model.
void handleEmptyReply(const vemo::dict&, vemo::dict&) {}

void handleSetBandInfo(const vemo::dict& request) {
  if (!registration()) return;
  (void)intArg(request, "kRegistrationBands");  // read, not applied
}

void handleGetLTEWithCDRXState(const vemo::dict&, vemo::dict& reply) {
  if (modelMaskContains(kMaskRegistration)) setInt(reply, "kLTEWithCDRXState", 2);
}

// ---- phone-services devices, civic location and E911

void handleSetCivicInfo(const vemo::dict& request) {
  if (!modelMaskContains(kMaskCallModel)) return;
  if (!request.get_value("kCountryCodeBasedOnCurrentLocation").isString()) return;  // dropped silently
  hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->setCivicInfo(
      stringArg(request, "kCountryCodeBasedOnCurrentLocation"), stringArg(request, "kStateBasedOnCurrentLocation"),
      stringArg(request, "kCityBasedOnCurrentLocation"), stringArg(request, "kPostalCodeBasedOnCurrentLocation"));
}

void handleGetE911State(const vemo::dict&, vemo::dict& reply) {
  (void)modelMaskContains(kMaskRegistration);  // asked, and the answer is false either way
  setBool(reply, "kE911State", false);
}

void handleGetWifiE911State(const vemo::dict&, vemo::dict& reply) {
  bool active = false;
  if (modelMaskContains(kMaskCallModel)) active = isEmergencyCallActiveForCallType(kCallTypeWiFiEmergency);
  setBool(reply, "kWifiE911State", active);
}

bool asksPhoneServices(const vemo::dict& request) {
  return request.contains("kTelephonyCapability") && stringArg(request, "kTelephonyCapability") == kHvCapabilityPhoneServices;
}

void handleGetDeviceList(const vemo::dict& request, vemo::dict& reply) {
  if (!asksPhoneServices(request)) return;
  if (auto list = PhoneServicesInterface::getInstance()->copyDeviceList(PhoneServicesInterface::kServiceKeswold)) {
    reply.set_value("kPhoneServicesGetDeviceList", *list);
  } else {
    REG_LOG("PhoneServices device list IS NOT READY");
  }
}

void handleGetDeviceInfo(const vemo::dict& request, vemo::dict& reply) {
  if (!asksPhoneServices(request)) return;
  if (auto info = PhoneServicesInterface::getInstance()->copyDeviceInfo(PhoneServicesInterface::kServiceKeswold)) {
    reply.set_value("kPhoneServicesGetDeviceInfo", *info);
  } else {
    REG_LOG("PhoneServices device info IS NOT READY");
  }
}

using DeviceOperation = void (PhoneServicesInterface::*)(PhoneServicesInterface::Service,
                                                         const std::optional<std::string>&,
                                                         const std::optional<std::string>&);

// A device change of the relay service, given the phone-services capability and a device id.
void changeDevice(const vemo::dict& request, DeviceOperation operation) {
  if (!asksPhoneServices(request) || !request.contains("kPhoneServicesDeviceId")) return;
  auto optionalString = [&](const char* key) -> std::optional<std::string> {
    vemo::object v = request.get_value(key);
    if (!v.isString()) return std::nullopt;
    return v.stringValue();
  };
  auto services = PhoneServicesInterface::getInstance();
  ((*services).*operation)(PhoneServicesInterface::kServiceKeswold, optionalString("kPhoneServicesAccountId"),
                           optionalString("kPhoneServicesDeviceId"));
}

void handleAddDevice(const vemo::dict& r) { changeDevice(r, &PhoneServicesInterface::addDevice); }
void handleRemoveDevice(const vemo::dict& r) { changeDevice(r, &PhoneServicesInterface::removeDevice); }
void handleEnableDevice(const vemo::dict& r) { changeDevice(r, &PhoneServicesInterface::enableDevice); }
void handleDisableDevice(const vemo::dict& r) { changeDevice(r, &PhoneServicesInterface::disableDevice); }

const bool kRegistered = registerRequestHandlerInstaller(&installRegistrationHandlers);

}  // namespace

void setNetworkReselectForTesting(bool needed) {
  std::lock_guard<std::mutex> held(gReselectLock);
  gNeedNetworkReselect = needed;
}

void installRegistrationHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kRegistrationGetPublicCellId", &handleEmptyReply, kPermissionPublicCellId);
  registry.addReplyHandler("kRegistrationDataMode", &handleDataMode, kPermissionPublic);
  registry.addHandler("kRegistrationUpdateRegisteredLocationStatus", &handleUpdateRegisteredLocationStatus,
                      kPermissionSpi);
  registry.addReplyHandler("kRegistrationGetProperty", &handleGetProperty, kPermissionSpi);
  registry.addReplyHandler("kRegistrationGetPublicSignalStrength", &handleEmptyReply,
                           kPermissionPublicSignalStrength);
  registry.addReplyHandler("kRegistrationProviderName", &handleProviderName, kPermissionPublic);
  registry.addReplyHandler("kRegistrationIsoCountryCode", &handleIsoCountryCode, kPermissionPublic);
  registry.addHandler("kRegistrationSetProperty", &handleSetProperty, kPermissionSpi);
  registry.addReplyHandler("kRegistrationSetPropertySync", &handleSetPropertySync, kPermissionSpi);
  registry.addReplyHandler("kFetchTimeFromNetwork", &handleFetchTimeFromNetwork, kPermissionSpi);
  registry.addHandler("kSetTimeCacheValidityPeriod", &handleNothing, kPermissionSpi);
  registry.addHandler("kRegistrationFetchNetworkList", &handleFetchNetworkList, kPermissionSpi);
  registry.addHandler("kRegistrationTriggerStateDurationReport", &handleNothing, kPermissionSpi);
  registry.addReplyHandler("kRegistrationAddNotificationAssertion", &handleAddNotificationAssertion, kPermissionSpi);
  registry.addReplyHandler("kRegistrationCopyInfo", &handleCopyInfo, kPermissionSpi);
  registry.addReplyHandler("kRegistrationCopyBandInfo", &handleEmptyReply, kPermissionSpi);
  registry.addHandler("kRegistrationSetBandInfo", &handleSetBandInfo, kPermissionSpi);
  registry.addReplyHandler("kGetLTEWithCDRXState", &handleGetLTEWithCDRXState, kPermissionSpi);
  registry.addHandler("kSetCivicInfoBasedOnCurrentLocation", &handleSetCivicInfo, kPermissionSpi);
  registry.addReplyHandler("kGetE911State", &handleGetE911State, kPermissionSpi);
  registry.addReplyHandler("kGetWifiE911State", &handleGetWifiE911State, kPermissionSpi);
  registry.addReplyHandler("kPhoneServicesGetDeviceList", &handleGetDeviceList, kPermissionSpi);
  registry.addReplyHandler("kPhoneServicesGetDeviceInfo", &handleGetDeviceInfo, kPermissionSpi);
  registry.addHandler("kPhoneServicesAddDevice", &handleAddDevice, kPermissionSpi);
  registry.addHandler("kPhoneServicesRemoveDevice", &handleRemoveDevice, kPermissionSpi);
  registry.addHandler("kPhoneServicesEnableDevice", &handleEnableDevice, kPermissionSpi);
  registry.addHandler("kPhoneServicesDisableDevice", &handleDisableDevice, kPermissionSpi);
}
