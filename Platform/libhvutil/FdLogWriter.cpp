#include "Platform/libhvutil/FdLogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

void FdLogWriter::flushAtExit() {
  std::lock_guard<std::mutex> lock(gWritersLock);  // a writer being destroyed waits
  for (FdLogWriter* w : *gWriters) w->writeBatch(nullptr);
}

FdLogWriter::FdLogWriter(int fd, bool owned) : fFd(fd), fOwned(owned) {
  static std::once_flag once;
  std::call_once(once, [] {
    gWriters = new std::vector<FdLogWriter*>;
    ::pthread_atfork(&FdLogWriter::forkPrepare, &FdLogWriter::forkParent, &FdLogWriter::forkChild);
    std::atexit(&FdLogWriter::flushAtExit);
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

namespace {

void appendDecimal(std::string& out, uint64_t v) {
  char digits[20];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(digits + i, sizeof digits - i);
}

}  // namespace

// By hand rather than through snprintf and a line of its own: every line of the daemon's log
// comes through here, on the thread that logs it.
void FdLogWriter::appendLine(std::string& out, const LogMessage& m) {
  const uint64_t ms = m.getTimestamp() / 1000000u;
  appendDecimal(out, ms / 1000);
  const unsigned frac = static_cast<unsigned>(ms % 1000);
  const char stamp[] = {'.', static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                        static_cast<char>('0' + frac % 10), ' ', '[', levelLetter(m.getLevel())};
  out.append(stamp, sizeof stamp);
  if (m.getTag() != 0) {
    out.push_back('|');
    appendDecimal(out, m.getTag());
  }
  out += "] ";
  out += m.getName();
  out += ": ";
  const std::string& text = m.getText();
  out.append(text, 0, !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size());
  for (const std::string& item : m.getMetaData()) {
    out += " MD[[";
    out += item;
    out += "]]";
  }
  out.push_back('\n');
}

std::string FdLogWriter::formatLine(const LogMessage& m) {
  std::string line;
  appendLine(line, m);
  return line;
}

void FdLogWriter::write(const LogMessage& message) {
  if (fFd < 0 && !fFile) return;
  std::weak_ptr<FdLogWriter> self = weak_from_this();
  if (!gForked && !self.expired()) {
    std::unique_lock<std::mutex> lock(fLock);
    const size_t before = fBatch.size();
    appendLine(fBatch, message);  // straight into the batch: no line of its own to allocate
    if (fBatch.size() <= kBatchBytes) {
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
      // On a thread that serves rounds (the I/O loop), one write for the whole round, or for
      // several rounds of lone requests (a write woken for each would cost each its own).
      if (!dispatch::deferPastRoundEnd(job)) fQueue->async(std::move(job));
      return;
    }
    std::string line = fBatch.substr(before);
    fBatch.resize(before);
    lock.unlock();
    writeBatch(&line);  // full: this caller writes, after what is held
    return;
  }
  std::string line;
  appendLine(line, message);
  writeBatch(&line);  // synchronous: this caller writes, after what is held
}

void FdLogWriter::flush() { writeBatch(nullptr); }

void FdLogWriter::writeBatch(const std::string* line) {
  std::lock_guard<std::mutex> out(fOutLock);
  {
    // The two buffers trade places, so the batch keeps the capacity it grew to.
    std::lock_guard<std::mutex> lock(fLock);
    fOut.swap(fBatch);
  }
  if (line) fOut += *line;
  if (!fOut.empty()) writeOut(fOut);
  fOut.clear();
  if (fOut.capacity() > kBatchBytes * 2) std::string().swap(fOut);  // one huge line: let it go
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
