#include "Platform/libhvutil/Logger.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogTag.h"

namespace hvu {

LoggerCommonBase::LoggerCommonBase(std::string name, std::string domain, LogServerPtr server)
    : fName(std::move(name)), fDomain(std::move(domain)) {
  attach(server ? std::move(server) : LogServer::getDefault());
}

LoggerCommonBase::LoggerCommonBase(const LoggerCommonBase& other)
    : fName(other.fName),
      fDomain(other.fDomain),
      fServer(other.fServer),
      fServerGeneration(other.fServerGeneration),
      fGeneration(other.fGeneration.load(std::memory_order_relaxed)),
      fLevel(other.fLevel.load(std::memory_order_relaxed)) {}

LoggerCommonBase& LoggerCommonBase::operator=(const LoggerCommonBase& other) {
  if (this != &other) {
    fName = other.fName;
    fDomain = other.fDomain;
    fServer = other.fServer;
    fServerGeneration = other.fServerGeneration;
    fGeneration.store(other.fGeneration.load(std::memory_order_relaxed), std::memory_order_relaxed);
    fLevel.store(other.fLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

LoggerCommonBase::~LoggerCommonBase() = default;

void LoggerCommonBase::attach(LogServerPtr server) {
  fServer = std::move(server);
  fServerGeneration = fServer ? fServer->levelGeneration() : nullptr;
  fGeneration.store(0, std::memory_order_relaxed);  // generations start at 1: refresh on next use
}

void LoggerCommonBase::setDomain(std::string domain) {
  fDomain = std::move(domain);
  fGeneration.store(0, std::memory_order_relaxed);
}

void LoggerCommonBase::refreshLevel() const {
  // Read the generation first: a change racing with the look-up makes the next test look again.
  uint64_t generation = fServer->currentGeneration();
  fLevel.store(fServer->getEffectiveLevel(fDomain), std::memory_order_relaxed);
  fGeneration.store(generation, std::memory_order_release);
}

LogLevel LoggerCommonBase::getLogLevel() const {
  if (!fServer) return std::numeric_limits<LogLevel>::max();
  if (fServer->currentGeneration() != fGeneration.load(std::memory_order_relaxed)) refreshLevel();
  return fLevel.load(std::memory_order_relaxed);
}

std::optional<LogLevel> LoggerCommonBase::getLocalLogLevel() const {
  if (!fServer) return std::nullopt;
  return fServer->getConfiguredLevel(fDomain);
}

void LoggerCommonBase::setInheritedLogLevel(LogLevel level) {
  if (!fServer) return;
  fLevel.store(level, std::memory_order_relaxed);
  fGeneration.store(fServer->currentGeneration(), std::memory_order_release);
}

void LoggerBase::forceLog(LogLevel level, LogMessageBuffer&& buffer) const {
  const LogServerPtr& server = getServer();
  if (!server) return;
  server->write(std::make_shared<const LogMessage>(Clock::now_in_nanoseconds(), level,
                                                   LogTag::current(), getLogDomain(),
                                                   buffer.takeText(), buffer.takeMetaData()));
}

void LoggerBase::forceLog(LogLevel level, std::string text) const {
  forceLog(level, LogMessageBuffer(std::move(text)));
}

void LoggerBase::log(LogLevel level, const char* format, ...) const {
  if (!enabled(level)) return;
  va_list args;
  va_start(args, format);
  forceLog(level, LogMessageBuffer::vCreateWithFormat(format, args));
  va_end(args);
}

void LoggerBase::vlog(LogLevel level, const char* format, va_list args) const {
  if (!enabled(level)) return;
  forceLog(level, LogMessageBuffer::vCreateWithFormat(format, args));
}

// ---------------------------------------------------------------------------------------------
// Deferred lines: one slot per thread that ever deferred one, listed so that a flush from any
// thread writes them. The slot's lock is held while its line is made and written, so the
// context it reads stays alive: its owner waits for it before leaving the line's scope.

namespace {

struct DeferredSlot {
  std::mutex lock;
  std::atomic<bool> armed{false};
  const LoggerBase* logger = nullptr;
  LogLevel level = 0;
  uint64_t timestamp = 0;
  uint64_t tag = 0;
  DeferredLine::Make make = nullptr;
  const void* context = nullptr;
};

std::mutex gSlotsLock;
std::vector<DeferredSlot*>* gSlots = nullptr;  // never freed: threads may end after statics

void writeSlot(DeferredSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.lock);
  if (!slot.armed.load(std::memory_order_relaxed)) return;
  slot.armed.store(false, std::memory_order_relaxed);  // before writing: the write looks again
  const LogServerPtr& server = slot.logger->getServer();
  if (!server) return;
  LogMessageBuffer text;
  slot.make(slot.context, text);
  server->write(std::make_shared<const LogMessage>(slot.timestamp, slot.level, slot.tag,
                                                   slot.logger->getLogDomain(), text.takeText(),
                                                   text.takeMetaData()));
}

// This thread's slot, listed while the thread lives.
struct SlotHolder {
  DeferredSlot slot;
  SlotHolder() {
    std::lock_guard<std::mutex> lock(gSlotsLock);
    if (!gSlots) gSlots = new std::vector<DeferredSlot*>;
    gSlots->push_back(&slot);
  }
  ~SlotHolder() {
    std::lock_guard<std::mutex> lock(gSlotsLock);
    gSlots->erase(std::find(gSlots->begin(), gSlots->end(), &slot));
  }
};

thread_local bool tArmed = false;  // a quick look for the logging path: this thread's slot is armed
thread_local DeferredSlot* tOwnSlot = nullptr;  // set once this thread has a slot

DeferredSlot& threadSlot() {
  static thread_local SlotHolder holder;
  tOwnSlot = &holder.slot;
  return holder.slot;
}

// Writes this thread's waiting line; disarmed first, so that its own write does not look again.
void writeOwn() {
  if (!tArmed) return;
  tArmed = false;
  writeSlot(threadSlot());
}

}  // namespace

DeferredLine::DeferredLine(const LoggerBase& logger, LogLevel level, Make make, const void* context) {
  writeOwn();
  DeferredSlot& slot = threadSlot();
  {
    std::lock_guard<std::mutex> lock(slot.lock);
    slot.logger = &logger;
    slot.level = level;
    slot.timestamp = Clock::now_in_nanoseconds();
    slot.tag = LogTag::current();
    slot.make = make;
    slot.context = context;
    slot.armed.store(true, std::memory_order_relaxed);
  }
  tArmed = true;
}

void DeferredLine::emit() { writeOwn(); }

void detail::emitThreadDeferredLine() { writeOwn(); }

void emitDeferredLines() {
  std::lock_guard<std::mutex> lock(gSlotsLock);
  if (!gSlots) return;
  for (DeferredSlot* slot : *gSlots) {
    if (slot == tOwnSlot) tArmed = false;  // its write must not look at this slot again
    writeSlot(*slot);
  }
}

StaticLogger::StaticLogger(std::string domain, LogServerPtr server)
    : LoggerBase(domain, domain, std::move(server)) {}

StaticLogger::StaticLogger(std::string name, std::string domain, LogServerPtr server)
    : LoggerBase(std::move(name), std::move(domain), std::move(server)) {}

TrackedLogger::TrackedLogger(std::string name, std::string domain, LogServerPtr server)
    : LoggerBase(std::move(name), std::move(domain), std::move(server)) {
  if (getServer()) getServer()->registerDomain(getLogDomain());
}

void TrackedLogger::registerLoggerToServer(const LogServerPtr& server) {
  attach(server);
  if (server) server->registerDomain(getLogDomain());
}

std::shared_ptr<Logger> Logger::create(dispatch::QueueRef queue, std::string name,
                                       std::string domain, LogServerPtr server) {
  return std::make_shared<Logger>(std::move(queue), std::move(name), std::move(domain),
                                  std::move(server));
}

Logger::Logger(dispatch::QueueRef queue, std::string name, std::string domain, LogServerPtr server)
    : TrackedLogger(std::move(name), std::move(domain), std::move(server)), fQueue(std::move(queue)) {}

}  // namespace hvu
