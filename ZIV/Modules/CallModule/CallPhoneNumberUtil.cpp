#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"

#include <map>
#include <mutex>

namespace {

std::mutex gLock;
std::map<std::string, PhoneNumberType>& scriptedTypes() {
  static auto* types = new std::map<std::string, PhoneNumberType>;  // never destroyed
  return *types;
}

}  // namespace

void CallPhoneNumberUtil::classify(ZIVPhoneNumber& number, const std::string& text, bool emergencyOnly) {
  (void)emergencyOnly;
  number = ZIVPhoneNumber(text);
  const std::string& digits = number.getDigits();
  size_t pause = digits.find_first_of(",;");
  if (pause != std::string::npos) {
    number.setPostDialDigits(digits.substr(pause));
    number.setDigits(digits.substr(0, pause));
  }
  std::lock_guard<std::mutex> lock(gLock);
  auto it = scriptedTypes().find(text);
  number.setType(it != scriptedTypes().end() ? it->second : PhoneNumberType::Normal);
}

void CallPhoneNumberUtil::setTypeForTesting(const std::string& text, PhoneNumberType type) {
  std::lock_guard<std::mutex> lock(gLock);
  scriptedTypes()[text] = type;
}

void CallPhoneNumberUtil::clearTypesForTesting() {
  std::lock_guard<std::mutex> lock(gLock);
  scriptedTypes().clear();
}
