#include "Platform/libquorse/QrsException.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<_QrsException::Handler> gHandler{nullptr};
}

void _QrsException::setExceptionHandler(Handler handler) { gHandler.store(handler); }

_QrsException::Handler _QrsException::getExceptionHandler() { return gHandler.load(); }

void _QrsException::raise(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  _QrsException e(text);
  if (Handler h = gHandler.load()) h(e);
  std::fprintf(stderr, "Qrs exception: %s\n", text);
  std::abort();
}
