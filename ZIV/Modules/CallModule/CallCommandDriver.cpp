#include "ZIV/Modules/CallModule/CallCommandDriver.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

#include <iterator>
#include <string_view>
#include <unordered_map>

namespace {

const char* const kKeyOrder[] = {
    kMaxSupportedCallCountKey, kMaxMultiPartyCallCountKey, kSwappableKey,          kMergeableKey,
    kAmbiguousMultiPartyKey,   kAmbiguousCallListKey,      kAddCallAllowedKey,     kHoldAllowedKey,
    kEndToneInProgressKey,     kEndAndAnswerAllowedKey,    kIsConferenceSideBarBlockedKey,
    kVoicePrivacyKey,          kSendDTMFInBursts,          kHardPauseSupportedKey, kPhoneServicesActiveKey,
    kPhoneCallSubTypeKey};

// The key's place in the list above; past its end for any other key.
size_t rank(const std::string& key) {
  static const auto* kRanks = [] {
    auto* ranks = new std::unordered_map<std::string_view, size_t>;  // never destroyed
    for (size_t i = 0; i < std::size(kKeyOrder); ++i) ranks->emplace(kKeyOrder[i], i);
    return ranks;
  }();
  auto found = kRanks->find(key);
  return found == kRanks->end() ? std::size(kKeyOrder) : found->second;
}

}  // namespace

bool CallCapabilityKeyOrder::operator()(const std::string& a, const std::string& b) const {
  const size_t ra = rank(a);
  const size_t rb = rank(b);
  if (ra != rb) return ra < rb;
  return a < b;
}

CallCommandDriver::CallCommandDriver(dispatch::QueueRef queue, std::string name, std::string loggerName)
    : SharedLoggable(std::move(queue), loggerName, loggerName), fName(std::move(name)) {}

int32_t CallCommandDriver::capability(const char* key) const {
  auto found = fCallCapabilities.find(key);
  return found == fCallCapabilities.end() ? 0 : found->second;
}

std::string CallCommandDriver::dumpState() {
  std::string text = "Command Driver Name: " + fName + "\nCall Capabilities: \n";
  for (const auto& [key, value] : fCallCapabilities) text += "\t" + key + " = " + std::to_string(value) + "\n";
  return text;
}

void CallCommandDriver::setCapability(const std::string& key, int32_t, int32_t value) { fCallCapabilities[key] = value; }

bool CallCommandDriver::startOtasp() {
  HVU_LOG(fLogger, 80, "OTASP not suppored");
  return false;
}

void CallCommandDriver::stopOtasp() { HVU_LOG(fLogger, 80, "OTASP not suppored"); }

namespace {

// The carrier's "CarrierAllowsRingingMultipleDevices"; anything but a boolean counts as false.
bool carrierAllowsRingingMultipleDevices() {
  std::shared_ptr<CarrierSettingsBase> carrier = CarrierSettingsBase::getShared();
  if (!carrier) return false;
  CarrierSettingsBase::Value value = carrier->copyValue(kCarrierSettingsCarrierDomain, "CarrierAllowsRingingMultipleDevices",
                                                        CarrierSettingsBase::Value(), false);
  TsTypeRef raw = value.get();
  return raw && TsGetTypeID(raw) == TsBooleanGetTypeID() && TsBooleanGetValue(static_cast<TsBooleanRef>(raw));
}

}  // namespace

bool CallCommandDriver::isCallAllowed(bool isWaitingCall) {
  const bool ringingMultipleDevicesSetting = carrierAllowsRingingMultipleDevices();
  const bool internalBuild = _IsInternalBuild();
  const ProductConfiguration& product = getProductConfiguration();
  const bool dataOnly = !product.fSupportsVoice;

  bool ringingMultipleDevices = false;
  if (dataOnly && !internalBuild) {
    HVU_LOG(fLogger, 20, "We are on an Data-Only device AND we are on an external build");
    if (ringingMultipleDevicesSetting) {
      HVU_LOG(fLogger, 20, "Carrier has CarrierAllowsRingingMultipleDevices set to true!");
      ringingMultipleDevices = true;
    } else {
      HVU_LOG(fLogger, 20, "Carrier has CarrierAllowsRingingMultipleDevices set to false or doesn't have that key defined");
    }
  }

  const bool voiceAllowed = voiceCallsAllowedRightNow();

  if (!ringingMultipleDevices) {
    const bool secondary = product.fIsSecondaryDevice;
    HVU_LOG_STREAM(fLogger, 20) << "isInternalBuild: " << internalBuild
                                << ", voiceCallsAllowedRightNow (Mentrel): " << voiceAllowed
                                << ", dataDeviceWithAllowsRingingMultipleDevices: " << false
                                << ", dataOnlyDevice: " << dataOnly
                                << ", Keswold Secondar device: " << (secondary ? "true" : "false");
    if (!voiceAllowed) {
      HVU_LOG(fLogger, 80, "This call cannot continue. Voice calls are not allowed right now.");
      return false;
    }
    if (dataOnly && !internalBuild && !secondary) {
      HVU_LOG(fLogger, 80,
              "This call cannot continue. This is a data only device that isn't Keswold capable on an external build!");
      return false;
    }
  }

  if (!isWaitingCall) return true;

  bool callWaitingEnabled = true;
  if (modelMaskContains(0x4000)) {
    if (ZIVRadioModule* radio = getRadioModule()) {
      if (std::shared_ptr<ZIVSettingsModel> settings = radio->getSettingsModel()) {
        settings->getCallWaitingEnabled(callWaitingEnabled, 1);
      }
    }
  }
  if (callWaitingEnabled) return true;
  HVU_LOG(fLogger, 80, "CallWaiting is not enabled. Cannot allow this Waiting call through.");
  return false;
}
