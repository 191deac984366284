#include "Platform/libquorse/QrsLogger.h"

#include <mutex>

namespace {
std::mutex gLock;
std::shared_ptr<QrsLogger>* gLogger = nullptr;     // never freed
hvu::LogServerPtr* gServer = nullptr;              // never freed

std::shared_ptr<QrsLogger> currentLogger() {
  std::lock_guard<std::mutex> lock(gLock);
  return gLogger ? *gLogger : nullptr;
}
}  // namespace

void QrsLogger::instantiate(std::shared_ptr<QrsLogger> logger) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gLogger) gLogger = new std::shared_ptr<QrsLogger>();
  *gLogger = std::move(logger);
}

std::shared_ptr<QrsLogger> QrsLogger::getInstance() { return currentLogger(); }

void qrsLog(int kind, const char* format, ...) {
  std::shared_ptr<QrsLogger> l = currentLogger();
  if (!l) return;
  va_list args;
  va_start(args, format);
  l->logFormatted(kind, format, args);
  va_end(args);
}

void qrsLogWithTag(int kind, const char* tag, const char* format, ...) {
  std::shared_ptr<QrsLogger> l = currentLogger();
  if (!l) return;
  va_list args;
  va_start(args, format);
  l->logFormattedWithTag(kind, tag, format, args);
  va_end(args);
}

void qrsLogData(int kind, const char* subName, const char* prefix, const uint8_t* buffer,
                size_t start, size_t length) {
  if (std::shared_ptr<QrsLogger> l = currentLogger()) {
    l->logData(kind, subName, prefix, 0, buffer, start, length);
  }
}

void QrsLogServer::setInstance(hvu::LogServerPtr server) {
  hvu::LogServerPtr previous;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gServer) gServer = new hvu::LogServerPtr();
    previous = std::exchange(*gServer, std::move(server));
  }
  // `previous` is released here, outside the lock.
}

hvu::LogServerPtr QrsLogServer::getInstance() {
  std::lock_guard<std::mutex> lock(gLock);
  return gServer ? *gServer : nullptr;
}

hvu::StaticLogger QrsLogServer::makeLogger(const std::string& domain) {
  hvu::LogServerPtr server = getInstance();
  if (!server) server = hvu::LogServer::getDefault();
  return hvu::StaticLogger(domain, server);
}
