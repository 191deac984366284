/*
 * Formats log lines for one category and decides which get through. configure reads two
 * preferences and sets the server's level and a process-wide flag; log tests both through enabled
 * before it formats, then passes the finished buffer to the logger.
 */
#include "Vellumar/OrlithLog.h"

#include <atomic>
#include <cstdarg>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"

namespace orlith {
namespace {

std::atomic<bool> gLogEverything{false};

// Built on first use; C++ makes that initialisation happen once even when threads race.
hvu::StaticLogger& logger() {
  static hvu::StaticLogger instance(kCategory);
  return instance;
}

hvu::ts::TsTypeSharedRef preference(const char* key) {
  auto k = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(key));
  auto domain = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(kPreferencesDomain));
  return hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(k.get(), domain.get(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
}

}  // namespace

void configure(const std::shared_ptr<hvu::LogServer>& server) {
  int level = kDefaultLogLevel;
  if (auto n = hvu::ts::cast<TsNumberRef>(preference(kLogLevelKey).get())) {
    int32_t v = 0;
    // A missing, non-numeric or negative preference leaves the default of 50.
    if (TsNumberGetInt32(n.get(), &v) && v >= 0) level = v;
  }
  bool everything = false;
  if (auto b = hvu::ts::cast<TsBooleanRef>(preference(kLogEverythingKey).get())) everything = TsBooleanGetValue(b.get());
  gLogEverything.store(everything);
  // Log-everything lowers the category to level 0, whatever LogLevel says. The flag above is
  // stored even when no server is given.
  if (server) server->setDomainLevel(kCategory, static_cast<hvu::LogLevel>(everything ? 0 : level));
}

bool enabled(int level) {
  // Relaxed is enough here, since the flag guards no other data.
  return gLogEverything.load(std::memory_order_relaxed) || logger().enabled(static_cast<hvu::LogLevel>(level));
}

void log(int level, const char* operation, const char* format, ...) {
  if (!enabled(level)) return;
  hvu::LogMessageBuffer buffer;
  buffer << operation << ' ';
  va_list args;
  va_start(args, format);
  buffer.vAppendFormat(format, args);
  va_end(args);
  logger().forceLog(static_cast<hvu::LogLevel>(level), std::move(buffer));
  // The log writer's write would wait for the request that logged to return, which takes as long
  // as its files do (or forever, on a file that never answers): it goes to the pool now.
  dispatch::BlockingWait handOver;
}

}  // namespace orlith
