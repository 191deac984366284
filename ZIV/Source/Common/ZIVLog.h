#pragma once
// The ZIV log: the daemon's in-memory text log, a 64 KB ring into which every message of the log
// server is formatted as one line,
//   "<s>.<ms> [<letter>|<tag>] <logger>: <text> MD[[<item>]]...\n"   (without "|<tag>" for none)
// and from which the text flows on to the global log file, a console and the long-history trace.
// ZIV code also writes module lines "<s>.<ms> <module>: <text>". The time is the time since the
// ZIV log started, in milliseconds.
//
// The ring exists only while ZIV logging or global logs are on. Every operation on it runs under
// the "log lock"; the lock is released while the trace takes text and while
// "global_logging_enabled" is fired, so both may call back into the ZIV log. Text reaches the
// trace in ring order: each batch is copied under the lock with a turn number and handed over
// in turn, so two threads streaming at once never swap batches, and a dump's copy of the
// history comes after every batch taken before it. Lines that the ZIV
// log's own file handling logs while it holds the lock stay out of the ring (they would wait on
// the lock they are logged under); the log server's other writers still get them.

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/Source/Common/ZIVPolledIO.h"

namespace hvu {
class LogMessage;
}
class GlobalLogFile;
class LogWriter;
class ZIVLogTrace;
class ZIVPersistentProperties;

// Build constants printed in the log header.
extern const char kHvProjectBuildRevision[];  // "3670~1"
extern const char kHvProjectBuildReason[];    // "stock"

class ZIVLog {
 public:
  static constexpr int32_t kBufferSize = 65536;
  static constexpr int32_t kMaxFormattedPiece = kBufferSize - 64;  // 65472
  static constexpr int32_t kGlobalLogSizeLimit = 33554432;         // 32 MiB
  static constexpr int32_t kTraceThreshold = 4096;
  static constexpr const char* kWriteGlobalLogsKey = "ZIVLog::fWriteGlobalLogs";
  // setWriteGlobalLogs modes.
  static constexpr int kToggle = 0;
  static constexpr int kSet = 1;

  struct Settings {
    // The clock, in nanoseconds since the epoch; null: the log server's clock.
    std::function<uint64_t()> clock;
    // The global log file; null: GlobalLogFile::getInstance().
    GlobalLogFile* globalLog = nullptr;
    // The store of the persisted switch; null: ZIVPersistentProperties::instance().
    ZIVPersistentProperties* store = nullptr;
    // Whether the persisted global-log switch is read at construction (internal, carrier and
    // vendor builds).
    bool readPersistedSwitch = false;
  };

  // The process-wide ZIV log, created on first use.
  static ZIVLog* getInstance();

  explicit ZIVLog(Settings settings);
  virtual ~ZIVLog();
  ZIVLog(const ZIVLog&) = delete;
  ZIVLog& operator=(const ZIVLog&) = delete;

  // Module lines. `format` supplies its own line feed.
  virtual void logModule(uint32_t module, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual void logNamed(const char* name, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual void logModuleV(uint32_t module, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
  virtual void logLine(const char* name, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));
  // Each line of `text` as its own module line.
  virtual void logMultiLine(uint32_t module, const char* text);

  // One message of the log server as one line.
  void writeMessage(const hvu::LogMessage& message);
  // The same from its parts (timestamp in nanoseconds, tag text "" for none).
  void writeMessage(uint64_t timestampNs, uint32_t level, const std::string& tag,
                    const std::string& name, const std::string& text,
                    const std::vector<std::string>& metadata);

  void setEnabled(bool enabled);
  bool isEnabled() const;
  // Mode kSet sets the switch to `value`, kToggle flips it. `persist` also stores the new value.
  void setWriteGlobalLogs(int mode, bool value, bool persist);
  bool getWriteGlobalLogs() const;
  // Flips the switch without persisting it (SIGUSR1, `-p`); one step under the lock.
  void flipWriteGlobalLogs();

  // Takes ownership of `console` (or none) and destroys the previous one.
  void setConsole(std::unique_ptr<ZIVPolledIO> console);
  bool hasConsole() const;

  // Streams the ring into `trace` in batches of more than 4096 bytes while `on`. The pointer is
  // not owned: switching the sink off (or to another trace) returns only once no batch or copy
  // handed to the previous trace is still under way, so its owner may destroy it then.
  void setTraceSink(ZIVLogTrace* trace, bool on);

  // Sends pending text on and, with global logs on, forces the global log to disk.
  void flush();
  // Writes the whole history into an open dump file, oldest first.
  void flushTo(LogWriter& writer);

  // The header of each global log file and ZIV dump.
  std::string makeHeaderText() const;

  uint32_t getStartMilliseconds() const { return fStartMs; }
  uint32_t getStartSeconds() const { return fStartSec; }
  // Ring state, for diagnostics and tests.
  bool hasBuffer() const { return fBufferPresent.load(std::memory_order_acquire); }
  int32_t getWritePosition() const;
  int32_t getUsedBytes() const;

 private:
  uint64_t nowNs() const;
  uint32_t elapsedMs(uint64_t timestampNs) const;
  void assertLocked() const;
  void resetBuffer_locked();
  void appendTimeOfDay_locked();
  void openGlobalLog_locked();
  void appendFormatted_locked(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void appendFormattedV_locked(const char* format, va_list args)
      __attribute__((format(printf, 2, 0)));
  void appendBytes_locked(const char* bytes, size_t length);
  void outputPending_locked();
  // Copies what is pending for the trace (more than `threshold` bytes) and takes a turn; with
  // the lock released, delivers it in turn and, with `writer`, copies the trace's history into
  // it in the same turn. False when there was no trace to stream to.
  bool streamToTrace_locked(int32_t threshold, LogWriter* writer);
  // With the lock released: waits for `turn`, and ends it.
  void waitForTraceTurn(uint64_t turn);
  void endTraceTurn();

  mutable QrsMutex fLock{"log lock"};
  std::unique_ptr<char[]> fBuffer;
  std::unique_ptr<char[]> fScratch;  // for a piece that reaches the end of the ring
  int32_t fBufferSize = kBufferSize;
  int32_t fWritePos = 0;
  int32_t fUsed = 0;
  std::unique_ptr<ZIVPolledIO> fConsole;
  uint32_t fStartMs = 0;
  uint32_t fStartSec = 0;
  int32_t fOutputPos = 0;
  int32_t fTracePos = -1;
  bool fEnabled = false;
  bool fWriteGlobalLogs = false;
  ZIVLogTrace* fTrace = nullptr;
  bool fStreamToTrace = false;
  uint64_t fNextTraceTurn = 0;  // under fLock

  std::mutex fTurnLock;  // never held while taking fLock
  std::condition_variable fTurnChanged;
  uint64_t fServingTurn = 0;  // under fTurnLock

  std::atomic<bool> fBufferPresent{false};  // lets a line skip the lock while the ring is off
  std::function<uint64_t()> fClock;
  GlobalLogFile* fGlobalLog;
  ZIVPersistentProperties* fStore;
};

// What SIGUSR1 does: flips the global-log switch when a radio module is loaded, else nothing.
void zivLogToggleOutputForSignal(ZIVLog& log, bool radioModuleLoaded);
