#include "ZIV/Modules/CallModule/EmergencyNumbers.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "Source/DaemonUtilities.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Nimbrel/NimbrelEmergencyNumbers.h"

namespace {

bool isListType(EmergencyNumbersListType type) {
  auto v = static_cast<int32_t>(type);
  return v >= 0 && v < 8;
}

ZIVPhoneNumber parseEntry(const std::string& entry) {
  std::string number = entry;
  std::string category;
  size_t comma = entry.find(',');
  if (comma != std::string::npos) {
    number = entry.substr(0, comma);
    size_t next = entry.find(',', comma + 1);
    category = entry.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  }
  if (number.size() > 1 && number.front() == '"' && number.back() == '"') {
    number = number.substr(1, number.size() - 2);
  }
  PhoneNumberType type =
      number == kEmergencyTestNumber ? PhoneNumberType::Emergency_Test : PhoneNumberType::Emergency;
  ZIVPhoneNumber parsed(number, type);
  parsed.setCategory(static_cast<uint32_t>(std::atoi(category.c_str())));
  return parsed;
}

}  // namespace

const char* asString(EmergencyNumbersListType type) {
  static constexpr const char* kNames[] = {
      "EmergencyNumbersListType::kCarrier",    "EmergencyNumbersListType::kSIM",
      "EmergencyNumbersListType::kNetwork",    "EmergencyNumbersListType::kBasebandNV",
      "EmergencyNumbersListType::kBasebandHardcoded", "EmergencyNumbersListType::kDefault",
      "EmergencyNumbersListType::kNimbrel",    "EmergencyNumbersListType::kTest",
      "EmergencyNumbersListType::kMaxNumberListType",
  };
  auto v = static_cast<uint32_t>(type);
  return v <= 8 ? kNames[v] : "??";
}

std::shared_ptr<EmergencyNumbers> EmergencyNumbers::instance() {
  static std::mutex lock;
  static auto* store = new std::shared_ptr<EmergencyNumbers>;  // never destroyed
  std::lock_guard<std::mutex> held(lock);
  if (!*store) *store = create();
  return *store;
}

std::shared_ptr<EmergencyNumbers> EmergencyNumbers::create() {
  std::vector<std::string> defaults{"911", "112", "*911", "#911"};
  std::shared_ptr<EmergencyNumbers> store;
  if (getProductConfiguration().fIsSecondaryDevice) {
    store = NimbrelEmergencyNumbers::createWithDefaults(std::move(defaults));
  } else {
    store = createWithDefaults(std::move(defaults));
  }
  store->initialize();
  return store;
}

std::shared_ptr<EmergencyNumbers> EmergencyNumbers::createWithDefaults(
    std::vector<std::string> defaults) {
  return make_shared_ptr(new EmergencyNumbers(std::move(defaults)));
}

EmergencyNumbers::EmergencyNumbers(std::vector<std::string> defaultNumbers)
    : SharedLoggable("EmergencyNumbers", "EmergencyNumbers"),
      fDefaultNumbers(std::move(defaultNumbers)) {}

EmergencyNumbers::~EmergencyNumbers() = default;

void EmergencyNumbers::initialize() {
  execute([this] {
    setEmergencyNumbers(EmergencyNumbersListType::kDefault, fDefaultNumbers, false);
    if (_IsInternalBuild() || _IsCarrierBuild()) {
      setEmergencyNumbers(EmergencyNumbersListType::kTest, {kEmergencyTestNumber}, false);
    }
  });
}

std::string EmergencyNumbers::joinEntries(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) out += e + ";";
  return out;
}

void EmergencyNumbers::setEmergencyNumbers(EmergencyNumbersListType type,
                                           const std::vector<std::string>& entries, bool notify) {
  assertSynchronized();
  if (type == EmergencyNumbersListType::kNimbrel || !isListType(type)) {
    HVU_LOG_STREAM(fLogger, hvu::kLogLevelInfo)
        << "EmergencyNumbers does not support emergency number type " << asString(type);
    return;
  }
  HVU_LOG_STREAM(fLogger, hvu::kLogLevelInfo)
      << "Adding emergency numbers " << joinEntries(entries) << " from " << asString(type);
  replaceList_sync(type, entries, notify);
}

void EmergencyNumbers::replaceList_sync(EmergencyNumbersListType type,
                                        const std::vector<std::string>& entries, bool notify) {
  assertSynchronized();
  std::vector<ZIVPhoneNumber>& list = fLists[static_cast<size_t>(type)];
  list.clear();
  for (const std::string& entry : entries) list.push_back(parseEntry(entry));
  if (notify) event::emergencyNumbersAvailable();
}

void EmergencyNumbers::updateEmergencyNumbers(EmergencyNumbersListType type,
                                              std::vector<std::string> entries) {
  execute([this, type, entries = std::move(entries)] { setEmergencyNumbers(type, entries, true); });
}

void EmergencyNumbers::clearEmergencyNumbers(EmergencyNumbersListType type) {
  execute([this, type] {
    if (isListType(type)) fLists[static_cast<size_t>(type)].clear();
  });
}

EmergencyNumbers::Lists EmergencyNumbers::getAllEmergencyNumbers() {
  return executeSync([this] {
    Lists out;
    for (size_t i = 0; i < fLists.size(); ++i) {
      if (fLists[i].empty()) continue;
      std::vector<std::string>& texts = out[static_cast<EmergencyNumbersListType>(i)];
      for (const ZIVPhoneNumber& n : fLists[i]) {
        texts.push_back(n.getOriginalDialString() + "," + std::to_string(n.getCategory()));
      }
    }
    return out;
  });
}

std::string EmergencyNumbers::dump() {
  return executeSync([this] {
    std::ostringstream out;
    for (size_t i = 0; i < fLists.size(); ++i) {
      out << asString(static_cast<EmergencyNumbersListType>(i)) << ": ";
      for (const ZIVPhoneNumber& n : fLists[i]) {
        out << "[" << n.getDialString() << "," << n.getCategory() << "],";
      }
      out << "\n";
    }
    return out.str();
  });
}

ZIVPhoneNumber EmergencyNumbers::getLocalEmergencyNumber(bool test) {
  return test ? ZIVPhoneNumber(kEmergencyTestNumber, PhoneNumberType::Emergency_Test)
              : ZIVPhoneNumber("911", PhoneNumberType::Emergency);
}
