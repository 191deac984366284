// The configuration dictionaries of the log server.
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "Platform/libhvutil/LogServer.h"

namespace hvu {
namespace {

ts::TsSharedRef<TsNumberRef> numberOf(uint64_t v) {
  return ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateUInt64(v));
}

ts::TsSharedRef<TsMutableDictionaryRef> newDictionary() {
  return ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
}

bool levelOf(TsTypeRef value, LogLevel* level) {
  if (TsGetTypeID(value) != kTsTypeIDNumber) return false;
  int64_t v = 0;
  if (!TsNumberGetInt64(static_cast<TsNumberRef>(value), &v)) return false;
  if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<LogLevel>::max()) return false;
  *level = static_cast<LogLevel>(v);
  return true;
}

}  // namespace

template <typename F>
auto LogServer::onQueue(F&& f) -> decltype(f()) {
  if (isSynchronized()) return f();
  return fQueue->syncResult(f);
}

void LogServer::updateConfig(TsTypeRef config) {
  if (TsGetTypeID(config) != kTsTypeIDDictionary) {
    logOwn(kLogLevelWarning, "LogServer::updateConfig: the configuration is not a dictionary (" +
                                 TsDescription(config) + "); nothing changed");
    return;
  }
  TsTypeRef levels = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(config), kDomainLogLevels);
  if (levels == nullptr) return;
  if (TsGetTypeID(levels) != kTsTypeIDDictionary) {
    logOwn(kLogLevelWarning, "LogServer::updateConfig: kDomainLogLevels is not a dictionary (" +
                                 TsDescription(levels) + "); nothing changed");
    return;
  }
  std::vector<std::string> skipped;
  {
    std::lock_guard<std::mutex> lock(fLevelsLock);
    TsDictionaryApply(static_cast<TsDictionaryRef>(levels), [&](TsStringRef key, TsTypeRef value) {
      LogLevel level = 0;
      std::string name(TsStringGetView(key));
      if (!levelOf(value, &level)) {
        skipped.push_back("LogServer::updateConfig: level of '" + name +
                          "' is not an integer from 0 to 4294967295 (" + TsDescription(value) +
                          "); skipped");
        return;
      }
      fLevels[name] = level;
    });
    fGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  for (std::string& line : skipped) logOwn(kLogLevelWarning, std::move(line));
}

ts::TsSharedRef<TsDictionaryRef> LogServer::getSimpleConfig() {
  return onQueue([this] {
    auto config = newDictionary();
    fillLoggerSimpleConfig_sync(config);
    fillLogWriterSimpleConfig_sync(config);
    return ts::TsSharedRef<TsDictionaryRef>(config.get());
  });
}

ts::TsSharedRef<TsDictionaryRef> LogServer::getConfig() {
  return onQueue([this] {
    auto config = newDictionary();
    fillLoggerFullConfig_sync(config);
    fillLogWriterFullConfig_sync(config);
    return ts::TsSharedRef<TsDictionaryRef>(config.get());
  });
}

void LogServer::fillLoggerSimpleConfig_sync(TsMutableDictionaryRef config) {
  assertSynchronized();
  auto levels = newDictionary();
  for (const auto& [name, level] : copyConfiguredLevels()) {
    TsDictionarySetValueForKey(levels, name, numberOf(level));
  }
  TsDictionarySetValueForKey(config, kDomainLogLevels, levels);
}

void LogServer::fillLoggerFullConfig_sync(TsMutableDictionaryRef config) {
  assertSynchronized();
  fillLoggerSimpleConfig_sync(config);
  auto name = ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(fName));
  TsDictionarySetValueForKey(config, kLogServerName, name);
  auto domains = newDictionary();
  {
    std::lock_guard<std::mutex> lock(fLevelsLock);
    for (const std::string& d : fKnownDomains) {
      TsDictionarySetValueForKey(domains, d, numberOf(effectiveLevel_locked(d)));
    }
    for (const auto& [d, level] : fLevels) TsDictionarySetValueForKey(domains, d, numberOf(level));
  }
  TsDictionarySetValueForKey(config, kLogDomains, domains);
}

void LogServer::fillLogWriterSimpleConfig_sync(TsMutableDictionaryRef config) {
  assertSynchronized();
  for (const LogWriterPtr& w : copyWriters()) w->getSimpleConfig(config);
}

void LogServer::fillLogWriterFullConfig_sync(TsMutableDictionaryRef config) {
  assertSynchronized();
  auto writers = newDictionary();
  for (const LogWriterPtr& w : copyWriters()) {
    auto one = newDictionary();
    w->getFullConfig(one);
    TsDictionarySetValueForKey(writers, w->getName(), one);
  }
  TsDictionarySetValueForKey(config, kLogWriters, writers);
}

}  // namespace hvu
