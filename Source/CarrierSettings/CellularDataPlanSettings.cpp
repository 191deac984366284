#include "Source/CarrierSettings/CellularDataPlanSettings.h"

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/NetworkCauseMapping.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTimeZoneSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kCsModule = 23;  // "cs"
constexpr const char* kDataPlanDomain = "com.vorlane.cellulardataplan";
constexpr const char* kTimeZoneKey = "CellularDataPlanNotificationTimeZone";
constexpr int32_t kUnknownError = 1;
constexpr int32_t kNotSubscribedError = 61;

hvu::StaticLogger logger() { return makeModuleLogger(kCsModule); }

TsDictionarySharedRef copyDataPlanSettings() {
  auto settings = hvu::ts::cast<TsDictionaryRef>(CarrierSettingsBase::getShared()->copyValueFromDomain(
      kCarrierSettingsCarrierDomain, "CellularDataPlanSettings", nullptr, false));
  if (!settings) logger().log(40, "Warning: Cellular Data Plan Settings not found or not a dictionary");
  return settings;
}

// The mobile user's data-plan preference; none when absent, when the helper cannot be reached or
// when it answers an error (logged).
TsTypeSharedRef copyDataPlanPreference(const char* key) {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) return {};
  TsPropertyListRef raw = nullptr;
  WdHelperResult r = WdMobileHelperCopyPreference(helper.get(), TsStringGetConstant(kDataPlanDomain),
                                                  TsStringGetConstant(key), &raw);
  TsTypeSharedRef value = TsTypeSharedRef::adopt(raw);
  if (!WdHelperSucceeded(r)) {
    logger().log(40, "Error reading cellular data plan preferences");
    return {};
  }
  return value;
}

TsTimeZoneSharedRef zoneNamed(TsTypeRef value) {
  TsStringRef name = hvu::ts::as<TsStringRef>(value);
  return name ? TsTimeZoneSharedRef::adopt(TsTimeZoneCreateWithName(name)) : TsTimeZoneSharedRef();
}

}  // namespace

TsTimeZoneSharedRef copyCellularDataPlanNotificationTimeZone() {
  TsDictionarySharedRef settings = copyDataPlanSettings();
  if (!settings) return {};
  if (TsTypeSharedRef preferred = copyDataPlanPreference(kTimeZoneKey)) return zoneNamed(preferred);
  return zoneNamed(TsDictionaryGetValue(settings, TsStringGetConstant(kTimeZoneKey)));
}

bool isCellularDataPlanNotSubscribedError(int32_t errorCode, int32_t errorFamily) {
  if (errorCode == kUnknownError) {
    logger().log(40,
                 "Got a kUnknownError activation error, always consider kUnknownError as not matching "
                 "not-subscriber error");
    return false;
  }
  hvu::ts::TsArraySharedRef list;
  if (TsDictionarySharedRef settings = copyDataPlanSettings()) {
    if (auto number = hvu::ts::cast<TsNumberRef>(copyDataPlanPreference("CellularDataPlanNotSubscribedError"))) {
      TsTypeRef one = number.get();
      list = hvu::ts::TsArraySharedRef::adopt(TsArrayCreate(&one, 1));
      logger().log(40, "Found not-subscribed error in com.vorlane.cellulardataplan bundle");
    } else if ((list = hvu::ts::cast<TsArrayRef>(CarrierSettingsBase::getShared()->copyValue(
                    kCarrierSettingsCarrierDomain, "CellularDataPlanNotSubscribedErrors", nullptr, false)))) {
      logger().log(40, "Found array of not-subscribed errors in com.vorlane.carrier bundle");
    }
  }
  if (!list) return errorCode == kNotSubscribedError;
  for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
    TsNumberRef element = hvu::ts::as<TsNumberRef>(TsArrayGetValueAtIndex(list, i));
    int64_t value = 0;
    if (!element || !TsNumberGetInt64(element, &value)) continue;
    int64_t code = value;
    if (errorFamily == 1) code = mapNetworkCauseToError(2, static_cast<int32_t>(value));
    if (code == errorCode) {
      logger().log(40, "Found matching not-subscriber error code during activate failure: %d", errorCode);
      return true;
    }
  }
  return false;
}
