#include "Source/Confluxa/QcxSettings.h"

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/ZIVAssert.h"

using hvu::ts::TsTypeSharedRef;

namespace {

// Made by a static initialiser, destroyed at process exit.
QrsMutex sLock("Confluxa Lock");

constexpr hvu::LogLevel kLevel = 40;

hvu::StaticLogger misc() { return makeModuleLogger(kZivModuleMisc); }

// A key read as a boolean: absent or of another type is unset.
enum class Setting { kUnset, kFalse, kTrue };

Setting readSetting(QcxPreferencesRef prefs, TsStringRef key) {
  auto value = TsTypeSharedRef::adopt(QcxPreferencesCopyValue(prefs, key));
  if (!value || TsGetTypeID(value.get()) != kTsTypeIDBoolean) return Setting::kUnset;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value.get())) ? Setting::kTrue : Setting::kFalse;
}

const char* settingText(Setting s) {
  switch (s) {
    case Setting::kTrue: return "true";
    case Setting::kFalse: return "false";
    case Setting::kUnset: break;
  }
  return "unset";
}

}  // namespace

QcxSettings::QcxSettings(Options options) : fOptions(std::move(options)) {}

QcxSettings::~QcxSettings() {
  QrsMutex::Guard held(sLock);
  if (fPreferences) QcxPreferencesRelease(fPreferences);
}

std::shared_ptr<QcxSettings> QcxSettings::instance() {
  QrsMutex::Guard held(sLock);
  static auto* record = new std::shared_ptr<QcxSettings>(new QcxSettings(Options{}));  // never freed
  return *record;
}

std::shared_ptr<QcxSettings> QcxSettings::createWithOptions(Options options) {
  return std::shared_ptr<QcxSettings>(new QcxSettings(std::move(options)));
}

void QcxSettings::start(ts::RunLoop* loop) {
  {
    QrsMutex::Guard held(sLock);
    fRunLoop = loop;
    fRestrictedModeCounts = getProductConfiguration().fSupportsAirplaneModeSettings;
    fPreferences = QcxPreferencesCreate(kClientName, fOptions.preferencesFile.c_str());
    if (!fPreferences) {
      HVU_LOG(misc(), kLevel, "QcxSettings: ERROR: failed to create Qcx preferences");
    } else if (!QcxPreferencesSetCallback(fPreferences, &QcxSettings::handlePreferencesChanged, this)) {
      HVU_LOG(misc(), kLevel, "QcxSettings: ERROR: failed to register with Qcx");
    } else if (!fRunLoop) {
      HVU_LOG(misc(), kLevel, "QcxSettings: ERROR: no runloop");
    } else {
      if (!QcxPreferencesScheduleWithRunLoop(fPreferences, fRunLoop)) {
        // The values are still read once; only changes go unheard.
        HVU_LOG(misc(), kLevel, "QcxSettings: ERROR: failed to schedule Qcx preferences");
      }
      const Values values = readValues();
      if (values.valid) {
        fAirplaneModeStatus = values.status;
        setAirplaneModeStatus(values.status);
      }
    }
  }
  registerMetricCallback();
}

void QcxSettings::registerMetricCallback() {
  std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny();
  if (!connection) return;
  std::weak_ptr<QcxSettings> weak = weak_from_this();
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        std::shared_ptr<QcxSettings> self = weak.lock();
        if (!self) return;
        QrsMutex::Guard held(sLock);
        kmd::metrics::submitAirplaneMode(self->fAirplaneModeStatus);
      },
      kAirplaneModeMetricId);
}

void QcxSettings::stop() {
  QrsMutex::Guard held(sLock);
  if (!fPreferences) return;
  if (fRunLoop) QcxPreferencesUnscheduleFromRunLoop(fPreferences, fRunLoop);
  QcxPreferencesRelease(fPreferences);
  fPreferences = nullptr;
}

QcxSettings::Values QcxSettings::readValues() {
  QcxPreferencesSynchronize(fPreferences);
  const Setting airplane = readSetting(fPreferences, TSSTR("AirplaneMode"));
  const Setting restricted = fRestrictedModeCounts ? readSetting(fPreferences, TSSTR("LowPowerMode")) : Setting::kUnset;
  HVU_LOG(misc(), kLevel, "QcxSettings: current plist values are AirplaneMode=%s RestrictedMode=%s",
          settingText(airplane), settingText(restricted));
  if (airplane == Setting::kTrue || restricted == Setting::kTrue) return {true, true};
  if (airplane != Setting::kUnset || restricted != Setting::kUnset) return {true, false};
  return {};
}

void QcxSettings::handlePreferencesChanged(QcxPreferencesRef, uint32_t notificationType, void* info) {
  if (!(notificationType & kQcxPreferencesNotifyApply)) return;
  auto* self = static_cast<QcxSettings*>(info);
  QrsMutex::Guard held(sLock);
  const Values values = self->readValues();
  if (values.valid && values.status != self->fAirplaneModeStatus) {
    self->fAirplaneModeStatus = values.status;
    self->setAirplaneModeStatus(values.status);
  } else {
    HVU_LOG(misc(), kLevel, "QcxSettings: no change in current airplane mode");
  }
}

void QcxSettings::setAirplaneModeStatus(bool status) {
  if (!sLock.isLocked()) zivAssertFailed("(sLock).isLocked()", "Source/Confluxa/Confluxa", 201);
  HVU_LOG_STREAM(makeNamedLogger("misc"), kLevel)
      << "QcxSettings::setAirplaneModeStatus: " << status << " (had assertion=" << static_cast<bool>(fAssertion) << ")";
  if (status) {
    if (!fAssertion) {
      std::shared_ptr<AirplaneMode> mode = fOptions.airplaneMode ? fOptions.airplaneMode : AirplaneMode::instance();
      fAssertion = mode->createEnterAssertion("QcxSettings");
    }
  } else {
    fAssertion.reset();
  }
  kmd::metrics::submitAirplaneMode(status);
}

bool QcxSettings::getAirplaneModeStatus() const {
  QrsMutex::Guard held(sLock);
  return fAirplaneModeStatus;
}

bool QcxSettings::holdsAssertion() const {
  QrsMutex::Guard held(sLock);
  return static_cast<bool>(fAssertion);
}
