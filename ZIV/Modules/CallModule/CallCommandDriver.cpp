#include "ZIV/Modules/CallModule/CallCommandDriver.h"

#include <algorithm>
#include <iterator>

namespace {

const char* const kKeyOrder[] = {
    kMaxSupportedCallCountKey, kMaxMultiPartyCallCountKey, kSwappableKey,          kMergeableKey,
    kAmbiguousMultiPartyKey,   kAmbiguousCallListKey,      kAddCallAllowedKey,     kHoldAllowedKey,
    kEndToneInProgressKey,     kEndAndAnswerAllowedKey,    kIsConferenceSideBarBlockedKey,
    kVoicePrivacyKey,          kSendDTMFInBursts,          kHardPauseSupportedKey, kPhoneServicesActiveKey,
    kPhoneCallSubTypeKey};

size_t rank(const std::string& key) {
  const auto* found = std::find_if(std::begin(kKeyOrder), std::end(kKeyOrder), [&](const char* k) { return key == k; });
  return static_cast<size_t>(found - std::begin(kKeyOrder));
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
