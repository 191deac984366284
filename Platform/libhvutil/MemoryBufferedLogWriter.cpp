/*
 * Holds shared pointers to recent messages in a deque, with a running total of their text bytes,
 * all guarded by one lock. A write appends at the back and then trims from the front until both
 * limits hold. Readers copy under the same lock and work on their copy after releasing it.
 */
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"

#include "Platform/Tessaline/TsSharedRef.h"

namespace hvu {

std::shared_ptr<MemoryBufferedLogWriter> MemoryBufferedLogWriter::create(size_t maxMessages,
                                                                         size_t maxBytes) {
  return std::make_shared<MemoryBufferedLogWriter>(maxMessages, maxBytes);
}

MemoryBufferedLogWriter::MemoryBufferedLogWriter(size_t maxMessages, size_t maxBytes)
    : fMaxMessages(maxMessages), fMaxBytes(maxBytes) {}

void MemoryBufferedLogWriter::write(const LogMessage& message) {
  // The message is copied because the buffer keeps it after this call, when the caller's reference
  // may be gone.
  write(std::make_shared<const LogMessage>(message));
}

void MemoryBufferedLogWriter::write(const LogMessagePtr& message) {
  // Nothing could be kept, so the message is skipped without locking or counting as dropped.
  if (fMaxMessages == 0) return;
  std::lock_guard<std::mutex> lock(fLock);
  fMessages.push_back(message);
  fBytes += message->getText().size();
  trim_locked();
}

void MemoryBufferedLogWriter::trim_locked() {
  // With fMaxBytes 10, texts of 6 and 5 bytes total 11, so the first goes and 5 remain. A single
  // text over the limit evicts itself too, leaving the deque empty.
  while (!fMessages.empty() && (fMessages.size() > fMaxMessages || fBytes > fMaxBytes)) {
    fBytes -= fMessages.front()->getText().size();
    fMessages.pop_front();
    ++fDropped;
  }
}

std::vector<LogMessagePtr> MemoryBufferedLogWriter::copyMessages() const {
  std::lock_guard<std::mutex> lock(fLock);
  return {fMessages.begin(), fMessages.end()};
}

std::vector<std::string> MemoryBufferedLogWriter::copyTexts(const std::string& name) const {
  std::lock_guard<std::mutex> lock(fLock);
  std::vector<std::string> out;
  for (const LogMessagePtr& m : fMessages) {
    if (name.empty() || m->getName() == name) out.push_back(m->getText());
  }
  return out;
}

size_t MemoryBufferedLogWriter::getCount() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fMessages.size();
}

size_t MemoryBufferedLogWriter::getBytes() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fBytes;
}

size_t MemoryBufferedLogWriter::getDropped() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fDropped;
}

void MemoryBufferedLogWriter::clear() {
  std::lock_guard<std::mutex> lock(fLock);
  fMessages.clear();
  // Must be reset together with the deque; fDropped stays, as it counts evictions by trimming
  // only.
  fBytes = 0;
}

void MemoryBufferedLogWriter::getFullConfig(TsMutableDictionaryRef config) const {
  auto number = [](size_t v) {
    return ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateUInt64(static_cast<uint64_t>(v)));
  };
  TsDictionarySetValueForKey(config, "kMaxMessages", number(fMaxMessages));
  TsDictionarySetValueForKey(config, "kMaxBytes", number(fMaxBytes));
  // getCount takes fLock itself, so this method must not already hold it.
  TsDictionarySetValueForKey(config, "kCount", number(getCount()));
}

}  // namespace hvu
