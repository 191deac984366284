#include "ZIV/Source/Common/ZIVAssert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/libgarnet/QmiMessageBase.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libquorse/QrsException.h"
#include "Source/Base/ModuleLoggers.h"

namespace {

constexpr const char* kHookFile = "ZIV/Source/Common/ZIVAssert";

// The last lines should reach the writers' outputs before the process ends.
void flushLogs() {
  if (hvu::LogServerPtr server = hvu::LogServer::getDefault()) server->flushNow();
}

// The system log line goes to standard error too: a person running the daemon in a terminal,
// and a test watching a child die, see why it stopped.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  systemlog::syslog(LOG_ERR, "%s", line);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

[[noreturn]] void stop() {
  flushLogs();
  std::abort();
}

void vLogBanner(const char* loggerName, const char* function, const char* expression,
                const char* file, int line, const char* format, va_list args) {
  std::string name = std::string(loggerName ? loggerName : "") + ":" + (function ? function : "");
  hvu::StaticLogger log = makeLogger(name);
  if (!log.enabled(hvu::kLogLevelInfo)) return;
  hvu::LogMessageBuffer message = hvu::LogMessageBuffer::vCreateWithFormat(format, args);
  log.forceLog(hvu::kLogLevelInfo,
               hvu::LogMessageBuffer::createWithFormat("\n**********\n   ASSERT %s\n %s\n at %s:%d\n**********",
                                                       expression, message.text().c_str(), file, line));
}

void logOnMisc(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logOnMisc(const char* format, ...) {
  hvu::StaticLogger misc = makeModuleLogger(kZivModuleMisc);
  if (!misc.enabled(hvu::kLogLevelInfo)) return;
  va_list args;
  va_start(args, format);
  misc.forceLog(hvu::kLogLevelInfo, hvu::LogMessageBuffer::vCreateWithFormat(format, args));
  va_end(args);
}

void qrsExceptionHook(const _QrsException& exception) {
  logOnMisc("ZIV ASSERT from Qrs assertion: %s", exception.what());
  zivAssertFailed("0 && \"Qrs assertion; see ZIV log\"", kHookFile, __LINE__);
}

bool qmiParsingErrorHook(uint16_t msgId, uint8_t tlvId, const uint8_t*, uint32_t tlvLength) {
  logOnMisc("ZIV ASSERT: QMI parsing error in message with msgId=0x%04x during tlvId=0x%02x (tlv_len=%u)",
            msgId, tlvId, tlvLength);
  zivAssertFailed("0 && \"QMI parsing error; see ZIV log\"", kHookFile, __LINE__);
}

void qmiWriteErrorHook(uint16_t msgId, const qmi::WriteBuffer& buffer, ptrdiff_t written) {
  logOnMisc("ZIV ASSERT: QMI serialization error in message with msgId=0x%04x (%td bytes written to buf of size %u bytes)",
            msgId, written, buffer.size);
  zivAssertFailed("0 && \"QMI serialization error; see ZIV log\"", kHookFile, __LINE__);
}

void dispatchFatalHook(const char* message) {
  logOnMisc("ZIV ASSERT: %s", message ? message : "");  // the message names the dispatch layer
  zivAssertFailed(message ? message : "dispatch", "Platform/Dispatch/Dispatch", 0);
}

// Runs once before main.
const bool gHandlersInstalled = (installZIVAssertHandlers(), true);

}  // namespace

const char* zivAssertSourcePath(const char* file) {
  if (file == nullptr) return "";
  static const char* const kTops[] = {"/Platform/", "/Helper/", "/Source/", "/ZIV/",
                                      "/mms/",      "/ims/",    "/entitlements/", "/relay/",
                                      "/Vellumar/", "/Orbisk/", "/Tools/", "/Tests/"};
  const char* best = nullptr;
  for (const char* top : kTops) {
    const char* at = std::strstr(file, top);
    if (at && (!best || at < best)) best = at;
  }
  return best ? best + 1 : file;
}

void zivAssertFailed(const char* expression, const char* file, int line) {
  report("Assertion failure: ( %s ), in file %s, line: %d", expression, file, line);
  stop();
}

void zivAssertFailedErrno(const char* expression, const char* file, int line, int err) {
  report("Assertion failure: ( %s ), in file %s, line: %d, \"errno: %d ( %s )\"", expression, file,
          line, err, std::strerror(err));
  stop();
}

void zivAssertFailedWithMessage(const char* loggerName, const char* function, const char* expression,
                                const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vLogBanner(loggerName, function, expression, file, line, format, args);
  va_end(args);
  zivAssertFailed(expression, file, line);
}

void zivAssertFailedWithMessageErrno(const char* loggerName, const char* function,
                                     const char* expression, const char* file, int line, int err,
                                     const char* format, ...) {
  va_list args;
  va_start(args, format);
  vLogBanner(loggerName, function, expression, file, line, format, args);
  va_end(args);
  zivAssertFailedErrno(expression, file, line, err);
}

bool zivAssertionInProgress() { return false; }

void installZIVAssertHandlers() {
  (void)gHandlersInstalled;
  _QrsException::setExceptionHandler(qrsExceptionHook);
  qmi::MessageBase::setParsingErrorHandler(qmiParsingErrorHook);
  qmi::MutableMessageBase::setWriteErrorHandler(qmiWriteErrorHook);
  dispatch::setFatalHandler(dispatchFatalHook);
}
