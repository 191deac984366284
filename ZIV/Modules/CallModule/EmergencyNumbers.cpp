/*
 * Keeps emergency numbers in one list per source and answers whether a dialed number is an
 * emergency number and which number to dial locally. Sources hand in text entries, which are
 * parsed and replace the whole list of their type; lookups then scan the lists in the order of
 * their type values. The lists belong to the object's queue: updates are posted to it and readers
 * wait on it. Carrier exceptions are applied when a number is looked up, not when it is stored, so
 * listings still show excepted numbers.
 */
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Nimbrel/NimbrelEmergencyNumbers.h"

namespace {

// Accepts 0 to 7, the values used as an index into fLists. The signed cast makes a negative value
// fail, and kMaxNumberListType, which is 8, has a name but no list.
bool isListType(EmergencyNumbersListType type) {
  auto v = static_cast<int32_t>(type);
  return v >= 0 && v < 8;
}

// An entry, or none when its number is empty (nothing could ever match it).
std::optional<ZIVPhoneNumber> parseEntry(const std::string& entry) {
  std::string number = entry;
  std::string category;
  size_t comma = entry.find(',');
  if (comma != std::string::npos) {
    number = entry.substr(0, comma);
    size_t next = entry.find(',', comma + 1);
    category = entry.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  }
  // Needs at least two characters, so a lone quote is not taken for an opening and a closing one.
  // An entry of just two quotes becomes empty and is dropped below.
  if (number.size() > 1 && number.front() == '"' && number.back() == '"') {
    number = number.substr(1, number.size() - 2);
  }
  if (number.empty()) return std::nullopt;
  // The type follows from the number itself, not from the list it came from.
  PhoneNumberType type =
      number == kEmergencyTestNumber ? PhoneNumberType::Emergency_Test : PhoneNumberType::Emergency;
  ZIVPhoneNumber parsed(number, type);
  parsed.setCategory(static_cast<uint32_t>(std::atoi(category.c_str())));
  return parsed;
}

// An element of the exception list as text: a string as it is, an integer in decimal.
std::string exceptionText(TsTypeRef element) {
  std::string text;
  if (hvu::ts::convert_copy(element, text)) return text;
  if (element && TsGetTypeID(element) == TsNumberGetTypeID() &&
      !TsNumberIsFloatType(static_cast<TsNumberRef>(element))) {
    int64_t value = 0;
    if (hvu::ts::convert_copy(element, value)) return std::to_string(value);
  }
  return text;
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
  // Held while the store is created, so two first callers cannot make two stores. Code run by
  // create() must not call instance(), because this mutex is not recursive.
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
  // Called after a shared_ptr owns the object rather than in the constructor, as the fill is
  // handed to the queue. Both kinds of device start from the same default numbers.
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
    // On other builds the kTest list is not filled here. Neither initial fill raises the
    // availability event, as both pass false for notify.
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

// Must run on the queue. kNimbrel is refused although it is a valid index, so that list cannot be
// filled through this method; the range check also protects the indexing in replaceList_sync.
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

// Replaces rather than merges, so an empty `entries` leaves the list empty and still notifies if
// asked. Entries keep their order, which decides ties in getLocalEmergencyNumber, and those
// without a number are left out. The event is raised after the list is complete.
void EmergencyNumbers::replaceList_sync(EmergencyNumbersListType type,
                                        const std::vector<std::string>& entries, bool notify) {
  assertSynchronized();
  std::vector<ZIVPhoneNumber>& list = fLists[static_cast<size_t>(type)];
  list.clear();
  for (const std::string& entry : entries) {
    if (std::optional<ZIVPhoneNumber> parsed = parseEntry(entry)) list.push_back(std::move(*parsed));
  }
  if (notify) event::emergencyNumbersAvailable();
}

void EmergencyNumbers::updateEmergencyNumbers(EmergencyNumbersListType type,
                                              std::vector<std::string> entries) {
  execute([this, type, entries = std::move(entries)] { setEmergencyNumbers(type, entries, true); });
}

// Unlike an update, this raises no event, and it accepts kNimbrel as well.
void EmergencyNumbers::clearEmergencyNumbers(EmergencyNumbersListType type) {
  execute([this, type] {
    if (isListType(type)) fLists[static_cast<size_t>(type)].clear();
  });
}

// Returns a copy in the entry format that parseEntry reads, with the category written even when
// none was given: 112 comes back as "112,0". Empty lists have no key in the result.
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

// Reads the carrier setting on each call rather than keeping a copy here. A missing setting, or
// one that is not an array, means no exceptions. The match is on the exact dial string.
bool EmergencyNumbers::isNotExcepted_sync(const ZIVPhoneNumber& entry) {
  assertSynchronized();
  CarrierSettingsBase::Value value = CarrierSettingsBase::getShared()->copyValue(
      kCarrierSettingsCarrierDomain, "EmergencyNumberExceptions", CarrierSettingsBase::Value(), false);
  const std::string dialString = entry.getDialString();
  if (value && TsGetTypeID(value.get()) == TsArrayGetTypeID()) {
    HVU_LOG(fLogger, 40, "Found a skip list. Checking the number against the skip list.");
    auto skipList = static_cast<TsArrayRef>(value.get());
    bool skip = false;
    for (TsIndex i = 0; i < TsArrayGetCount(skipList); ++i) {
      const std::string element = exceptionText(TsArrayGetValueAtIndex(skipList, i));
      // Stays true once set; the loop goes on only so that each comparison is logged. With the
      // exceptions 911 and "112", the entry 112 logs "no" and then "yes".
      skip = skip || element == dialString;
      HVU_LOG_STREAM(fLogger, 40) << "Comparing original number [" << dialString << "] vs. skip list: [" << element
                                  << "]. Should we skip? [" << (skip ? "yes" : "no") << "]";
    }
    if (skip) {
      HVU_LOG_STREAM(fLogger, 40) << dialString
                                  << " matched but it's part of the emergency number exception list, so skipping";
      return false;
    }
  }
  HVU_LOG(fLogger, 40, "Found emergency number and it's not in exception list");
  return true;
}

// On a match, `number` also receives the entry's category and type; otherwise it is left as it
// was. If two lists hold the number, the one with the lower type value decides, so 112 with
// category 5 under kSIM wins over 112 with category 0 under kDefault.
bool EmergencyNumbers::isEmergencyNumber(ZIVPhoneNumber& number) {
  return executeSync([this, &number] {
    const std::string wanted = number.getDialString();
    for (size_t i = 0; i < fLists.size(); ++i) {
      for (const ZIVPhoneNumber& entry : fLists[i]) {
        // The kind of number must agree as well as the digits.
        if (entry.getDialString() != wanted || entry.getTypeOfNumber() != number.getTypeOfNumber()) continue;
        if (!isNotExcepted_sync(entry)) continue;
        HVU_LOG_STREAM(fLogger, 40) << "Scanning list " << asString(static_cast<EmergencyNumbersListType>(i))
                                    << ". Matched (Number, Category): '" << entry.getDialString() << "', '"
                                    << entry.getCategory() << "'";
        number.setCategory(entry.getCategory());
        number.setType(entry.getType());
        return true;
      }
    }
    return false;
  });
}

// Picks by category: the first entry with 255 wins, then the first with 0, then simply the first
// entry there is. For example, 911 with 0 followed by 112 with 255 gives 112, while 911 with 5
// followed by 112 with 0 gives 112 as well. In test mode categories are ignored and the test
// number is looked for.
ZIVPhoneNumber EmergencyNumbers::getLocalEmergencyNumber(bool test) {
  return executeSync([this, test] {
    constexpr uint32_t kCategoryAll = 255;
    ZIVPhoneNumber result;
    size_t listIndex = 0;
    bool matchedAll = false;
    bool matchedNone = false;
    for (size_t i = 0; i < fLists.size(); ++i) {
      HVU_LOG_STREAM(fLogger, 20) << "Going through emergency list " << asString(static_cast<EmergencyNumbersListType>(i));
      for (const ZIVPhoneNumber& entry : fLists[i]) {
        HVU_LOG_STREAM(fLogger, 20) << "Looking at emergency number " << entry.getDialString() << " with category "
                                    << entry.getCategory();
        if (test) {
          if (entry.getDialString() == kEmergencyTestNumber) {
            HVU_LOG(fLogger, 40, "Testing so found default test number");
            result = entry;
            listIndex = i;
            // Set so that the fallback below does not overwrite the test number that was found.
            matchedNone = true;
          }
          continue;
        }
        if (matchedAll) continue;
        if (entry.getCategory() == kCategoryAll) {
          result = entry;
          HVU_LOG(fLogger, 20, "Matched category ALL!");
          listIndex = i;
          matchedAll = true;
          continue;
        }
        // A category 0 entry is provisional: the scan continues, and a later 255 entry may still
        // replace it, but a second 0 entry may not.
        if (matchedNone || entry.getCategory() != 0) continue;
        result = entry;
        HVU_LOG(fLogger, 20, "Matched category NONE!");
        listIndex = i;
        matchedNone = true;
      }
    }
    if (!matchedAll && !matchedNone) {
      HVU_LOG(fLogger, 20, "Did not match ALL or NONE category!");
      // Takes the first entry of the first list that has one. If all lists are empty, the result
      // stays a default-constructed number, which callers must be ready for.
      for (const std::vector<ZIVPhoneNumber>& list : fLists) {
        if (list.empty()) continue;
        result = list.front();
        break;
      }
    }
    HVU_LOG_STREAM(fLogger, 40) << "Matched emergency number " << result.getDialString() << " with category "
                                << result.getCategory() << " in emergency list "
                                << asString(static_cast<EmergencyNumbersListType>(listIndex));
    return result;
  });
}
