#include "Source/Handlers/SettingsModelHandlers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "Source/DaemonUtilities.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

namespace {

constexpr uint32_t kMaskSettings = 0x4000;
constexpr uint32_t kMaskSettingsAndRegistration = 0x6000;
constexpr const char* kCarrierDomain = "com.vorlane.carrier";

#define SET_LOG(...) HVU_LOG(makeNamedLogger("set"), 40, __VA_ARGS__)
#define SET_WARN(...) HVU_LOG(makeNamedLogger("set"), 70, __VA_ARGS__)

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

// ---- erases and the network reset

constexpr const char* kWendmireDomain = "com.vorlane.wendmire";
constexpr const char* kMigratedMarker = "OldPreferencesMigrated";  // start-up's migration marker

void handleEraseWendmiresPreferences(const vemo::dict&, vemo::dict& reply) {
  SET_LOG(" ## server_SettingsModelEraseWendmiresPreferences");
  static const std::string path =
      std::string(_GetWirelessUserDirectory()) + "/Library/Preferences/" + kWendmireDomain + ".plist";
  // The file and the daemon's cached values go in one step, so nothing erased comes back; the
  // migration marker stays, or the next start would import the old mobile file again.
  auto keep = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(keep.get(), TSSTR(kMigratedMarker));
  const int err = TsPreferencesRemoveDomainFile(TSSTR(kWendmireDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost,
                                                keep.get());
  if (err != 0) {
    SET_LOG("Failed to delete %s, returned error code %d: %s", path.c_str(), err, std::strerror(err));
    setInt(reply, "kMachError", 5);
  }
}

void handleEraseBasebandSettings(const vemo::dict& request, vemo::dict& reply) {
  if (!settingsModel()) return;
  const std::string what = stringArg(request, "kSettingsModelEraseWhat");
  if (what.empty()) {
    setInt(reply, "kSettingsModelError", 5);
    return;
  }
  SettingsResetServices* services = SettingsResetServices::bound();
  int32_t code = 0;
  if (what == "kHvBasebandSettingsEraseSFP") {
    SET_LOG("Initiating SFP erasure of baseband settings");
    code = 6;
  } else if (what == "kHvBasebandSettingsEraseEFS") {
    if (services && services->usingOMADM() && !getProductConfiguration().fUsesOwnCarrierBundle) {
      SET_LOG("Clearing the attachAPN settings");
      auto empty = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
      services->setAttachAPNSettings(empty.get());
      services->onAttachAPNSettingsPushed([] { SET_LOG("Cleared the attachAPN settings\n"); });
    }
    if (services) services->resetCSIM();
    SET_LOG("Initiating EFS erasure of baseband settings");
    code = 1;
  } else if (what == "kHvBasebandSettingsEraseEverything") {
    SET_LOG("Initiating erasure of all baseband settings");
    code = 7;
  } else {
    SET_LOG("Invalid erase string; canceling request");
    setInt(reply, "kMachError", 4);
    return;
  }
  if (services) services->eraseBasebandSettings(code);
}

// How long a reset may hold the callback queue: below one watchdog probe (15 s) and the
// shutdown stage (12 s). Work still running then finishes on its own holds and logs its lines.
constexpr auto kResetWaitLimit = std::chrono::seconds(10);

// One reset of a kind at a time: while an earlier one has not finished, a new one neither runs
// its steps nor waits, so resets queued behind a stuck one cannot add up to the watchdog's limit.
class OutstandingReset {
 public:
  bool begin() {
    std::lock_guard<std::mutex> held(fLock);
    if (fOutstanding) return false;
    fOutstanding = true;
    return true;
  }
  void end() {
    std::lock_guard<std::mutex> held(fLock);
    fOutstanding = false;
  }

 private:
  std::mutex fLock;
  bool fOutstanding = false;
};
OutstandingReset& networkReset() {
  static auto* r = new OutstandingReset;  // never destroyed: late completions may reach it at exit
  return *r;
}
OutstandingReset& profileDeletion() {
  static auto* r = new OutstandingReset;
  return *r;
}

// The reset ends before it is reported complete: a reset asked for once the line is out must
// run, not be answered as overlapping the finished one.
void networkResetComplete() {
  networkReset().end();
  SET_LOG("All reset network setting handlers are complete");
}

// One numbered step of the network reset: its own group, which the whole reset's group waits
// for; a callee that finishes later keeps its hold on the step's group.
struct ResetStep {
  const char* name;
  dispatch::GroupRef group;
};

template <typename Calls>
void runResetStep(const dispatch::GroupRef& all, std::vector<ResetStep>& steps, const char* name, Calls calls) {
  SET_LOG("Resetting network settings in %s", name);
  auto step = dispatch::Group::create();
  all->enter();
  step->enter();
  step->notify(dispatch::globalQueue(), [all] { all->leave(); });
  calls(step);
  step->leave();
  steps.push_back({name, step});
}

void handleEraseNetworkSettings(const vemo::dict&, vemo::dict&) {
  if (!modelMaskContains(kMaskSettingsAndRegistration)) return;
  if (!networkReset().begin()) {
    SET_WARN("Reset of network settings: an earlier reset is still running; answering without another");
    return;
  }
  auto all = dispatch::Group::create();
  std::vector<ResetStep> steps;
  ZIVRadioModule* radio = getRadioModule();
  using dispatch::GroupHold;
  runResetStep(all, steps, "Max Data Rate Manager", [](const dispatch::GroupRef& g) {
    MaxDataRateManager::getInstance()->resetNetworkSettings(GroupHold(g));
  });
  runResetStep(all, steps, "Roaming Handler", [](const dispatch::GroupRef& g) {
    RoamingHandler::getInstance()->resetNetworkSettings(GroupHold(g));
  });
  runResetStep(all, steps, "Registration", [radio](const dispatch::GroupRef& g) {
    if (auto registration = radio ? radio->getRegistrationModel() : nullptr) registration->resetNetworkSettings(GroupHold(g));
  });
  runResetStep(all, steps, "Settings Controller", [](const dispatch::GroupRef& g) {
    if (SettingsResetServices* services = SettingsResetServices::bound()) services->resetNetworkSettings(GroupHold(g));
    if (auto messages = MessageCenterModel::getInstance()) messages->resetMmsSettings(GroupHold(g));
  });
  runResetStep(all, steps, "Radio Module", [radio](const dispatch::GroupRef& g) {
    if (radio) radio->resetNetworkSettings(GroupHold(g));
    if (DataServiceInterface* data = getDataServiceInterface()) data->resetNetworkSettings(GroupHold(g));
  });
  if (all->wait(kResetWaitLimit)) {
    networkResetComplete();
    return;
  }
  std::string unfinished;
  for (const ResetStep& s : steps) {
    if (s.group->isEmpty()) continue;
    unfinished += (unfinished.empty() ? "" : ", ") + std::string(s.name);
  }
  SET_WARN("Reset of network settings: not complete after %lld s (still running: %s); answering now",
           static_cast<long long>(kResetWaitLimit.count()), unfinished.c_str());
  all->notify(dispatch::globalQueue(), [] { networkResetComplete(); });
}

void handleEraseAllUserProfiles(const vemo::dict&) {
  const uint32_t setting = normalizeConfigTriState(getProductConfiguration().embeddedSimSetting());
  if (setting == 0) return;
  std::shared_ptr<PellackInterface> pellack = getPellackInterface();
  if (!pellack) return;
  if (!profileDeletion().begin()) {
    SET_WARN("Deleting all user profiles: an earlier deletion is still running; not asking again");
    return;
  }
  struct Wait {
    dispatch::Semaphore done;
  };
  auto wait = std::make_shared<Wait>();  // the completion may come after the handler returned
  pellack->deleteAllUserProfiles(setting, [wait](bool succeeded) {
    profileDeletion().end();  // before its line, as the network reset does
    if (succeeded) {
      SET_LOG("Pellack: Deleted all user profiles");
    } else {
      SET_LOG("Pellack: Failed to delete all user profiles");
    }
    wait->done.signal();
  });
  if (!wait->done.wait(dispatch::Time::after(kResetWaitLimit))) {
    SET_WARN("Deleting all user profiles: no completion after %lld s; going on",
             static_cast<long long>(kResetWaitLimit.count()));
  }
}

// ---- daemon preferences

enum class PrefDefault { kNone, kTrue, kFalse, kCallHandover, kGateway };
struct PrefKey {
  const char* key;
  bool settable;
  PrefDefault fallback;
};
constexpr PrefKey kPrefKeys[] = {
    {"Modem", true, PrefDefault::kNone},
    {"IMSIOverride", true, PrefDefault::kNone},
    {"FakePrimaryDns", true, PrefDefault::kNone},
    {"FakeSecondaryDns", true, PrefDefault::kNone},
    {"EPDGAddress", true, PrefDefault::kNone},
    {"PCSCFAddress", true, PrefDefault::kNone},
    {"VerifyBundles", true, PrefDefault::kTrue},
    {"VerifyAPN", true, PrefDefault::kTrue},
    {"DualIPBringUp", true, PrefDefault::kFalse},
    {"ShowVoLTEStatusIndicator", true, PrefDefault::kFalse},
    {"ShowTambericStatusIndicator", true, PrefDefault::kFalse},
    {"WiFiCallingInCallHandover", true, PrefDefault::kCallHandover},
    {"iWlanGatewayAddress", false, PrefDefault::kGateway},
};
const PrefKey* prefKey(const std::string& key) {
  for (const PrefKey& k : kPrefKeys) {
    if (key == k.key) return &k;
  }
  return nullptr;
}

void handlePreferencesSetValue(const vemo::dict& request, vemo::dict& reply) {
  SET_LOG("## server_HvPreferencesSetValue");
  const std::string key = stringArg(request, "kSettingsModelKey");
  const PrefKey* entry = prefKey(key);
  if (!entry || !entry->settable) {
    setInt(reply, "kMachError", 4);
    return;
  }
  vemo::object value = request.get_value("kSettingsModelValue");
  TsSharedRef<TsTypeRef> stored;
  if (!value.isNull()) {
    // A value without a property-list form (a descriptor, an endpoint) is refused whole.
    auto plist = TsSharedRef<TsTypeRef>::adopt(vemo::bridge(value));
    if (plist) stored = TsSharedRef<TsTypeRef>::adopt(TsPropertyListCreateDeepCopy(plist.get(), kTsPropertyListImmutable));
    if (!stored) {
      setInt(reply, "kMachError", 4);
      return;
    }
  }
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  TsPreferencesSetValue(name.get(), stored.get(), TSSTR(kWendmireDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  // Answered once the domain file is written: a failed write keeps nothing and says so.
  if (!_SynchronizeWendmirePreferences()) setInt(reply, "kMachError", 5);
}

// The carrier's Wi-Fi calling tech settings' value at `path`, or null.
TsSharedRef<TsTypeRef> techSetting(std::initializer_list<const char*> path, bool* found = nullptr) {
  auto tech = TsSharedRef<TsDictionaryRef>::adopt(copyCarrierTechSettings());
  if (found) *found = static_cast<bool>(tech);
  TsTypeRef at = tech.get();
  for (const char* key : path) {
    TsDictionaryRef d = hvu::ts::as<TsDictionaryRef>(at);
    at = d ? TsDictionaryGetValueForKey(d, key) : nullptr;
  }
  return TsSharedRef<TsTypeRef>(at);
}

void handlePreferencesCopyValue(const vemo::dict& request, vemo::dict& reply) {
  SET_LOG("## server_HvPreferencesCopyValue");
  const std::string key = stringArg(request, "kSettingsModelKey");
  const PrefKey* entry = prefKey(key);
  if (!entry) {
    setInt(reply, "kMachError", 4);
    return;
  }
  TsSharedRef<TsTypeRef> value;
  if (entry->fallback == PrefDefault::kGateway) {
    value = techSetting({"IKE", "RemoteAddress"});  // never from the preferences
  } else {
    auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
    value = TsSharedRef<TsTypeRef>::adopt(
        TsPreferencesCopyValue(name.get(), TSSTR(kWendmireDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  }
  if (!value) {
    switch (entry->fallback) {
      case PrefDefault::kTrue:
        SET_LOG("## %s DEFAULT", entry->key);
        value = TsSharedRef<TsTypeRef>(TsBooleanGet(true));
        break;
      case PrefDefault::kFalse: value = TsSharedRef<TsTypeRef>(TsBooleanGet(false)); break;
      case PrefDefault::kCallHandover: {
        bool exists = false;
        TsSharedRef<TsTypeRef> handover = techSetting({"SupportCallHandover"}, &exists);
        if (hvu::ts::as<TsBooleanRef>(handover.get())) {
          value = handover;
        } else {
          value = TsSharedRef<TsTypeRef>(TsBooleanGet(exists));
        }
        break;
      }
      case PrefDefault::kNone:
      case PrefDefault::kGateway: break;
    }
  }
  if (!value) return;
  vemo::object out = hvu::ts_to_vemo(value.get());
  if (!out.isNull()) reply.set_value("kSettingsModelValue", out);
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
  registry.addReplyHandler("kSettingsModelEraseWendmiresPreferences", &handleEraseWendmiresPreferences,
                           kPermissionPreferencesReset);
  registry.addReplyHandler("kSettingsModelEraseBasebandSettings", &handleEraseBasebandSettings,
                           kPermissionPreferencesReset);
  registry.addHandler("kSettingsModelEraseAllUserProfiles", &handleEraseAllUserProfiles, kPermissionPreferencesReset);
  registry.addReplyHandler("kSettingsModelEraseNetworkSettings", &handleEraseNetworkSettings,
                           kPermissionPreferencesReset);
  registry.addHandler("kSettingsModelFetchCallForwardingValue", &handleFetchCallForwardingValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchCallBarringValue", &handleFetchCallBarringValue, kPermissionSpi);
  registry.addHandler("kSettingsModelFetchFixedDialingValue", &handleFetchFixedDialingValue, kPermissionSpi);
  registry.addReplyHandler("kSettingsModelPreferencesSetValue", &handlePreferencesSetValue, kPermissionPreferencesWrite);
  registry.addReplyHandler("kSettingsModelPreferencesCopyValue", &handlePreferencesCopyValue,
                           kPermissionPreferencesWrite);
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
