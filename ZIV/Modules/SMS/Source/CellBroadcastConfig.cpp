#include "ZIV/Modules/SMS/Source/CellBroadcastConfig.h"

#include <mutex>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/LocalizationHandler.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kZivModuleSms = 3;  // "sms"
constexpr uint32_t kNoDeviceCategory = 15;
constexpr const char* kSettingPrefix = "CellBroadcastSetting:";
constexpr uint32_t kConfigurationMetricId = 0x80042;

hvu::StaticLogger logger() { return makeModuleLogger(kZivModuleSms); }

TsTypeSharedRef bundleValue(std::vector<std::string> keys) {
  keys.insert(keys.begin(), "CellBroadcast");
  return CarrierSettingsBase::getShared()->CopyValueFromBundleForKeyHierarchyWithDefault("com.vorlane.carrier", keys,
                                                                                         nullptr, false);
}

std::optional<uint16_t> number16(TsDictionaryRef dict, const char* key) {
  TsTypeRef value = TsDictionaryGetValueForKey(dict, key);
  int64_t n = 0;
  if (TsGetTypeID(value) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(value), &n)) return std::nullopt;
  if (n < 0 || n > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(n);
}

std::string stringOf(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(value))) : "";
}

}  // namespace

std::shared_ptr<CellBroadcastConfig> CellBroadcastConfig::getInstance() {
  static std::mutex* lock = new std::mutex;
  static auto* instance = new std::shared_ptr<CellBroadcastConfig>;
  std::lock_guard<std::mutex> held(*lock);
  if (!*instance) {
    *instance = std::make_shared<CellBroadcastConfig>();
    if (auto connection = kmd::metrics::connectionIfAny()) {
      std::weak_ptr<CellBroadcastConfig> weak = *instance;
      connection->RegisterQueriableMetricCallbackForIdentifier(
          [weak](uint32_t) {
            auto config = weak.lock();
            if (!config) return;
            logger().log(40, "Received call back to submit the metrics for Cell Broadcast configuration");
            config->submitConfigurationMetric(kMetricTriggerQueried);
          },
          kConfigurationMetricId);
      logger().log(40, "Subscribed to queriable metric submission for cell broadcast");
    }
  }
  return *instance;
}

bool CellBroadcastConfig::isCmasSupported() const {
  const ProductConfiguration& product = getProductConfiguration();
  if (!product.fSupportsCellBroadcast) {
    logger().log(40, "Device does not support CMAS");
    return false;
  }
  TsTypeSharedRef minimum = bundleValue({"MinimumDeviceCategorySupported"});
  int64_t min = 0;
  if (TsGetTypeID(minimum.get()) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(minimum.get()), &min)) {
    return true;
  }
  if (product.deviceClass() == kNoDeviceCategory) {
    logger().log(40, "Device is not assigned a category, assuming supported");
    return true;
  }
  return static_cast<int64_t>(product.deviceClass()) >= min;
}

TsSharedRef<TsDictionaryRef> CellBroadcastConfig::copyAlertTypes() const {
  if (!isCmasSupported()) {
    logger().log(40, "Copy Cell Broadcast Alert Types: Device does not support CMAS");
    return nullptr;
  }
  TsTypeSharedRef types = bundleValue({"AlertTypes"});
  if (TsGetTypeID(types.get()) != kTsTypeIDDictionary) return nullptr;
  return TsSharedRef<TsDictionaryRef>(static_cast<TsDictionaryRef>(types.get()));
}

TsSharedRef<TsDictionaryRef> CellBroadcastConfig::copyAlertTypesForClient() const {
  TsSharedRef<TsDictionaryRef> types = copyAlertTypes();
  if (!types) return nullptr;
  auto client = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(client.get(), "AlertTypes", types.get());
  TsTypeSharedRef title = bundleValue({"SwitchGroupTitle"});
  if (title) TsDictionarySetValueForKey(client.get(), "SwitchGroupTitle", title.get());
  std::shared_ptr<LocalizationHandler> l10n = LocalizationHandler::instance();
  if (!l10n) return TsSharedRef<TsDictionaryRef>(client.get());
  hvu::ts::TsDictionarySharedRef localized =
      l10n->localizeDictionaryWithDefaultBundle(TSSTR("CellBroadcast"), client.get(), true);
  return TsSharedRef<TsDictionaryRef>(localized.get());
}

bool CellBroadcastConfig::isKnownAlertType(const std::string& name) const {
  TsSharedRef<TsDictionaryRef> types = copyAlertTypes();
  if (!types) {
    logger().log(40, "No alert types found");
    return false;
  }
  return TsDictionaryGetValueForKey(types.get(), name) != nullptr;
}

bool CellBroadcastConfig::getCellBroadcastSetting(const std::optional<std::string>& name, bool& enabled) const {
  if (!name) {
    logger().log(40, "Invalid alert type");
    return false;
  }
  if (!isKnownAlertType(*name)) {
    logger().log(40, "Not a known alert type %s", name->c_str());
    return false;
  }
  uint8_t stored = 0;
  if (ZIVPersistentProperties::instance()->getPersistentHexByte(kSettingPrefix + *name, stored)) {
    enabled = stored != 0;
    return true;
  }
  TsSharedRef<TsDictionaryRef> types = copyAlertTypes();
  TsTypeRef type = TsDictionaryGetValueForKey(types.get(), *name);
  if (TsGetTypeID(type) != kTsTypeIDDictionary) {
    logger().log(40, "No alert type found in the operator bundle with name %s", name->c_str());
    return false;
  }
  TsTypeRef byDefault = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(type), "EnabledByDefault");
  if (TsGetTypeID(byDefault) == TsBooleanGetTypeID()) {
    enabled = TsBooleanGetValue(static_cast<TsBooleanRef>(byDefault));
    logger().log(40, "CMAS enabled by default for type %s: %d", name->c_str(), enabled ? 1 : 0);
    return true;
  }
  logger().log(40, "Cannot retrieve EnabledByDefault from the carrier bundle for alert type %s", name->c_str());
  return true;
}

bool CellBroadcastConfig::setCellBroadcastSetting(const std::optional<std::string>& name, bool enabled) const {
  if (!name) {
    logger().log(40, "Invalid alert type");
    return false;
  }
  if (!isKnownAlertType(*name)) {
    logger().log(40, "Not a known alert type %s", name->c_str());
    return false;
  }
  logger().log(40, "Saving the Cell Broadcast settings for alert type %s: %d to the persistent store", name->c_str(),
               enabled ? 1 : 0);
  if (!ZIVPersistentProperties::instance()->setPersistentHexByte(kSettingPrefix + *name, enabled ? 1 : 0)) return false;
  submitConfigurationMetric(kMetricTriggerSettingChanged);
  return true;
}

void CellBroadcastConfig::submitConfigurationMetric(int trigger) const {
  std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny();
  if (!connection) return;
  kmd::MetricContainerPtr container =
      kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(kConfigurationMetricId);
  if (!container) return;
  kmd::metrics::WendmireCellBroadcastConfig message;
  auto number = [](TsDictionaryRef d, const char* key) { return number16(d, key).value_or(0); };
  if (TsSharedRef<TsArrayRef> current = copyCurrentCmasConfiguration(kSection3gpp)) {
    for (TsIndex i = 0; i < TsArrayGetCount(current.get()); ++i) {
      auto d = static_cast<TsDictionaryRef>(TsArrayGetValueAtIndex(current.get(), i));
      auto* range = message.add_ranges_3gpp();
      range->set_alert_type(stringOf(TsDictionaryGetValueForKey(d, "AlertType")));
      range->set_from_service_id(number(d, "FromServiceID"));
      range->set_to_service_id(number(d, "ToServiceID"));
    }
  }
  if (TsSharedRef<TsArrayRef> current = copyCurrentCmasConfiguration(kSection3gpp2)) {
    for (TsIndex i = 0; i < TsArrayGetCount(current.get()); ++i) {
      auto d = static_cast<TsDictionaryRef>(TsArrayGetValueAtIndex(current.get(), i));
      auto* entry = message.add_entries_3gpp2();
      entry->set_alert_type(stringOf(TsDictionaryGetValueForKey(d, "AlertType")));
      entry->set_category(number(d, "Category"));
      entry->set_language(number(d, "Language"));
    }
  }
  message.set_trigger(trigger);
  logger().log(40, "Submitting metric for cell broadcast configuration");
  kmd::metrics::storeWithTimestamp(message, *container);
  connection->SubmitMetric(std::move(container));
}

TsSharedRef<TsArrayRef> CellBroadcastConfig::copyCmasConfiguration(const std::string& section) const {
  if (!isCmasSupported()) {
    logger().log(40, "Copy CMAS Configuration: Device does not support CMAS");
    return nullptr;
  }
  if (section.empty()) {
    logger().log(40, "Invalid protocol section identifier");
    return nullptr;
  }
  TsTypeSharedRef value = bundleValue({section});
  if (TsGetTypeID(value.get()) != kTsTypeIDArray) return nullptr;
  return TsSharedRef<TsArrayRef>(static_cast<TsArrayRef>(value.get()));
}

TsSharedRef<TsArrayRef> CellBroadcastConfig::copyCurrentCmasConfiguration(const std::string& section) const {
  if (section.empty()) {
    logger().log(40, "Invalid protocol section identifier");
    return nullptr;
  }
  TsSharedRef<TsArrayRef> all = copyCmasConfiguration(section);
  if (!all) {
    logger().log(40, "No CMAS configuration found under protocol section: %s", section.c_str());
    return nullptr;
  }
  auto current = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (TsIndex i = 0; i < TsArrayGetCount(all.get()); ++i) {
    TsTypeRef entry = TsArrayGetValueAtIndex(all.get(), i);
    if (TsGetTypeID(entry) != kTsTypeIDDictionary) continue;
    const std::string type = stringOf(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(entry), "AlertType"));
    if (type.empty()) {
      logger().log(40, "Alert type was not found in the dictionary");
      continue;
    }
    bool enabled = false;
    if (!getCellBroadcastSetting(type, enabled)) {
      logger().log(40, "Failed to get current setting for alert type %s", type.c_str());
      continue;
    }
    if (enabled) TsArrayAppendValue(current.get(), entry);
  }
  return TsSharedRef<TsArrayRef>(current.get());
}

bool CellBroadcastConfig::readCmasConfiguration(std::vector<Range3gpp>& ranges, std::vector<Entry3gpp2>& entries) const {
  struct Family {
    const char* section;
    const char* name;
    const char* first;
    const char* second;
  };
  const Family families[] = {{kSection3gpp, "3GPP", "FromServiceID", "ToServiceID"},
                             {kSection3gpp2, "3GPP2", "Category", "Language"}};
  for (const Family& f : families) {
    TsSharedRef<TsArrayRef> current = copyCurrentCmasConfiguration(f.section);
    size_t added = 0;
    if (current) {
      logger().log(40, "The CMAS Configuration for %s has been be retrieved", f.name);
      for (TsIndex i = 0; i < TsArrayGetCount(current.get()); ++i) {
        TsTypeRef entry = TsArrayGetValueAtIndex(current.get(), i);
        if (TsGetTypeID(entry) != kTsTypeIDDictionary) {
          logger().log(40, "Failed to retrieve MessageID dictionary");
          continue;
        }
        auto d = static_cast<TsDictionaryRef>(entry);
        std::optional<uint16_t> a = number16(d, f.first);
        if (!a) {
          logger().log(40, "Failed to retrieve %s in MessageID dictionary", f.first);
          continue;
        }
        std::optional<uint16_t> b = number16(d, f.second);
        if (!b) {
          logger().log(40, "Failed to retrieve %s in MessageID dictionary", f.second);
          continue;
        }
        if (f.section == kSection3gpp) {
          ranges.push_back({*a, *b, 1});
        } else {
          entries.push_back({*a, *b, 1});
        }
        ++added;
      }
    }
    if (added == 0) logger().log(40, "%s does not have any configuration", f.name);
  }
  return !ranges.empty() || !entries.empty();
}
