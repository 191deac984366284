#pragma once
// The AT-command library's logging: the library calls the installed QrsLogger with a line kind
// (0 recv, 1 send, 2 flush, 3 timer, 4 rsp, others dispatch) and its own loggers (such as
// "qrs.client.PDS") come from the log server it was handed.
//
//   QrsLogger::instantiate(ZIVLogTranslator::create());   // the process's adapter
//   QrsLogServer::setInstance(HvLogServer::getInstance());
//   qrsLog(1, "send %u bytes", n);                         // what the library does

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"

class QrsLogger {
 public:
  virtual ~QrsLogger() = default;
  virtual void logFormattedWithTag(int kind, const char* tag, const char* format, va_list args) = 0;
  virtual void logFormatted(int kind, const char* format, va_list args) = 0;
  // The bytes [start, length) of `buffer`, with a sub-name (may be null or empty) and a prefix.
  virtual void logData(int kind, const char* subName, const char* prefix, int unused,
                       const uint8_t* buffer, size_t start, size_t length) = 0;

  // Installs the process's logger (shared; replaces the previous one).
  static void instantiate(std::shared_ptr<QrsLogger> logger);
  static std::shared_ptr<QrsLogger> getInstance();
};

// Line kinds.
inline constexpr int kQrsLogRecv = 0;
inline constexpr int kQrsLogSend = 1;
inline constexpr int kQrsLogFlush = 2;
inline constexpr int kQrsLogTimer = 3;
inline constexpr int kQrsLogRsp = 4;
inline constexpr int kQrsLogDisp = 5;

// The library's calls into the installed logger (nothing happens without one).
void qrsLog(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void qrsLogWithTag(int kind, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void qrsLogData(int kind, const char* subName, const char* prefix, const uint8_t* buffer,
                size_t start, size_t length);

// The log server the library's own loggers belong to.
class QrsLogServer {
 public:
  // Replaces (and releases) the previous server.
  static void setInstance(hvu::LogServerPtr server);
  static hvu::LogServerPtr getInstance();
  // A logger of the library ("qrs.client.PDS", ...) on that server.
  static hvu::StaticLogger makeLogger(const std::string& domain);
};
