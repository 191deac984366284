#include <mutex>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

constexpr const char* kSourceKey = "current_NAI_src";
constexpr const char* kStandard = "standard";
constexpr const char* kCustom = "custom";

// Absent or empty counts as the standard source.
std::string storedSource() {
  std::string stored = ZIVPersistentProperties::instance()->get(kSourceKey, "");
  return stored.empty() ? kStandard : stored;
}

}  // namespace

std::shared_ptr<NAISelector> NAISelector::getInstance() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used from any thread at exit
  static auto* selector = new std::shared_ptr<NAISelector>;
  std::lock_guard<std::mutex> held(*lock);
  if (!*selector) *selector = std::make_shared<NAISelector>();
  return *selector;
}

bool NAISelector::isSelectionAllowed() {
  TsTypeRef value = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TSSTR("AllowNAISelection"), nullptr, false);
  const bool allowed = value == kTsBooleanTrue;
  TsRelease(value);
  return allowed;
}

std::string NAISelector::getDefaultNAISource() { return kStandard; }

bool NAISelector::setNAISelection(const std::shared_ptr<NAISelector>& selector, const std::string& source) {
  HVU_LOG(makeLogger("nai:setNAISelection"), 40, "setNAISelection: %s", source.c_str());
  const char* wanted = source == kStandard ? kStandard : kCustom;
  std::lock_guard<std::mutex> held(selector->fLock);
  ZIVPersistentProperties* store = ZIVPersistentProperties::instance();
  std::string stored;
  const bool present = store->getString(kSourceKey, stored);
  const bool changed = (stored.empty() ? std::string(kStandard) : stored) != wanted;
  // An absent or empty value already means "standard": it is written, but nothing changed.
  if (present && stored == wanted) return false;
  if (!store->setString(kSourceKey, wanted)) {
    HVU_LOG(makeLogger("nai:setNAISelection"), 40, "could not store %s", wanted);
    return false;
  }
  return changed;
}

hvu::ts::TsSharedRef<TsDictionaryRef> NAISelector::copySelectedNAI(const std::shared_ptr<NAISelector>& selector) {
  std::string source;
  {
    std::lock_guard<std::mutex> held(selector->fLock);
    source = storedSource();
  }
  if (source == kCustom) return getCellProfile()->copyAPNDictionary(false);
  auto nais = hvu::ts::TsTypeSharedRef::adopt(
      carrierSettings().copyValueFromDomain(TSSTR("com.vorlane.carrier"), TSSTR("nais"), nullptr, false));
  TsArrayRef array = hvu::ts::as<TsArrayRef>(nais.get());
  if (TsArrayGetCount(array) == 0) return {};
  return hvu::ts::TsSharedRef<TsDictionaryRef>(hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(array, 0)));
}
