#include "Source/Handlers/SettingsModelHandlers.h"

#include <string>
#include <vector>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

namespace {

constexpr uint32_t kMaskSettings = 0x4000;
constexpr uint32_t kMaskSettingsAndRegistration = 0x6000;
constexpr const char* kCarrierDomain = "com.vorlane.carrier";

#define SET_LOG(...) HVU_LOG(makeNamedLogger("set"), 40, __VA_ARGS__)

using hvu::ts::TsSharedRef;

using namespace handler_values;

int32_t classArg(const vemo::dict& request) { return static_cast<int32_t>(intArg(request, "kSettingsModelClss")); }

// The settings model, when the mask says there is one.
std::shared_ptr<SettingsModelInterface> settingsModel(uint32_t mask = kMaskSettings) {
  if (!modelMaskContains(mask)) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getSettingsModel() : nullptr;
}

bool isRoaming() { return RoamingHandler::getInstance()->getRoamingStatus(0) == 1; }

// A carrier setting of the carrier domain (with the default bundle beneath it, unless
// `domainOnly`).
TsSharedRef<TsTypeRef> carrierValue(const char* key, bool domainOnly = false) {
  auto domain = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(kCarrierDomain));
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(key));
  CarrierSettingsLookup& lookup = carrierSettings();
  return TsSharedRef<TsTypeRef>::adopt(domainOnly ? lookup.copyValueFromDomain(domain.get(), name.get(), nullptr, false)
                                                  : lookup.copyValue(domain.get(), name.get(), nullptr, false));
}
std::optional<std::string> carrierString(const char* key, bool domainOnly = false) {
  TsSharedRef<TsTypeRef> v = carrierValue(key, domainOnly);
  if (!v || TsGetTypeID(v.get()) != TsStringGetTypeID()) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v.get())));
}
bool isTrue(TsTypeRef v) {
  return v && TsGetTypeID(v) == TsBooleanGetTypeID() && TsBooleanGetValue(static_cast<TsBooleanRef>(v));
}

// ---- reads

void getServiceCenterAddress(vemo::dict& reply) {
  SET_LOG(" ## server_HvGetServiceCenterAddressValue");
  auto model = settingsModel();
  if (!model) {
    setBool(reply, "kSettingsModelAvailable", false);
    setString(reply, "kSettingsModelServiceCenterAddress", "");
    return;
  }
  ZIVPhoneNumber address;
  if (!model->getServiceCenterAddress(&address)) return;
  setBool(reply, "kSettingsModelAvailable", true);
  setString(reply, "kSettingsModelServiceCenterAddress", address.getDialString());
}

// A model capability as a boolean: false when it answers nothing or another type.
bool modelBool(SettingsModelInterface& model, const char* key) {
  return isTrue(TsSharedRef<TsTypeRef>::adopt(model.copyCapability(key)).get());
}

void copySystemCapabilities(vemo::dict& reply) {
  SET_LOG("## server_HvSettingsCopySystemCapabilities");
  auto model = settingsModel();
  if (!model) return;
  const ProductConfiguration& config = getProductConfiguration();
  vemo::dict caps;
  setBool(caps, "apn", config.fSupportsApn);
  setBool(caps, "sim", config.fSupportsSim);
  setBool(caps, "sim-phonebook", config.fSupportsSimPhonebook);
  setBool(caps, "umts-device", config.fSupportsUMTS);
  setBool(caps, "c2k-device", config.fSupportsCDMA2000);
  setBool(caps, "cell-broadcast", config.fSupportsCellBroadcast);
  setBool(caps, "lte-device", config.fSupportsLTE);
  setBool(caps, "ota-activation", config.fSupportsOtaActivation);
  const bool callerId = modelBool(*model, "caller-id");
  const bool callWaiting = modelBool(*model, "call-waiting");
  const bool callForwarding = modelBool(*model, "call-forwarding");
  const bool simultaneous = modelBool(*model, "kSimultaneousCallAndDataSupported");
  const bool simultaneousNow = modelBool(*model, "kSimultaneousCallAndDataCurrentlySupported");
  const bool agent = modelBool(*model, "kAgentCapability");
  std::string conference = "kConferenceCallTypeUnknown";
  auto type = TsSharedRef<TsTypeRef>::adopt(model->copyCapability("kConferenceCallType"));
  if (type && TsGetTypeID(type.get()) == TsStringGetTypeID()) {
    conference = std::string(TsStringGetView(static_cast<TsStringRef>(type.get())));
  }
  setBool(caps, "caller-id", callerId);
  setBool(caps, "call-waiting", callWaiting);
  setBool(caps, "call-forwarding", callForwarding);
  setBool(caps, "kSimultaneousCallAndDataSupported", simultaneous);
  setBool(caps, "kSimultaneousCallAndDataCurrentlySupported", simultaneousNow);
  setBool(caps, "kAgentCapability", agent);
  setString(caps, "kConferenceCallType", conference);
  SET_LOG("System Capabilities");
  SET_LOG("Caller ID                     : %s", trueFalse(callerId));
  SET_LOG("Call Waiting                  : %s", trueFalse(callWaiting));
  SET_LOG("Call Forward                  : %s", trueFalse(callForwarding));
  SET_LOG("Simult. Call & Data           : %s", trueFalse(simultaneous));
  SET_LOG("Simult. Call & Data (Current) : %s", trueFalse(simultaneousNow));
  SET_LOG("Conf Call Type                : %s", conference.c_str());
  SET_LOG("lte capability                : %s", trueFalse(config.fSupportsLTE));
  reply.set_value("kSettingsModelSystemCapabilitiesDict", caps);
}

void copyBasebandSettings(vemo::dict& reply) {
  SET_LOG("## server_HvSettingsCopyBasebandSettings");
  auto model = settingsModel();
  std::vector<uint8_t> bytes;
  if (model) bytes = model->copyBasebandSettings();
  if (bytes.empty()) {
    reply.set_value("kSettingsModelBasebandSettingsDict", vemo::makeNull());
    return;
  }
  auto plist = TsSharedRef<TsTypeRef>::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, nullptr));
  if (!plist) return;  // not a property list: no key
  vemo::object value = hvu::ts_to_vemo(plist.get());
  if (value.isDictionary()) reply.set_value("kSettingsModelBasebandSettingsDict", value);
}

void isUnconditionalCallForwardingActive(vemo::dict& reply) {
  SET_LOG("## server_HvIsUnconditionalCallForwardingActive");
  auto model = settingsModel();
  setBool(reply, "kSettingsModelActive", model && model->isUnconditionalCallForwardingActive());
}

void getVoiceMailInfo(vemo::dict& reply) {
  SET_LOG("## server_HvSaveCallForwardingValue");
  auto model = settingsModel(kMaskSettingsAndRegistration);
  if (!model) return;
  std::optional<std::string> number;
  int64_t type = -1;
  if (std::optional<std::string> sim = applyVoicemailOverrideWithSimEntry()) {
    SET_LOG("SIM Voice Mail Number overrided the pilot numbers");
    number = sim;
    type = 2;
  } else if (std::optional<std::string> roaming;
             isRoaming() && (roaming = carrierString("RoamingVoicemailPilotNumber", true))) {
    number = roaming;
    type = 1;
  } else if (std::optional<std::string> pilot = carrierString("VoicemailPilotNumber")) {
    number = pilot;
    if (std::optional<std::string> own = applyVoicemailPilotOverrideOutsideHome()) number = own;
    type = 0;
  } else {
    ZIVPhoneNumber voicemail;
    if (model->getVoiceMailNumber(&voicemail)) {
      const std::string dial = voicemail.getDialString();
      if (!dial.empty()) {
        number = dial;
        type = 2;
      } else {
        SET_LOG("No voicemail number");
      }
    }
  }
  if (number) setString(reply, "kSettingsModelNumber", *number);
  reply.set_value("kSettingsModelType", vemo::makeInt64(type));
}

void getEffectiveSimInfo(vemo::dict& reply) {
  SET_LOG("## server_HvGetEffectiveSimInfo");
  setBool(reply, "kSettingsModelValid", false);
  if (!modelMaskContains(kMaskSettings)) return;
  bool valid = false;
  std::string number;
  std::optional<std::string> effective;
  if (auto manager = getCellularDataPlanManager()) effective = manager->getEffectivePhoneNumber();
  if (effective) {
    valid = true;
    number = *effective;
  } else if (auto model = settingsModel()) {
    SettingsModelInterface::PhoneNumberEntry entry;
    model->getPhoneNumber(0, entry);
    valid = entry.fFound;
    number = entry.fNumber.getDialString();
  }
  setBool(reply, "kSettingsModelValid", valid);
  if (valid) setString(reply, "kSettingsEffectivePhoneNumber", number);
}

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  if (request.contains("kSettingsModelGetServiceCenterAddressValue")) getServiceCenterAddress(reply);
  if (request.contains("kSettingsModelCopySystemCapabilities")) copySystemCapabilities(reply);
  if (request.contains("kSettingsModelCopyBasebandSettings")) copyBasebandSettings(reply);
  if (request.contains("kSettingsModelIsUnconditionalCallForwardingActive")) isUnconditionalCallForwardingActive(reply);
  if (request.contains("kSettingsModelGetVoiceMailInfo")) getVoiceMailInfo(reply);
  if (request.contains("kSettingsModelGetEffectiveSimInfo")) getEffectiveSimInfo(reply);
}

void handleGetPhoneNumber(const vemo::dict& request, vemo::dict& reply) {
  SET_LOG("## server_HvGetPhoneNumber");
  setBool(reply, "kSettingsModelValid", false);
  auto model = settingsModel();
  if (!model) return;
  SettingsModelInterface::PhoneNumberEntry entry;
  const bool valid = model->getPhoneNumber(static_cast<uint32_t>(intArg(request, "kSettingsModelIndex")), entry);
  setBool(reply, "kSettingsModelValid", valid);
  setBool(reply, "kSettingsModelFound", entry.fFound);
  setBool(reply, "kSettingsModelEdit", entry.fEditable);
  setString(reply, "kSettingsModelLabel", entry.fLabel);
  setString(reply, "kSettingsModelNumber", entry.fNumber.getDialString());
}

// ---- sets: each sub-request logs its line, then acts when its service exists

void setBasebandSettings(const vemo::dict& request) {
  SET_LOG("## server_HvSettingsSetBasebandSettings");
  auto model = settingsModel();
  if (!model) return;
  vemo::object settings = request.get_value("kSettingsModelBasebandSettingsDict");
  if (!settings.isDictionary()) return;
  auto plist = TsSharedRef<TsTypeRef>::adopt(vemo::bridge(settings));
  if (!plist) return;
  auto data = TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(plist.get(), kTsPropertyListBinaryFormat, nullptr));
  if (!data) return;
  const uint8_t* p = TsDataGetBytePtr(data.get());
  model->setBasebandSettings(p ? std::vector<uint8_t>(p, p + TsDataGetLength(data.get())) : std::vector<uint8_t>());
}

void saveCallForwardingValue(const vemo::dict& request) {
  SET_LOG("## server_HvSaveCallForwardingValue");
  auto model = settingsModel();
  if (!model) return;
  std::optional<ZIVPhoneNumber> number;
  if (boolArg(request, "kSettingsModelSaveNumber")) number = ZIVPhoneNumber(stringArg(request, "kSettingsModelNumber"));
  std::optional<int64_t> time;
  if (boolArg(request, "kSettingsModelCallFwdSaveTime")) time = intArg(request, "kSettingsModelTime");
  model->saveCallForwardingValue(boolArg(request, "kSettingsModelEnabled"), number, time,
                                 intArg(request, "kSettingsModelReason"), classArg(request));
}

void saveCallBarringValue(const vemo::dict& request) {
  SET_LOG("## server_SaveCallBarringValue");
  if (auto model = settingsModel()) {
    model->saveCallBarringValue(boolArg(request, "kSettingsModelEnabled"), stringArg(request, "kSettingsModelPin2"),
                                intArg(request, "kSettingsModelFacility"), classArg(request));
  }
}

void saveFixedDialingValue(const vemo::dict& request) {
  SET_LOG("## server_SaveFixedDialingValue");
  if (auto model = settingsModel()) {
    model->saveFixedDialingValue(boolArg(request, "kSettingsModelEnabled"), stringArg(request, "kSettingsModelPin2"),
                                 classArg(request));
  }
}

void saveCallWaitingValue(const vemo::dict& request) {
  SET_LOG("## server_SaveCallWaitingValue");
  if (auto model = settingsModel()) model->saveCallWaitingValue(boolArg(request, "kSettingsModelEnabled"), classArg(request));
}

void changePinPassword(const vemo::dict& request) {
  SET_LOG("## server_HvChangePinPassword");
  if (auto s = getSubscriberInterface()) {
    subscriber::changePin(*s, stringArg(request, "kSettingsModelOldPassword"),
                          stringArg(request, "kSettingsModelNewPassword"));
  }
}

void changePin2Password(const vemo::dict& request) {
  SET_LOG("## server_HvChangePin2Password");
  // Read, not forwarded: the subscriber interface has no PIN2 change.
  (void)stringArg(request, "kSettingsModelOldPassword");
  (void)stringArg(request, "kSettingsModelNewPassword");
}

void saveSimLockValue(const vemo::dict& request) {
  SET_LOG("## server_HvSaveSimLockValue");
  if (auto s = getSubscriberInterface()) {
    subscriber::saveSimLock(*s, boolArg(request, "kSettingsModelEnabled"), stringArg(request, "kSettingsModelPin"));
  }
}

void saveCallingLineIdRestrictionValue(const vemo::dict& request) {
  SET_LOG("## server_HvSaveCallingLineIdRestrictionValue");
  if (auto model = settingsModel()) model->saveCallingLineIdRestrictionValue(intArg(request, "kSettingsModelValue"));
}

void saveServiceCenterAddressValue(const vemo::dict& request) {
  SET_LOG("## server_HvSaveServiceCenterAddressValue");
  if (auto model = settingsModel()) {
    model->saveServiceCenterAddressValue(ZIVPhoneNumber(stringArg(request, "kSettingsModelNumber")));
  }
}

void setSPC(const vemo::dict&) {
  SET_LOG("## server_HvSettingsSetSPC");
  if (auto model = settingsModel()) model->setSPC(0, 0);  // no request value is passed
}

void handleSetProperty(const vemo::dict& request) {
  using Step = void (*)(const vemo::dict&);
  static const struct {
    const char* key;
    Step step;
  } kSteps[] = {
      {"kSettingsModelSetBasebandSettings", &setBasebandSettings},
      {"kSettingsModelSaveCallForwardingValue", &saveCallForwardingValue},
      {"kSettingsModelSaveCallBarringValue", &saveCallBarringValue},
      {"kSettingsModelSaveFixedDialingValue", &saveFixedDialingValue},
      {"kSettingsModelSaveCallWaitingValue", &saveCallWaitingValue},
      {"kSettingsModelChangePinPassword", &changePinPassword},
      {"kSettingsModelChangePin2Password", &changePin2Password},
      {"kSettingsModelSaveSimLockValue", &saveSimLockValue},
      {"kSettingsModelSaveCallingLineIdRestrictionValue", &saveCallingLineIdRestrictionValue},
      {"kSettingsModelSaveServiceCenterAddressValue", &saveServiceCenterAddressValue},
      {"kSettingsModelSetSPC", &setSPC},
  };
  for (const auto& s : kSteps) {
    if (request.contains(s.key)) s.step(request);
  }
}

// ---- fetches: the values reach clients later as events of the settings model

void handleFetchCallForwardingValue(const vemo::dict& request) {
  SET_LOG("## server_HvFetchCallForwardingValue");
  auto model = settingsModel();
  if (!model) return;
  const int64_t reason = intArg(request, "kSettingsModelReason");
  SET_LOG("_HvFetchCallForwardingValue for reason = %d", static_cast<int>(reason));
  model->fetchCallForwardingValue(reason, classArg(request));
}

void handleFetchCallBarringValue(const vemo::dict& request) {
  SET_LOG("## server_HvFetchCallBarringValue");
  if (auto model = settingsModel()) {
    model->fetchCallBarringValue(stringArg(request, "kSettingsModelPin2"), classArg(request),
                                 intArg(request, "kSettingsModelFacility"));
  }
}

void handleFetchFixedDialingValue(const vemo::dict& request) {
  SET_LOG("## server_HvFetchFixedDialingValue");
  if (auto model = settingsModel()) model->fetchFixedDialingValue(stringArg(request, "kSettingsModelPin"), classArg(request));
}

void handleFetchCallWaitingValue(const vemo::dict& request) {
  SET_LOG("## server_HvFetchCallWaitingValue");
  if (auto model = settingsModel()) model->fetchCallWaitingValue(classArg(request));
}

void handleFetchSimLockValue(const vemo::dict&) {
  SET_LOG("## server_HvFetchSimLockValue");
  if (auto s = getSubscriberInterface()) subscriber::fetchSimLock(*s);
}

void handleFetchLinePresentationValue(const vemo::dict& request) {
  SET_LOG("## server_HvFetchConnectedLinePresentationValue");
  if (auto model = settingsModel()) model->fetchLinePresentationValue(intArg(request, "kSettingsModelLinePresentation"));
}

void handleFetchConnectedLineIdRestrictionValue(const vemo::dict&) {
  SET_LOG("## server_HvFetchConnectedLineIdRestrictionValue");
  if (auto model = settingsModel()) model->fetchConnectedLineIdRestrictionValue();
}

void handleFetchCallingLineIdRestrictionValue(const vemo::dict&) {
  SET_LOG("## server_HvFetchCallingLineIdRestrictionValue");
  if (auto model = settingsModel()) model->fetchCallingLineIdRestrictionValue();
}

void handleFetchServiceCenterAddressValue(const vemo::dict&) {
  SET_LOG("## server_HvFetchServiceCenterAddressValue");
  if (auto model = settingsModel()) model->fetchServiceCenterAddressValue();
}

const bool kRegistered = registerRequestHandlerInstaller(&installSettingsModelHandlers);

}  // namespace

std::optional<std::string> applyVoicemailOverrideWithSimEntry() {
  TsSharedRef<TsTypeRef> override = carrierValue("OverrideVoiceMailWithSIMEntry");
  if (!override) return std::nullopt;
  if (!isTrue(override.get())) {
    SET_LOG("Not overriding Voice Mail Pilot Number with SIM Entry");
    return std::nullopt;
  }
  SET_LOG("Overriding Pilot Number with the number from the SIM Card if present");
  auto model = settingsModel();
  ZIVPhoneNumber number;
  if (!model || !model->getVoiceMailNumber(&number)) return std::nullopt;
  const std::string dial = number.getDialString();
  SET_LOG("The Voice Mail number has been overrided by the SIM phone number %s", dial.c_str());
  return dial;
}

std::optional<std::string> applyVoicemailPilotOverrideOutsideHome() {
  TsSharedRef<TsTypeRef> override = carrierValue("OverrideVMPilotNumberWhenOutsideHome");
  if (!override) {
    SET_LOG("OverrideVMPilotNumberWhenOutsideHome key was not found in the carrier bundle");
    return std::nullopt;
  }
  if (!isTrue(override.get())) {
    SET_LOG("OverrideVMPilotNumberWhenOutsideHome is either not boolean or set to false");
    return std::nullopt;
  }
  SET_LOG("VoiceMail override key is present");
  if (!isRoaming()) return std::nullopt;
  SET_LOG("User is not in home country");
  auto model = settingsModel();
  if (!model) return std::nullopt;
  SettingsModelInterface::PhoneNumberEntry entry;
  model->getPhoneNumber(0, entry);
  if (!entry.fFound) return std::nullopt;
  const std::string dial = entry.fNumber.getDialString();
  SET_LOG("Retrieved the user's phone number: %s", dial.c_str());
  return dial;
}

void installSettingsModelHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kSettingsModelGetProperty", &handleGetProperty, kPermissionSpi);
  registry.addReplyHandler("kSettingsModelGetPhoneNumber", &handleGetPhoneNumber, kPermissionIdentity);
  registry.addHandler("kSettingsModelSetProperty", &handleSetProperty, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchCallForwardingValue", &handleFetchCallForwardingValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchCallBarringValue", &handleFetchCallBarringValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchFixedDialingValue", &handleFetchFixedDialingValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchCallWaitingValue", &handleFetchCallWaitingValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchSimLockValue", &handleFetchSimLockValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchLinePresentationValue", &handleFetchLinePresentationValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchConnectedLineIdRestrictionValue",
                      &handleFetchConnectedLineIdRestrictionValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchCallingLineIdRestrictionValue", &handleFetchCallingLineIdRestrictionValue,
                      kPermissionSpi);
  registry.addHandler("kSettingsModelFetchServiceCenterAddressValue", &handleFetchServiceCenterAddressValue,
                      kPermissionSpi);
}
