/*
 * Formats printf-style lines and passes each one to the sink set by setLogSink, or to ts::log when
 * none is set; gSinkLock guards the sink pointer.
 */
#include "Platform/Hardel/HardelInternal.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Platform/Tessaline/TsLog.h"

namespace hardel {
namespace {

std::mutex gSinkLock;
std::function<void(std::string_view)>* gSink = nullptr;

}  // namespace

void setLogSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> lock(gSinkLock);
  delete gSink;
  gSink = sink ? new std::function<void(std::string_view)>(std::move(sink)) : nullptr;
}

void logLine(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard<std::mutex> lock(gSinkLock);
    // Copied so that the call below runs unlocked: a sink may itself call logLine or setLogSink
    // without deadlocking on gSinkLock.
    if (gSink) sink = *gSink;
  }
  if (sink) {
    sink(buffer);
  } else {
    ts::log(ts::kLogInfo, buffer);
  }
}

}  // namespace hardel
