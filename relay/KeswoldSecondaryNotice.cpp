// The secondary's one-time "cannot activate" notice and the emergency numbers the primary relays.

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/LocalizationHandler.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/PhoneServicesSecondary.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsStringSharedRef;

using namespace keswold_secondary;

std::string textOf(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : std::string();
}

// The alert table's text, else the default.
std::string localized(const char* key, const char* defaultText) {
  TsStringSharedRef found;
  if (auto l10n = LocalizationHandler::instance()) {
    found = l10n->copyLocalizedString(TSSTR(kLocalizationTableAlertDialog), hvu::ts::makeTsStringFromStdString(key).get(),
                                      hvu::ts::makeTsStringFromStdString(defaultText).get());
  }
  return found ? std::string(TsStringGetView(found.get())) : std::string(defaultText);
}

// The relayed carrier name, else "carrier".
std::string carrierName() {
  std::string name = "carrier";
  auto services = PhoneServicesInterface::getInstance();
  if (!services) return name;
  auto config = TsDictionarySharedRef::adopt(services->copyIMSConfig());
  TsTypeRef value = config ? TsDictionaryGetValueForKey(config.get(), "CarrierName") : nullptr;
  if (TsGetTypeID(value) == kTsTypeIDString) name = textOf(value);
  return name;
}

}  // namespace

void KeswoldSecondaryControl::showPopupIfNeeded(bool switchOn, bool paired, bool inUse) {
  assertSynchronized();
  bool active = false;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    active = fServiceStatus == kServiceStatusActive;
  }
  if (switchOn && paired && inUse && !active && !isProvisioningRequestPending() &&
      !fSecondaryOwner->isAccountStatusInProgress(fEntitlementResultForKeswold)) {
    if (ProvisioningFailedAlertShown) return;  // shown once
    HVU_LOG(operationLogger("showPopupIfNeeded"), kLevel, "Showing UI popup");
    const std::string button = localized("OK", "OK");
    const std::string title = localized("CANNOT_ACTIVATE_WIFI_CALLING", "Cannot Activate Wi-Fi Calling");
    std::string message = localized("CONTACT_CARRIER_TO_ENABLE_WIFI_CALLS_FORMAT",
                                    "To enable Wi-Fi Calls on this account, contact your primary device carrier");
    // Only the first placeholder is filled; the rest of the text is no format.
    const size_t at = message.find("%s");
    if (at != std::string::npos) message = message.substr(0, at) + carrierName() + message.substr(at + 2);
    displayNotice(hvu::ts::makeTsStringFromStdString(title).get(), hvu::ts::makeTsStringFromStdString(message).get(),
                  hvu::ts::makeTsStringFromStdString(button).get());
    ProvisioningFailedAlertShown = true;
    return;
  }
  if (switchOn && !active) return;
  // Off, or active: the notice may appear again after the next failure.
  ProvisioningFailedAlertShown = false;
}

void KeswoldSecondaryControl::nimbrelEmergencyNumbersRefresh(bool on) {
  assertSynchronized();
  auto log = operationLogger("nimbrelEmergencyNumbersRefresh");
  auto numbers = EmergencyNumbers::instance();
  if (!on) {
    if (numbers) numbers->clearEmergencyNumbers(EmergencyNumbersListType::kNimbrel);
    HVU_LOG(log, kLevel, "Nimbrel emergency number(s) removed");
    return;
  }
  TsStringSharedRef key = copyMainConfigKey();
  TsDictionarySharedRef configuration = key ? copyDecryptedDictionary(key.get()) : TsDictionarySharedRef();
  if (!configuration) return;
  TsTypeRef version = TsDictionaryGetValueForKey(configuration.get(), kKeswoldVersionKey);
  if (TsGetTypeID(version) != kTsTypeIDString || !validateSchemaVersion(static_cast<TsStringRef>(version), false)) {
    return;
  }
  TsTypeRef relayed = TsDictionaryGetValueForKey(configuration.get(), "emergencyNumbers");
  if (TsGetTypeID(relayed) == kTsTypeIDDictionary) {
    // Ordered by the category's text, byte by byte.
    std::map<std::string, std::vector<std::string>> byCategory;
    TsDictionaryApply(static_cast<TsDictionaryRef>(relayed), [&](TsStringRef category, TsTypeRef list) {
      auto& entries = byCategory[textOf(category)];
      if (TsGetTypeID(list) != kTsTypeIDArray) return;
      TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef number) { entries.push_back(textOf(number)); });
    });
    std::vector<std::string> test;
    std::vector<std::string> relay;
    for (const auto& [category, entries] : byCategory) {
      int value = -1;
      auto [end, error] = std::from_chars(category.data(), category.data() + category.size(), value);
      const bool isTest = error == std::errc() && end == category.data() + category.size() && value == 7;
      for (const std::string& number : entries) {
        if (isTest) {
          test.push_back(number);
        } else if (std::find(relay.begin(), relay.end(), number) == relay.end()) {
          relay.push_back(number);
        }
      }
    }
    HVU_LOG(log, kLevel, "Setting %zu test and %zu Nimbrel emergency number(s)", test.size(), relay.size());
    if (numbers && !test.empty()) numbers->updateEmergencyNumbers(EmergencyNumbersListType::kTest, test);
    if (numbers && !relay.empty()) numbers->updateEmergencyNumbers(EmergencyNumbersListType::kNimbrel, relay);
  }
  vemo::object shortCodes = copyCBValue_safe({"LocalShortCodeNumbers"}, vemo::object());
  if (!shortCodes.isArray()) HVU_LOG(log, kLevel, "LocalShortCodeNumbers missing!!!");
}
