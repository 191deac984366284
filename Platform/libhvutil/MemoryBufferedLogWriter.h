#pragma once
// Keeps the most recent messages in memory: at most `maxMessages` messages and at most
// `maxBytes` bytes of text; the oldest go first. The daemon's log server keeps 2000 messages
// with no byte limit, so a snapshot or a test can read what was logged lately.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/libhvutil/LogWriter.h"

namespace hvu {

class MemoryBufferedLogWriter : public LogWriter {
 public:
  static constexpr size_t UNLIMITED = static_cast<size_t>(-1);

  static std::shared_ptr<MemoryBufferedLogWriter> create(size_t maxMessages, size_t maxBytes);

  void write(const LogMessage& message) override;
  void write(const LogMessagePtr& message) override;
  std::string getName() const override { return "MemoryBuffered"; }
  void getFullConfig(TsMutableDictionaryRef config) const override;

  // Oldest first.
  std::vector<LogMessagePtr> copyMessages() const;
  // The texts of the held messages of one logger name (all names when empty), oldest first.
  std::vector<std::string> copyTexts(const std::string& name = "") const;
  size_t getCount() const;
  size_t getBytes() const;
  size_t getDropped() const;
  void clear();

  size_t getMaxMessages() const { return fMaxMessages; }
  size_t getMaxBytes() const { return fMaxBytes; }

  MemoryBufferedLogWriter(size_t maxMessages, size_t maxBytes);

 private:
  void trim_locked();

  const size_t fMaxMessages;
  const size_t fMaxBytes;
  mutable std::mutex fLock;
  std::deque<LogMessagePtr> fMessages;
  size_t fBytes = 0;
  size_t fDropped = 0;
};

}  // namespace hvu
