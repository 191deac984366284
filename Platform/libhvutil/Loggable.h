#pragma once
// Gives an object a member logger `fLogger` of the log server.
//
//   class SystemObserver : public hvu::SharedLoggable<SystemObserver> {
//     SystemObserver() : SharedLoggable("SystemObserver", "sysobs") {}
//     void start_sync() { HVU_LOG(fLogger, 50, "SystemObserver::start: up"); }
//   };
//
// The logger is named after the class, follows the configuration of its short log domain and is
// registered with the default log server (LogServer::getDefault) when the object is made; with
// no server yet it stays silent until attachLogServer.

#include <memory>
#include <string>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/SharedSynchronizable.h"

namespace hvu {

template <typename T>
class Loggable {
 public:
  virtual ~Loggable() = default;
  virtual void setInheritedLogLevel(LogLevel level) { fLogger.setInheritedLogLevel(level); }
  std::optional<LogLevel> getLocalLogLevel() const { return fLogger.getLocalLogLevel(); }

  const TrackedLogger& getLogger() const { return fLogger; }

 protected:
  Loggable(std::string name, std::string domain, LogServerPtr server = nullptr)
      : fLogger(std::move(name), std::move(domain), std::move(server)) {}
  // Before the object is shared with other threads.
  void attachLogServer(const LogServerPtr& server) { fLogger.registerLoggerToServer(server); }

  TrackedLogger fLogger;
};

template <typename T>
class SharedLoggable : public SharedSynchronizable<T>, public Loggable<T> {
 protected:
  // Own queue labelled `name`.
  SharedLoggable(std::string name, std::string domain, LogServerPtr server = nullptr)
      : SharedSynchronizable<T>(name), Loggable<T>(name, std::move(domain), std::move(server)) {}
  // Lives on another object's queue.
  SharedLoggable(dispatch::QueueRef queue, std::string name, std::string domain,
                 LogServerPtr server = nullptr)
      : SharedSynchronizable<T>(std::move(queue)),
        Loggable<T>(std::move(name), std::move(domain), std::move(server)) {}
};

}  // namespace hvu
