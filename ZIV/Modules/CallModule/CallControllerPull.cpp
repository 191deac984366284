// Moving a call between the paired devices: the primary device pulls the other device's call by
// dialling the carrier's call-transfer number and shows the new call with the other call's
// identity; whether a handoff is possible right now.

#include <algorithm>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/CallModule/CallController.h"

namespace {

constexpr const char* kDefaultCallTransferNumber = "*11";

// "CallTransfer" / "CallTransferDialNumber"; the default when it is missing or not a string.
std::string callTransferDialNumber() {
  auto fallback = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(kDefaultCallTransferNumber));
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      CopyIMSConfigValue(TSSTR("CallTransfer"), TSSTR("CallTransferDialNumber"), fallback.get()));
  if (!value || TsGetTypeID(value.get()) != TsStringGetTypeID()) return kDefaultCallTransferNumber;
  std::string number = kDefaultCallTransferNumber;
  hvu::ts::convert_copy(value.get(), number);
  return number;
}

std::string directionName(int32_t direction) {
  return direction == 1 || direction == 2 ? asString(static_cast<CallDirection>(direction)) : "Unknown";
}

// The client's seconds on the other device, within [0, uptime - 1]: the start set back by them
// (in unsigned uptime seconds) then neither wraps nor becomes 0, which reads as never active.
uint32_t clampedPulledElapsed(int32_t duration) {
  const uint64_t uptime = getUptimeSeconds();
  if (duration <= 0 || uptime == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(duration), uptime - 1));
}

}  // namespace

CallInfo CallController::pullCallFromOtherDevice(const std::string& number, const std::string& name,
                                                 int32_t duration, int32_t direction, const CallUUIDRef& uuid) {
  return executeSync([&] {
    HVU_LOG_STREAM(fLogger, 20) << "Secondary device's call: Ph Num: " << number << ", Name: " << name
                                << ", Duration: " << duration << ", Direction: " << directionName(direction)
                                << ", UUID: " << uuidToString(uuid);
    if (!getProductConfiguration().fIsPrimaryDevice) {
      HVU_LOG(fLogger, 80, "Secondary Keswold device cannot pull down calls. Returning.");
      return CallInfo();
    }
    if (!fCurrentCalls.empty()) {
      HVU_LOG(fLogger, 80, "Cannot pull a call from another device if we have a call going on! Returning.");
      return CallInfo();
    }
    const std::string dialNumber = callTransferDialNumber();
    HVU_LOG_STREAM(fLogger, 40) << "Pulling in call from other device. Dialing " << dialNumber;

    auto call = std::make_shared<Call>(direction, -1, "", fCallStatusDelegate);
    call->init(number, false, !fPDPActiveOnIWLAN);
    // A pull without a valid UUID keeps the call's own: a null one describes no call.
    if (uuid) call->setUUID(uuid);
    call->setDialNumberOverride(dialNumber);
    call->setCallerName(name);
    call->setPulledCallElapsed(clampedPulledElapsed(duration));
    call->setPulledCall(true);

    std::shared_ptr<Call> dialled = processDial_sync(dialNumber, "", false, -1, kWdCallSourceModeNormal, true, call);
    return dialled ? CallInfo(dialled->getCallInfo()) : CallInfo();
  });
}

bool CallController::isHandoffPossible() const {
  assertSynchronized();
  const ProductConfiguration& product = getProductConfiguration();
  if (product.fIsPrimaryDevice) {
    if (isCallTransferOnlyIfIMSRegistered() && !(fIMSEnabled && fIMSRegisteredForVoice)) {
      HVU_LOG(fLogger, 20,
              "Is Handoff Possible: No. Carrier supports call transfer only if IMS registered and device is not IMS "
              "registered. ");
      return false;
    }
    if (fCurrentCalls.empty()) return true;
    HVU_LOG(fLogger, 20, "Is Handoff Possible: No. Primary device on the call.");
    return false;
  }
  if (!product.fIsSecondaryDevice) {
    HVU_LOG(fLogger, 80, "Is Handoff Possible: No. Device does not support Keswold!");
    return false;
  }
  if (fCurrentCalls.empty()) {
    HVU_LOG(fLogger, 20, "Is Handoff Possible: No. Secondary device has no calls to pull.");
    return false;
  }
  if (fCurrentCalls.size() > 1) {
    HVU_LOG(fLogger, 20, "Is Handoff Possible: No. Secondary device has more than 1 call.");
    return false;
  }
  const std::shared_ptr<Call>& call = fCurrentCalls.front();
  if (call->isEmergency()) {
    HVU_LOG(fLogger, 20, "Is Handoff Possible: No. Secondary device has an emergency call going on.");
    return false;
  }
  if (call->isActiveOrHeld()) return true;
  HVU_LOG_STREAM(fLogger, 20) << "Is Handoff Possible: No. Secondary device has a call in an unsupported state, "
                              << asString(call->getCallStatus());
  return false;
}
