#include "ZIV/Modules/CallModule/CallCommandDriver.h"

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
