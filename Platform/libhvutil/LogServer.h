#pragma once
// The log server: owns the writers and the level configuration of every logger bound to it.
//
// Levels are configured per log domain (a logger's name) in the configuration dictionary
//   {"kDomainLogLevels": {"qrs.client.PDS": 255, "sms": 40}}
// A logger takes the level of its own domain when one is configured, else that of the longest
// configured dot-prefix of it ("qrs.client" covers "qrs.client.PDS"), else 0 (everything).
// `updateConfig` merges: names it does not mention keep their level.
//
// Messages go to every writer on the logging thread (see LogWriter.h). Configurations are
// Tessaline property-list dictionaries, so they can be saved as preferences as they are and
// converted for clients at the request server.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/LogMessage.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Platform/libhvutil/SharedSynchronizable.h"

namespace hvu {

class MemoryBufferedLogWriter;

// Keys of the configuration dictionaries.
inline constexpr const char* kDomainLogLevels = "kDomainLogLevels";  // name -> level (both)
inline constexpr const char* kLogServerName = "kLogServerName";      // full config: the name
inline constexpr const char* kLogDomains = "kLogDomains";            // full config: known name -> level
inline constexpr const char* kLogWriters = "kLogWriters";            // full config: writer -> config

class LogServer : public SharedSynchronizable<LogServer> {
 public:
  // A plain server (tests and tools); the daemon's is HvLogServer.
  static std::shared_ptr<LogServer> create(std::string name,
                                           std::shared_ptr<MemoryBufferedLogWriter> memory = nullptr);

  // The server that loggers made without one attach to (the daemon's log server once it exists).
  static std::shared_ptr<LogServer> getDefault();
  static void setDefault(std::shared_ptr<LogServer> server);

  ~LogServer() override;

  const std::string& getName() const { return fName; }
  const std::shared_ptr<MemoryBufferedLogWriter>& getMemoryWriter() const { return fMemoryWriter; }

  void addWriter(LogWriterPtr writer);
  void removeWriter(const LogWriterPtr& writer);
  // Starts the writers (once; later calls do nothing).
  void start();
  bool isStarted() const { return fStarted.load(); }
  // A group that empties when every writer has flushed (each on the server's queue).
  dispatch::GroupRef flush();
  // Flushes on the calling thread (the termination handler, which cannot wait on a queue).
  void flushNow();

  // Configuration. `updateConfig` accepts a dictionary; a value of "kDomainLogLevels" that is
  // not an integer from 0 to 4294967295 is skipped with a log line, the rest is applied.
  void updateConfig(TsTypeRef config);
  // Simple: {"kDomainLogLevels": configured levels} plus the
  // writers' simple keys. Full: the simple keys, "kLogServerName", "kLogDomains" (every domain a
  // tracked logger registered and every configured one, with its effective level) and
  // "kLogWriters".
  ts::TsSharedRef<TsDictionaryRef> getSimpleConfig();
  ts::TsSharedRef<TsDictionaryRef> getConfig();

  // The same levels without dictionaries.
  void setDomainLevel(std::string_view domain, LogLevel level);
  std::optional<LogLevel> getConfiguredLevel(std::string_view domain) const;
  LogLevel getEffectiveLevel(std::string_view domain) const;
  std::map<std::string, LogLevel> copyConfiguredLevels() const;

  // For TrackedLogger: remembers a domain for the full configuration.
  void registerDomain(std::string_view domain);

  // Hands a message to every writer, on the calling thread.
  void write(const LogMessagePtr& message);

  // The generation that loggers compare with their cached level; it moves on every change.
  const std::atomic<uint64_t>* levelGeneration() const { return &fGeneration; }
  uint64_t currentGeneration() const { return fGeneration.load(std::memory_order_acquire); }

 protected:
  LogServer(std::string label, std::string name, std::shared_ptr<MemoryBufferedLogWriter> memory);

  // Each adds its part to `config`, on the server's queue.
  virtual void fillLogWriterFullConfig_sync(TsMutableDictionaryRef config);
  virtual void fillLogWriterSimpleConfig_sync(TsMutableDictionaryRef config);
  virtual void fillLoggerFullConfig_sync(TsMutableDictionaryRef config);
  virtual void fillLoggerSimpleConfig_sync(TsMutableDictionaryRef config);

  // Own messages of the server (domain "log").
  void logOwn(LogLevel level, std::string text);

 private:
  LogLevel effectiveLevel_locked(std::string_view domain) const;
  std::vector<LogWriterPtr> copyWriters() const;
  template <typename F>
  auto onQueue(F&& f) -> decltype(f());

  const std::string fName;
  const std::shared_ptr<MemoryBufferedLogWriter> fMemoryWriter;

  mutable std::mutex fWritersLock;
  std::shared_ptr<const std::vector<LogWriterPtr>> fWriters;
  std::atomic<bool> fStarted{false};

  mutable std::mutex fLevelsLock;
  std::map<std::string, LogLevel, std::less<>> fLevels;
  std::set<std::string, std::less<>> fKnownDomains;
  // Read by every level test: alone on its cache line, away from the lock that writers take.
  alignas(64) std::atomic<uint64_t> fGeneration{1};
};

using LogServerPtr = std::shared_ptr<LogServer>;

// Installs a std::terminate handler that logs the reason on `server` (level 100, domain "log"),
// flushes its writers and aborts.
void install_termination_handler(const LogServerPtr& server);

}  // namespace hvu
