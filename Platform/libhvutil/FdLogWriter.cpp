#include "Platform/libhvutil/FdLogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/CappedLogFile.h"

namespace hvu {

std::shared_ptr<FdLogWriter> FdLogWriter::create(int fd, bool owned) {
  return std::make_shared<FdLogWriter>(fd, owned);
}

std::shared_ptr<FdLogWriter> FdLogWriter::createForFile(const std::string& hostPath) {
  auto file = CappedLogFile::open(hostPath, CappedLogFile::limitsFromEnvironment());
  if (!file) return nullptr;
  return std::make_shared<FdLogWriter>(std::move(file));
}

namespace {

// Every live writer, so that a fork finds none of them in the middle of a write.
std::mutex gWritersLock;
std::vector<FdLogWriter*>* gWriters = nullptr;  // never freed: writers may outlive statics
std::atomic<bool> gForked{false};               // this process is a child made by fork

}  // namespace

void FdLogWriter::forkPrepare() {
  gWritersLock.lock();
  for (FdLogWriter* w : *gWriters) {
    w->fOutLock.lock();
    w->fLock.lock();
  }
}

void FdLogWriter::forkParent() {
  for (FdLogWriter* w : *gWriters) {
    w->fLock.unlock();
    w->fOutLock.unlock();
  }
  gWritersLock.unlock();
}

void FdLogWriter::forkChild() {
  // What the writers held is the parent's to write: its queues stay behind with it.
  gForked = true;
  for (FdLogWriter* w : *gWriters) {
    w->fBatch.clear();
    w->fLock.unlock();
    w->fOutLock.unlock();
  }
  gWritersLock.unlock();
}

FdLogWriter::FdLogWriter(int fd, bool owned) : fFd(fd), fOwned(owned) {
  static std::once_flag once;
  std::call_once(once, [] {
    gWriters = new std::vector<FdLogWriter*>;
    ::pthread_atfork(&FdLogWriter::forkPrepare, &FdLogWriter::forkParent, &FdLogWriter::forkChild);
  });
  std::lock_guard<std::mutex> lock(gWritersLock);
  gWriters->push_back(this);
}

FdLogWriter::FdLogWriter(std::unique_ptr<CappedLogFile> file) : FdLogWriter(-1, false) { fFile = std::move(file); }

FdLogWriter::~FdLogWriter() {
  {
    std::lock_guard<std::mutex> lock(gWritersLock);
    gWriters->erase(std::find(gWriters->begin(), gWriters->end(), this));
  }
  writeBatch(nullptr);  // a queued write finds the writer gone
  if (fOwned && fFd >= 0) ::close(fFd);
}

std::string FdLogWriter::formatLine(const LogMessage& m) {
  char prefix[64];
  uint64_t ms = m.getTimestamp() / 1000000u;
  std::snprintf(prefix, sizeof prefix, "%llu.%03u [%c", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000), levelLetter(m.getLevel()));
  std::string line(prefix);
  if (m.getTag() != 0) {
    line.push_back('|');
    line += m.getTagText();
  }
  line += "] ";
  line += m.getName();
  line += ": ";
  const std::string& text = m.getText();
  line.append(text, 0, !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size());
  for (const std::string& item : m.getMetaData()) {
    line += " MD[[";
    line += item;
    line += "]]";
  }
  line.push_back('\n');
  return line;
}

void FdLogWriter::write(const LogMessage& message) {
  if (fFd < 0 && !fFile) return;
  std::string line = formatLine(message);
  std::weak_ptr<FdLogWriter> self = weak_from_this();
  if (!gForked && !self.expired()) {
    std::unique_lock<std::mutex> lock(fLock);
    if (fBatch.size() + line.size() <= kBatchBytes) {
      fBatch += line;
      if (fWritePosted) return;
      fWritePosted = true;
      lock.unlock();
      dispatch::OnceWork job = [self] {
        auto writer = self.lock();
        if (!writer) return;
        {
          std::lock_guard<std::mutex> relock(writer->fLock);
          writer->fWritePosted = false;  // lines from now on post the next write
        }
        writer->writeBatch(nullptr);
      };
      // On a thread that serves rounds (the I/O loop), one write for the whole round.
      if (!dispatch::deferToRoundEnd(job)) fQueue->async(std::move(job));
      return;
    }
  }
  writeBatch(&line);  // full (or synchronous): this caller writes, after what is held
}

void FdLogWriter::flush() { writeBatch(nullptr); }

void FdLogWriter::writeBatch(const std::string* line) {
  std::lock_guard<std::mutex> out(fOutLock);
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(fLock);
    bytes.swap(fBatch);
  }
  if (line) bytes += *line;
  if (!bytes.empty()) writeOut(bytes);
}

void FdLogWriter::writeOut(const std::string& bytes) {
  if (fFile) {
    fFile->write(bytes.data(), bytes.size());
    return;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace hvu
