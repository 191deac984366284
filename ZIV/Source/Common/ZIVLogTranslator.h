#pragma once
// Carries the AT-command library's log lines into daemon loggers: one logger per line kind, all
// named "ZIVLogTranslator" on its own queue, with the domains "recv" (kind 0), "send" (1),
// "flush" (2), "timer" (3), "rsp" (4) and "disp" (any other kind). Lines are written at level 40.
// A data line with a sub-name goes to "<kind's domain>.<sub-name>", configurable on its own.

#include <cstdarg>
#include <memory>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libquorse/QrsLogger.h"

class ZIVLogTranslator : public QrsLogger {
 public:
  static std::shared_ptr<ZIVLogTranslator> create();
  ~ZIVLogTranslator() override;

  void logFormattedWithTag(int kind, const char* tag, const char* format, va_list args) override;
  void logFormatted(int kind, const char* format, va_list args) override;
  void logData(int kind, const char* subName, const char* prefix, int unused, const uint8_t* buffer,
               size_t start, size_t length) override;

  // The logger of a line kind.
  const hvu::Logger& loggerFor(int kind) const;

  explicit ZIVLogTranslator(hvu::LogServerPtr server);

 private:
  dispatch::QueueRef fQueue;
  std::shared_ptr<hvu::Logger> fSend;
  std::shared_ptr<hvu::Logger> fRecv;
  std::shared_ptr<hvu::Logger> fFlush;
  std::shared_ptr<hvu::Logger> fDisp;
  std::shared_ptr<hvu::Logger> fTimer;
  std::shared_ptr<hvu::Logger> fRsp;
};
