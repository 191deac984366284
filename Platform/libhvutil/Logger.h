#pragma once
// Named loggers of a log server (LogServer.h).
//
//   // A member logger: derive from hvu::SharedLoggable<T> (Loggable.h) and use fLogger.
//   HVU_LOG(fLogger, hvu::kLogLevelInfo, "ServiceManager::bootstrap: %zu services", n);
//   HVU_LOG_STREAM(fLogger, 50) << "ServiceManager::start: stage " << stage << " done";
//
//   // A temporary logger of a name (the daemon's factories makeNamedLogger / makeModuleLogger
//   // return one bound to the daemon's log server):
//   hvu::StaticLogger log("misc");
//   HVU_LOG(log, 80, "open %s failed: %s", path, strerror(errno));
//
//   // By hand: test the level, build the text, hand it over.
//   if (log.enabled(40)) log.forceLog(40, hvu::LogMessageBuffer::createWithFormat("x=%d", x));
//
// Both macros test the level first: a statement whose level is off evaluates none of its
// arguments, formats nothing and allocates nothing (a compare of two cached numbers). A logger
// whose log server went away, or that never had one, writes nothing.
//
// Levels: 10 trace, 20 debug, 40 info (the common detail level), 50 notice (milestones),
// 70 warning (time-outs, drops), 80 error, 100 fatal.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogMessage.h"
#include "Platform/libhvutil/LogMessageBuffer.h"

namespace hvu {

class LogServer;
using LogServerPtr = std::shared_ptr<LogServer>;

class LoggerCommonBase {
 public:
  virtual ~LoggerCommonBase();

  // True when a message of `level` would be written.
  bool enabled(LogLevel level) const noexcept {
    const std::atomic<uint64_t>* generation = fServerGeneration;
    if (generation == nullptr) return false;
    if (generation->load(std::memory_order_acquire) != fGeneration.load(std::memory_order_relaxed)) {
      refreshLevel();
    }
    return fLevel.load(std::memory_order_relaxed) <= level;
  }
  // The threshold now in force (a level nothing reaches when the logger has no server).
  LogLevel getLogLevel() const;
  // The level configured for exactly this logger's domain, if any.
  virtual std::optional<LogLevel> getLocalLogLevel() const;
  // Forces the threshold until the server's configuration next changes.
  virtual void setInheritedLogLevel(LogLevel level);

  virtual const std::string& getName() const { return fName; }
  const std::string& getLogDomain() const { return fDomain; }
  const LogServerPtr& getServer() const { return fServer; }

 protected:
  // `server` null: the default server (LogServer::getDefault) at the time of construction.
  LoggerCommonBase(std::string name, std::string domain, LogServerPtr server);
  LoggerCommonBase(const LoggerCommonBase& other);
  LoggerCommonBase& operator=(const LoggerCommonBase& other);

  // Only before the logger is shared with other threads.
  void attach(LogServerPtr server);
  void setDomain(std::string domain);

 private:
  void refreshLevel() const;

  std::string fName;
  std::string fDomain;
  LogServerPtr fServer;
  const std::atomic<uint64_t>* fServerGeneration = nullptr;
  mutable std::atomic<uint64_t> fGeneration{0};
  mutable std::atomic<LogLevel> fLevel{0};
};

class LoggerBase : public LoggerCommonBase {
 public:
  // Writes without testing the level (the caller did).
  void forceLog(LogLevel level, LogMessageBuffer&& buffer) const;
  void forceLog(LogLevel level, std::string text) const;
  // Tests the level, then formats.
  void log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void vlog(LogLevel level, const char* format, va_list args) const
      __attribute__((format(printf, 3, 0)));

 protected:
  using LoggerCommonBase::LoggerCommonBase;
};

// A logger value of one name, cheap to make and to copy; not listed in the full configuration.
class StaticLogger : public LoggerBase {
 public:
  explicit StaticLogger(std::string domain, LogServerPtr server = nullptr);
  StaticLogger(std::string name, std::string domain, LogServerPtr server);
  // Renames the copy (and so the configuration key it follows). Before sharing it.
  void setLogDomain(std::string domain) { setDomain(std::move(domain)); }
};

// A long-lived logger whose domain the server lists in its full configuration.
class TrackedLogger : public LoggerBase {
 public:
  TrackedLogger(std::string name, std::string domain, LogServerPtr server = nullptr);
  // Binds the logger to `server` and registers its domain there. Before sharing it.
  void registerLoggerToServer(const LogServerPtr& server);
};

// A tracked logger made for an object that runs on `queue`.
class Logger : public TrackedLogger {
 public:
  static std::shared_ptr<Logger> create(dispatch::QueueRef queue, std::string name,
                                        std::string domain, LogServerPtr server);
  Logger(dispatch::QueueRef queue, std::string name, std::string domain, LogServerPtr server);
  const dispatch::QueueRef& getQueue() const { return fQueue; }

 private:
  dispatch::QueueRef fQueue;
};

// A line whose text is made after the work it names has answered its caller: a request
// server's request line, so the caller waits for its reply and not for the line's formatting.
// It keeps its place among its thread's lines: the thread's next line writes it first, as does
// a flush of any log server (a watchdog's before it crashes the process) and, at the latest,
// `emit` or the destructor. It carries the time and tag of when it was made.
//
// `make` runs at most once, on whichever thread writes the line, and reads only what `context`
// points to, which must live until the line is emitted or destroyed. The caller tests the level
// first (HVU_LOG's rule); one deferred line per thread: a second one writes the first.
class DeferredLine {
 public:
  using Make = void (*)(const void* context, LogMessageBuffer& out);
  DeferredLine(const LoggerBase& logger, LogLevel level, Make make, const void* context);
  ~DeferredLine() { emit(); }
  DeferredLine(const DeferredLine&) = delete;
  DeferredLine& operator=(const DeferredLine&) = delete;

  // Writes the line now, if nothing wrote it yet.
  void emit();
};

// Writes every thread's deferred line that is still waiting (LogServer::flush calls it).
void emitDeferredLines();

namespace detail {
// Writes this thread's deferred line, if one waits (LogServer::write calls it first).
void emitThreadDeferredLine();

inline const LoggerBase& loggerOf(const LoggerBase& logger) { return logger; }
template <typename L, typename = std::enable_if_t<std::is_base_of_v<LoggerBase, L>>>
inline const LoggerBase& loggerOf(const std::shared_ptr<L>& logger) { return *logger; }
template <typename L, typename = std::enable_if_t<std::is_base_of_v<LoggerBase, L>>>
inline const LoggerBase& loggerOf(const L* logger) { return *logger; }

// One streamed statement of HVU_LOG_STREAM: runs its body once when enabled, then logs.
class LogStatement {
 public:
  LogStatement(const LoggerBase& logger, LogLevel level)
      : fLogger(logger), fLevel(level), fActive(logger.enabled(level)) {}
  bool active() const { return fActive; }
  LogMessageBuffer& buffer() { return fBuffer; }
  void finish() {
    fLogger.forceLog(fLevel, std::move(fBuffer));
    fActive = false;
  }

 private:
  const LoggerBase& fLogger;
  LogLevel fLevel;
  bool fActive;
  LogMessageBuffer fBuffer;
};
}  // namespace detail

}  // namespace hvu

// printf-style; the format and its arguments are evaluated only when the level is on.
// `logger` may be a temporary (makeModuleLogger(19)): it is held for the whole statement.
#define HVU_LOG(logger, level, ...)                                                          \
  do {                                                                                       \
    auto&& hvuLoggerHold_ = (logger);                                                        \
    const ::hvu::LoggerBase& hvuLogger_ = ::hvu::detail::loggerOf(hvuLoggerHold_);           \
    const ::hvu::LogLevel hvuLevel_ = (level);                                               \
    if (hvuLogger_.enabled(hvuLevel_)) {                                                     \
      hvuLogger_.forceLog(hvuLevel_, ::hvu::LogMessageBuffer::createWithFormat(__VA_ARGS__)); \
    }                                                                                        \
  } while (0)

// Stream-style: HVU_LOG_STREAM(fLogger, 40) << "a " << 5; the pieces are evaluated only when the
// level is on. A temporary logger is held for the whole statement, as in HVU_LOG.
#define HVU_LOG_STREAM(logger, level)                                                         \
  for (bool hvuFirst_ = true; hvuFirst_;)                                                     \
    for (auto&& hvuLoggerHold_ = (logger); hvuFirst_; hvuFirst_ = false)                      \
      for (::hvu::detail::LogStatement hvuStatement_(::hvu::detail::loggerOf(hvuLoggerHold_), \
                                                     (level));                                \
           hvuStatement_.active(); hvuStatement_.finish())                                    \
  hvuStatement_.buffer()
