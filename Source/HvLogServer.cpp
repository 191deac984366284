#include "Source/HvLogServer.h"

#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Source/DaemonUtilities.h"
#include "Source/ServiceManager.h"
#include "ZIV/Source/Common/ZIVLogWriter.h"
#include "ZIV/Source/Common/ZIVStatsLog.h"

using hvu::ts::TsSharedRef;

namespace {

// The library's constant, copied before main runs.
const size_t gMemoryUnlimited = hvu::MemoryBufferedLogWriter::UNLIMITED;
constexpr size_t kMemoryMessages = 2000;

TsStringRef domain() { return TSSTR("com.vorlane.wendmire"); }
TsStringRef settingsKey() { return TSSTR("LoggingSettings"); }

// The platform layers' own lines (unreadable files, protocol errors) join the daemon's log.
void routePlatformLines(const hvu::LogServerPtr& server) {
  std::weak_ptr<hvu::LogServer> weak = server;
  ts::setLogSink([weak](int level, std::string_view line) {
    if (hvu::LogServerPtr s = weak.lock()) {
      hvu::StaticLogger("ts", s).log(static_cast<hvu::LogLevel>(level), "%.*s", static_cast<int>(line.size()), line.data());
    }
  });
  vemo::setLogHandler([weak](int level, const std::string& line) {
    if (hvu::LogServerPtr s = weak.lock()) {
      hvu::StaticLogger("vemo", s).log(static_cast<hvu::LogLevel>(level), "%s", line.c_str());
    }
  });
}

}  // namespace

HvLogServer::HvLogServer()
    : hvu::LogServer("HvLogServer", "ziv",
                     hvu::MemoryBufferedLogWriter::create(kMemoryMessages, gMemoryUnlimited)) {}

std::shared_ptr<HvLogServer> HvLogServer::getInstance() { return instance(); }

std::shared_ptr<HvLogServer> getHvLogServer() { return HvLogServer::getInstance(); }

std::shared_ptr<HvLogServer> HvLogServer::create() {
  std::shared_ptr<HvLogServer> server = make_shared_ptr(new HvLogServer);
  // Loggers made from here on (the ZIV log's, the service manager's) attach to this server.
  if (!hvu::LogServer::getDefault()) {
    hvu::LogServer::setDefault(server);
    routePlatformLines(server);
  }
  server->addWriter(ZIVLogWriter::create());
  server->updateConfig(loadSavedConfig());
  ServiceManager::instance()->registerService(
      std::make_unique<ServiceManager::ShutdownService<HvLogServer>>(server));
  return server;
}

TsSharedRef<TsDictionaryRef> HvLogServer::makeDefaultConfig() {
  auto levels = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(levels, "qrs.client.PDS",
                             TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(255)));
  auto config = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(config, hvu::kDomainLogLevels, levels);
  return TsSharedRef<TsDictionaryRef>(config.get());
}

TsSharedRef<TsDictionaryRef> HvLogServer::loadSavedConfig() {
  if (_IsInternalBuild() || _IsCarrierBuild()) {
    auto saved = TsSharedRef<TsTypeRef>::adopt(
        TsPreferencesCopyValue(settingsKey(), domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    if (auto dict = hvu::ts::cast<TsDictionaryRef>(saved)) return dict;
  }
  return makeDefaultConfig();
}

void HvLogServer::saveConfig() {
  hvu::StaticLogger log("log", shared_from_this());
  TsSharedRef<TsDictionaryRef> config = getSimpleConfig();
  if (config && TsPropertyListIsValid(config)) {
    TsPreferencesSetValue(settingsKey(), config, domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
    _SynchronizeWendmirePreferences();
    log.log(hvu::kLogLevelNotice, "Saving current config to com.vorlane.wendmire");
  } else {
    log.log(hvu::kLogLevelError, "Unable to save current config to com.vorlane.wendmire");
  }
}

void HvLogServer::resetConfig() {
  hvu::StaticLogger log("log", shared_from_this());
  TsPreferencesSetValue(settingsKey(), nullptr, domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  _SynchronizeWendmirePreferences();

  TsSharedRef<TsDictionaryRef> defaults = makeDefaultConfig();
  auto result = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(defaults));
  auto levels = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(
      static_cast<TsDictionaryRef>(TsDictionaryGetValueForKey(defaults, hvu::kDomainLogLevels))));
  TsSharedRef<TsDictionaryRef> current = getSimpleConfig();
  auto currentLevels = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(current, hvu::kDomainLogLevels));
  if (currentLevels) {
    auto zero = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(0));
    TsDictionaryApply(currentLevels, [&](TsStringRef name, TsTypeRef) {
      if (!TsDictionaryContainsKey(levels, name)) TsDictionarySetValue(levels, name, zero);
    });
  }
  TsDictionarySetValueForKey(result, hvu::kDomainLogLevels, levels);

  log.log(hvu::kLogLevelNotice, "Restoring default config");
  HVU_LOG_STREAM(log, hvu::kLogLevelTrace) << "Default config used is: " << TsDescription(result);
  updateConfig(result);
}

std::vector<uint8_t> HvLogServer::getShutdownStages() const { return {kLoggingSystem}; }

void HvLogServer::shutdown(uint8_t, ShutdownStageGroups& groups) {
  std::shared_ptr<hvu::LogServer> self = hvu::LogServer::shared_from_this();
  groups.dispatchAfterGateWithGroup(dispatch::globalQueue(), [self](GroupHold hold) {
    hvu::StaticLogger("log", self).log(hvu::kLogLevelNotice, "HvLogServer shut down");
    // Statistics still in their buffer reach their file; the flush logs, so before the writers'.
    ZIVStatsLog::flushAtShutdown();
    dispatch::GroupRef flushed = self->flush();
    // The stage's perform phase stays open until every writer has flushed.
    flushed->notify(self->getQueue(), [hold = std::move(hold)] {});
  });
}


