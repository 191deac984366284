#include "Platform/libhvutil/LogServer.h"

#include <cstdlib>
#include <exception>

#include "Platform/libhvutil/LogTag.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"

namespace hvu {
namespace {

std::mutex gDefaultLock;
LogServerPtr* gDefault = nullptr;  // never freed: loggers may ask until the process ends

// A writer that logs would come back into the server; such messages are dropped.
thread_local bool tWriting = false;

}  // namespace

std::shared_ptr<LogServer> LogServer::create(std::string name,
                                             std::shared_ptr<MemoryBufferedLogWriter> memory) {
  return make_shared_ptr(new LogServer("LogServer", std::move(name), std::move(memory)));
}

LogServer::LogServer(std::string label, std::string name,
                     std::shared_ptr<MemoryBufferedLogWriter> memory)
    : SharedSynchronizable<LogServer>(std::move(label)),
      fName(std::move(name)),
      fMemoryWriter(std::move(memory)),
      fWriters(std::make_shared<const std::vector<LogWriterPtr>>()) {
  if (fMemoryWriter) addWriter(fMemoryWriter);
}

LogServer::~LogServer() = default;

LogServerPtr LogServer::getDefault() {
  std::lock_guard<std::mutex> lock(gDefaultLock);
  return gDefault ? *gDefault : nullptr;
}

void LogServer::setDefault(LogServerPtr server) {
  std::lock_guard<std::mutex> lock(gDefaultLock);
  if (!gDefault) gDefault = new LogServerPtr();
  *gDefault = std::move(server);
}

void LogServer::addWriter(LogWriterPtr writer) {
  if (!writer) return;
  {
    std::lock_guard<std::mutex> lock(fWritersLock);
    auto next = std::make_shared<std::vector<LogWriterPtr>>(*fWriters);
    next->push_back(writer);
    fWriters = std::move(next);
  }
  if (fStarted.load()) writer->start();
}

void LogServer::removeWriter(const LogWriterPtr& writer) {
  std::lock_guard<std::mutex> lock(fWritersLock);
  auto next = std::make_shared<std::vector<LogWriterPtr>>();
  for (const LogWriterPtr& w : *fWriters) {
    if (w != writer) next->push_back(w);
  }
  fWriters = std::move(next);
}

std::vector<LogWriterPtr> LogServer::copyWriters() const {
  std::lock_guard<std::mutex> lock(fWritersLock);
  return *fWriters;
}

void LogServer::start() {
  if (fStarted.exchange(true)) return;
  for (const LogWriterPtr& w : copyWriters()) w->start();
}

dispatch::GroupRef LogServer::flush() {
  emitDeferredLines();  // a line waiting on a stuck thread is what a flush before a crash is for
  dispatch::GroupRef group = dispatch::Group::create();
  for (const LogWriterPtr& w : copyWriters()) {
    group->async(fQueue, [w] { w->flush(); });
  }
  return group;
}

void LogServer::flushNow() {
  emitDeferredLines();
  for (const LogWriterPtr& w : copyWriters()) w->flush();
}

void LogServer::write(const LogMessagePtr& message) {
  if (tWriting) return;
  detail::emitThreadDeferredLine();  // a line this thread deferred comes before its next one
  std::shared_ptr<const std::vector<LogWriterPtr>> writers;
  {
    std::lock_guard<std::mutex> lock(fWritersLock);
    writers = fWriters;
  }
  tWriting = true;
  for (const LogWriterPtr& w : *writers) w->write(message);
  tWriting = false;
}

void LogServer::logOwn(LogLevel level, std::string text) {
  if (getEffectiveLevel("log") > level) return;
  write(std::make_shared<const LogMessage>(Clock::now_in_nanoseconds(), level, LogTag::current(),
                                           "log", std::move(text)));
}

// ---------------------------------------------------------------------------------------------
// Levels.

LogLevel LogServer::effectiveLevel_locked(std::string_view domain) const {
  std::string_view d = domain;
  for (;;) {
    auto it = fLevels.find(d);
    if (it != fLevels.end()) return it->second;
    size_t dot = d.rfind('.');
    if (dot == std::string_view::npos) return 0;
    d = d.substr(0, dot);
  }
}

LogLevel LogServer::getEffectiveLevel(std::string_view domain) const {
  std::lock_guard<std::mutex> lock(fLevelsLock);
  return effectiveLevel_locked(domain);
}

std::optional<LogLevel> LogServer::getConfiguredLevel(std::string_view domain) const {
  std::lock_guard<std::mutex> lock(fLevelsLock);
  auto it = fLevels.find(domain);
  if (it == fLevels.end()) return std::nullopt;
  return it->second;
}

void LogServer::setDomainLevel(std::string_view domain, LogLevel level) {
  std::lock_guard<std::mutex> lock(fLevelsLock);
  auto it = fLevels.find(domain);
  if (it == fLevels.end()) {
    fLevels.emplace(std::string(domain), level);
  } else {
    it->second = level;
  }
  fGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::map<std::string, LogLevel> LogServer::copyConfiguredLevels() const {
  std::lock_guard<std::mutex> lock(fLevelsLock);
  return {fLevels.begin(), fLevels.end()};
}

void LogServer::registerDomain(std::string_view domain) {
  std::lock_guard<std::mutex> lock(fLevelsLock);
  if (fKnownDomains.find(domain) == fKnownDomains.end()) fKnownDomains.emplace(domain);
}

// ---------------------------------------------------------------------------------------------
// Termination.

namespace {
std::mutex gTerminateLock;
std::weak_ptr<LogServer>* gTerminateServer = nullptr;  // never freed

[[noreturn]] void terminateWithLog() {
  std::string reason = "std::terminate called";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reason = std::string("uncaught exception: ") + ex.what();
    } catch (...) {
      reason = "uncaught exception of unknown type";
    }
  }
  LogServerPtr server;
  {
    std::lock_guard<std::mutex> lock(gTerminateLock);
    if (gTerminateServer) server = gTerminateServer->lock();
  }
  if (server) {
    server->write(std::make_shared<const LogMessage>(Clock::now_in_nanoseconds(), kLogLevelFatal,
                                                     LogTag::current(), "log",
                                                     "Terminating: " + reason));
    server->flushNow();
  }
  std::abort();
}
}  // namespace

void install_termination_handler(const LogServerPtr& server) {
  {
    std::lock_guard<std::mutex> lock(gTerminateLock);
    if (!gTerminateServer) gTerminateServer = new std::weak_ptr<LogServer>();
    *gTerminateServer = server;
  }
  std::set_terminate(terminateWithLog);
}

}  // namespace hvu
