#include "ZIV/Source/Common/ZIVLog.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogMessage.h"
#include "Source/Events/LoggingEvents.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Source/Common/FileLogWriter.h"
#include "ZIV/Source/Common/GlobalLogFile.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/Common/ZIVLogEnvironment.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

const char kHvProjectBuildRevision[] = "3670~1";
const char kHvProjectBuildReason[] = "stock";

namespace {

const char kTruncatedMark[] = " ... (truncated)\n";
constexpr int32_t kTruncatedMarkLength = sizeof kTruncatedMark - 1;  // 17

}  // namespace

ZIVLog* ZIVLog::getInstance() {
  // Never destroyed: every thread may log until the process ends.
  static ZIVLog* sInstance = [] {
    Settings settings;
    settings.readPersistedSwitch = zivlog::buildKeepsGlobalLogSwitch();
    return new ZIVLog(std::move(settings));
  }();
  return sInstance;
}

ZIVLog::ZIVLog(Settings settings)
    : fClock(std::move(settings.clock)),
      fGlobalLog(settings.globalLog ? settings.globalLog : &GlobalLogFile::getInstance()),
      fStore(settings.store) {
  const uint64_t ns = nowNs();
  fStartMs = static_cast<uint32_t>(ns / 1000000);
  fStartSec = static_cast<uint32_t>(ns / 1000000000);
  if (settings.readPersistedSwitch) {
    ZIVPersistentProperties* store = fStore ? fStore : ZIVPersistentProperties::instance();
    bool on = false;
    if (store && store->getPersistentHexByte(kWriteGlobalLogsKey, on)) fWriteGlobalLogs = on;
  }
  QrsMutex::Guard held(fLock);
  resetBuffer_locked();
  if (fWriteGlobalLogs) openGlobalLog_locked();
}

ZIVLog::~ZIVLog() = default;

uint64_t ZIVLog::nowNs() const { return fClock ? fClock() : hvu::Clock::now_in_nanoseconds(); }

uint32_t ZIVLog::elapsedMs(uint64_t timestampNs) const {
  return static_cast<uint32_t>(timestampNs / 1000000) - fStartMs;
}

void ZIVLog::assertLocked() const {
  if (!fLock.isLocked()) zivAssertFailed("(fLock).isLocked()", "ZIV/Source/Common/ZIVLog", __LINE__);
}

// ---------------------------------------------------------------------------------------------
// Lines.

void ZIVLog::logModule(uint32_t module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logModuleV(module, format, args);
  va_end(args);
}

void ZIVLog::logNamed(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLine(name, format, args);
  va_end(args);
}

void ZIVLog::logModuleV(uint32_t module, const char* format, va_list args) {
  logLine(zivModuleName(module), format, args);
}

void ZIVLog::logLine(const char* name, const char* format, va_list args) {
  if (!hasBuffer() || fLock.isLockedByCurrentThread()) return;
  QrsMutex::Guard held(fLock);
  if (!fBuffer) return;
  const uint32_t elapsed = elapsedMs(nowNs());
  appendFormatted_locked("%u.%03u %s: ", elapsed / 1000, elapsed % 1000, name ? name : "");
  appendFormattedV_locked(format, args);
  outputPending_locked();
}

void ZIVLog::logMultiLine(uint32_t module, const char* text) {
  const char* p = text ? text : "";
  if (*p == '\0') {
    logModule(module, "%s", "\n");
    return;
  }
  while (*p != '\0') {
    const char* lineFeed = std::strchr(p, '\n');
    if (lineFeed == nullptr) {
      std::string last(p);
      last.push_back('\n');
      logModule(module, "%s", last.c_str());
      return;
    }
    std::string piece(p, static_cast<size_t>(lineFeed - p + 1));
    logModule(module, "%s", piece.c_str());
    p = lineFeed + 1;
  }
}

void ZIVLog::writeMessage(const hvu::LogMessage& message) {
  if (!hasBuffer()) return;
  writeMessage(message.getTimestamp(), message.getLevel(), message.getTagText(), message.getName(),
               message.getText(), message.getMetaData());
}

void ZIVLog::writeMessage(uint64_t timestampNs, uint32_t level, const std::string& tag,
                          const std::string& name, const std::string& text,
                          const std::vector<std::string>& metadata) {
  if (!hasBuffer() || fLock.isLockedByCurrentThread()) return;
  QrsMutex::Guard held(fLock);
  if (!fBuffer) return;
  const uint32_t elapsed = elapsedMs(timestampNs);
  const char letter = hvu::levelLetter(level);
  if (!tag.empty()) {
    appendFormatted_locked("%u.%03u [%c|%s] %s: ", elapsed / 1000, elapsed % 1000, letter,
                           tag.c_str(), name.c_str());
  } else {
    appendFormatted_locked("%u.%03u [%c] %s: ", elapsed / 1000, elapsed % 1000, letter,
                           name.c_str());
  }
  size_t length = text.size();
  if (length > 0 && text[length - 1] == '\n') --length;
  appendBytes_locked(text.data(), length);
  for (const std::string& item : metadata) {
    appendBytes_locked(" MD[[", 5);
    appendBytes_locked(item.data(), item.size());
    appendBytes_locked("]]", 2);
  }
  appendBytes_locked("\n", 1);
  outputPending_locked();
}

// ---------------------------------------------------------------------------------------------
// Switches and outputs.

void ZIVLog::setEnabled(bool enabled) {
  bool changed;
  {
    QrsMutex::Guard held(fLock);
    changed = fEnabled != enabled;
    fEnabled = enabled;
    resetBuffer_locked();
  }
  if (changed) dispatch::globalQueue()->async([enabled] { event::ziv_logging_enabled(enabled); });
}

bool ZIVLog::isEnabled() const {
  QrsMutex::Guard held(fLock);
  return fEnabled;
}

void ZIVLog::setWriteGlobalLogs(int mode, bool value, bool persist) {
  bool now;
  {
    QrsMutex::Guard held(fLock);
    now = mode == kToggle ? !fWriteGlobalLogs : value;
    if (now == fWriteGlobalLogs) return;
    fWriteGlobalLogs = now;
    resetBuffer_locked();
    if (now) openGlobalLog_locked();
  }
  // The store has a lock of its own, and it may log: never take it under the log lock.
  if (persist) {
    ZIVPersistentProperties* store = fStore ? fStore : ZIVPersistentProperties::instance();
    if (store) store->setPersistentHexByte(kWriteGlobalLogsKey, now ? 1 : 0);
  }
  event::global_logging_enabled(now);
}

bool ZIVLog::getWriteGlobalLogs() const {
  QrsMutex::Guard held(fLock);
  return fWriteGlobalLogs;
}

void ZIVLog::flipWriteGlobalLogs() { setWriteGlobalLogs(kToggle, false, false); }

void ZIVLog::setConsole(std::unique_ptr<ZIVPolledIO> console) {
  std::unique_ptr<ZIVPolledIO> previous;
  {
    QrsMutex::Guard held(fLock);
    previous = std::move(fConsole);
    fConsole = std::move(console);
  }
}

bool ZIVLog::hasConsole() const {
  QrsMutex::Guard held(fLock);
  return fConsole != nullptr;
}

namespace {
// Set while this thread hands text or a dump to the trace: a line the trace logs meanwhile stays
// pending in the ring (its turn would come after the one this thread holds).
thread_local bool tDeliveringToTrace = false;
}  // namespace

void ZIVLog::setTraceSink(ZIVLogTrace* trace, bool on) {
  uint64_t turn = 0;
  {
    QrsMutex::Guard held(fLock);
    if (!on && fTrace != trace && fTrace != nullptr) {
      // Another trace is the sink; this one only waits until nothing handed to it is under way.
    } else {
      fTrace = on ? trace : nullptr;
      fStreamToTrace = on;
      if (!on) {
        fTracePos = -1;
      } else if (fTracePos == -1) {
        fTracePos = fWritePos;
      } else {
        outputPending_locked();
      }
    }
    if (on || tDeliveringToTrace) return;
    turn = fNextTraceTurn++;
  }
  // Every batch or copy that took its turn before this one has ended once this turn comes.
  waitForTraceTurn(turn);
  endTraceTurn();
}

void ZIVLog::waitForTraceTurn(uint64_t turn) {
  std::unique_lock<std::mutex> held(fTurnLock);
  if (fServingTurn == turn) return;
  dispatch::BlockingWait waiting;
  fTurnChanged.wait(held, [&] { return fServingTurn == turn; });
}

void ZIVLog::endTraceTurn() {
  {
    std::lock_guard<std::mutex> held(fTurnLock);
    ++fServingTurn;
  }
  fTurnChanged.notify_all();
}

void ZIVLog::flush() {
  QrsMutex::Guard held(fLock);
  outputPending_locked();
  if (fWriteGlobalLogs) fGlobalLog->syncGlobalLog();
}

void ZIVLog::flushTo(LogWriter& writer) {
  QrsMutex::Guard held(fLock);
  if (!fBuffer) return;
  if (fStreamToTrace && streamToTrace_locked(0, &writer)) return;
  const char* ring = fBuffer.get();
  if (fUsed == fBufferSize) {
    int32_t oldest = fWritePos >= fBufferSize ? 0 : fWritePos;
    if (ring[oldest] == '\0') ++oldest;  // the terminator of the newest formatted piece
    if (oldest < fBufferSize) writer.writeRaw(ring + oldest, fBufferSize - oldest);
    if (fWritePos < fBufferSize && fWritePos > 0) writer.writeRaw(ring, fWritePos);
  } else if (fWritePos > 0) {
    writer.writeRaw(ring, fWritePos);
  }
}

int32_t ZIVLog::getWritePosition() const {
  QrsMutex::Guard held(fLock);
  return fWritePos;
}

int32_t ZIVLog::getUsedBytes() const {
  QrsMutex::Guard held(fLock);
  return fUsed;
}

std::string ZIVLog::makeHeaderText() const {
  const zivlog::HeaderFacts facts = zivlog::headerFacts();
  const int64_t now = static_cast<int64_t>(nowNs() / 1000000000);
  char text[4096];
  std::snprintf(text, sizeof text,
                "System time: %lld\n"
                "ZIV start time in System (sec): %u\n"
                "ZIV start time (msec): %u\n"
                "Version: %s\n"
                "Build revision: %s\n"
                "Build reason: %s\n"
                "OS-Version: %s\n"
                "Hardware-Model: %s\n"
                "Process-Info: pid=%d, system uptime=%lld seconds\n"
                "boot-args: %s\n",
                static_cast<long long>(now), fStartSec, fStartMs, facts.rootVersion.c_str(),
                kHvProjectBuildRevision, kHvProjectBuildReason, facts.buildVersion.c_str(),
                facts.productType.c_str(), static_cast<int>(::getpid()),
                static_cast<long long>(now - facts.bootTimeSeconds), facts.bootArgs.c_str());
  return text;
}

// ---------------------------------------------------------------------------------------------
// The ring. Everything below runs with fLock held.

void ZIVLog::resetBuffer_locked() {
  assertLocked();
  const bool on = fEnabled || fWriteGlobalLogs;
  if (on && !fBuffer) {
    fBuffer = std::make_unique<char[]>(static_cast<size_t>(fBufferSize));
    fWritePos = fUsed = fOutputPos = fTracePos = 0;
    fBufferPresent.store(true, std::memory_order_release);
    appendTimeOfDay_locked();
  } else if (!on && fBuffer) {
    fBufferPresent.store(false, std::memory_order_release);
    fBuffer.reset();
    fScratch.reset();
    fWritePos = fUsed = fOutputPos = 0;
    fTracePos = -1;
  }
}

void ZIVLog::appendTimeOfDay_locked() {
  const uint32_t elapsed = elapsedMs(nowNs());
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  struct tm local {};
  time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &local);
  appendFormatted_locked("%u.%03u misc: Time of day: %u.%06u (tz=%ld)\n", elapsed / 1000,
                         elapsed % 1000, static_cast<unsigned>(tv.tv_sec),
                         static_cast<unsigned>(tv.tv_usec), static_cast<long>(local.tm_gmtoff));
}

void ZIVLog::openGlobalLog_locked() {
  assertLocked();
  fGlobalLog->openGlobalLogFile(kGlobalLogSizeLimit);
  const std::string header = makeHeaderText();
  fGlobalLog->writeGlobalLog(header.data(), header.size());
  appendTimeOfDay_locked();
}

void ZIVLog::appendFormatted_locked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendFormattedV_locked(format, args);
  va_end(args);
}

void ZIVLog::appendFormattedV_locked(const char* format, va_list args) {
  assertLocked();
  char* ring = fBuffer.get();
  const int32_t room = fBufferSize - fWritePos;
  va_list first;
  va_copy(first, args);
  const int n = std::vsnprintf(ring + fWritePos, static_cast<size_t>(room), format, first);
  va_end(first);
  if (n <= 0) return;

  int32_t added = n;
  if (n < room) {
    fWritePos += n;
  } else {
    // The piece reaches the end of the ring: format it whole (at most 65472 bytes) aside, then
    // copy it in two parts.
    const int32_t m = std::min(n, kMaxFormattedPiece);
    if (!fScratch) fScratch = std::make_unique<char[]>(static_cast<size_t>(kMaxFormattedPiece) + 1);
    char* scratch = fScratch.get();
    va_list second;
    va_copy(second, args);
    std::vsnprintf(scratch, static_cast<size_t>(m) + 1, format, second);
    va_end(second);
    if (n > m) std::memcpy(scratch + m - kTruncatedMarkLength, kTruncatedMark, kTruncatedMarkLength);
    if (m <= room) {
      std::memcpy(ring + fWritePos, scratch, static_cast<size_t>(m));
      fWritePos += m;
    } else {
      std::memcpy(ring + fWritePos, scratch, static_cast<size_t>(room));
      std::memcpy(ring, scratch + room, static_cast<size_t>(m - room));
      fWritePos = m - room;
    }
    added = m;
  }
  fUsed = std::min(fBufferSize, fUsed + added);
}

void ZIVLog::appendBytes_locked(const char* bytes, size_t length) {
  assertLocked();
  if (length == 0) return;
  const size_t size = static_cast<size_t>(fBufferSize);
  if (length > size) {
    const size_t dropped = ((length - 1) / size) * size;  // whole rings from the front
    bytes += dropped;
    length -= dropped;
  }
  char* ring = fBuffer.get();
  if (fWritePos >= fBufferSize) fWritePos = 0;
  const size_t first = std::min(length, size - static_cast<size_t>(fWritePos));
  std::memcpy(ring + fWritePos, bytes, first);
  if (first < length) {
    std::memcpy(ring, bytes + first, length - first);
    fWritePos = static_cast<int32_t>(length - first);
  } else {
    fWritePos += static_cast<int32_t>(first);
  }
  fUsed = static_cast<int32_t>(std::min(size, static_cast<size_t>(fUsed) + length));
}

namespace {

// The text between two ring offsets, in one or two pieces (a position at the end of the ring
// reads as offset 0).
template <typename F>
void forEachPiece(const char* ring, int32_t size, int32_t from, int32_t to, F&& f) {
  if (from == to) return;
  if (from >= size) from = 0;
  if (to > from) {
    f(ring + from, static_cast<size_t>(to - from));
  } else {
    f(ring + from, static_cast<size_t>(size - from));
    if (to > 0) f(ring, static_cast<size_t>(to));
  }
}

int32_t pendingLength(int32_t size, int32_t from, int32_t to) {
  if (from == to) return 0;
  if (from >= size) from = 0;
  return to > from ? to - from : size - from + to;
}

}  // namespace

void ZIVLog::outputPending_locked() {
  assertLocked();
  if (!fBuffer) return;
  const char* ring = fBuffer.get();
  if (fConsole) {
    forEachPiece(ring, fBufferSize, fOutputPos, fWritePos,
                 [this](const char* p, size_t n) { fConsole->write(p, n); });
  }
  if (fWriteGlobalLogs) {
    forEachPiece(ring, fBufferSize, fOutputPos, fWritePos,
                 [this](const char* p, size_t n) { fGlobalLog->writeGlobalLog(p, n); });
  }
  fOutputPos = fWritePos;
  if (fStreamToTrace) streamToTrace_locked(kTraceThreshold, nullptr);
}

bool ZIVLog::streamToTrace_locked(int32_t threshold, LogWriter* writer) {
  assertLocked();
  if (!fBuffer || fTrace == nullptr || fTracePos < 0 || tDeliveringToTrace) return false;
  if (writer == nullptr && pendingLength(fBufferSize, fTracePos, fWritePos) <= threshold) return false;
  std::string copies[2];
  int pieces = 0;
  forEachPiece(fBuffer.get(), fBufferSize, fTracePos, fWritePos,
               [&](const char* p, size_t n) { copies[pieces++].assign(p, n); });
  fTracePos = fWritePos;
  // The copies are taken under the lock; the trace may call back into the ZIV log. The trace
  // stays alive until this turn ends: switching the sink off waits for it.
  ZIVLogTrace* trace = fTrace;
  const uint64_t turn = fNextTraceTurn++;
  fLock.unlock();
  waitForTraceTurn(turn);
  tDeliveringToTrace = true;
  for (int i = 0; i < pieces; ++i) trace->appendFromZIVLog(copies[i].data(), copies[i].size());
  if (writer != nullptr) trace->copyHistoryTo(*writer);
  tDeliveringToTrace = false;
  endTraceTurn();
  fLock.lock();
  return true;
}

void zivLogToggleOutputForSignal(ZIVLog& log, bool radioModuleLoaded) {
  if (radioModuleLoaded) log.flipWriteGlobalLogs();
}
