#include "ZIV/Modules/Nimbrel/NimbrelEmergencyNumbers.h"

std::shared_ptr<NimbrelEmergencyNumbers> NimbrelEmergencyNumbers::createWithDefaults(
    std::vector<std::string> defaults) {
  return make_shared_ptr(new NimbrelEmergencyNumbers(std::move(defaults)));
}

// The base builds everything (logger, default list, empty lists); nothing of our own follows.
NimbrelEmergencyNumbers::NimbrelEmergencyNumbers(std::vector<std::string> defaultNumbers)
    : EmergencyNumbers(std::move(defaultNumbers)) {}

NimbrelEmergencyNumbers::~NimbrelEmergencyNumbers() = default;

void NimbrelEmergencyNumbers::setEmergencyNumbers(EmergencyNumbersListType type,
                                                  const std::vector<std::string>& entries,
                                                  bool notify) {
  assertSynchronized();
  if (type != EmergencyNumbersListType::kDefault && type != EmergencyNumbersListType::kNimbrel &&
      type != EmergencyNumbersListType::kTest) {
    HVU_LOG_STREAM(fLogger, hvu::kLogLevelInfo)
        << "Nimbrel EmergencyNumbers does not support emergency number type " << asString(type);
    return;
  }
  HVU_LOG_STREAM(fLogger, hvu::kLogLevelInfo)
      << "Adding Nimbrel emergency numbers " << joinEntries(entries) << " from " << asString(type);
  replaceList_sync(type, entries, notify);
}
