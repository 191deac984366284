#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"

#include <algorithm>
#include <thread>

#include "Platform/libquorse/QrsThread.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

TraceFileWriter::TraceFileWriter() : fMutex(""), fCondition("trace file writer") {}

TraceFileWriter::~TraceFileWriter() { waitUntilEmpty(); }

bool TraceFileWriter::pushLocked(Entry entry) {
  fQueue.push_back(std::move(entry));
  if (fRunning != kNotRunning) return false;
  fRunning = kRunning;
  return true;
}

void TraceFileWriter::startThread() {
  if (QrsThreadSpawn("TraceFileWriter", [this] { run(); })) return;
  // No thread to be had: write here rather than leave the files (and any waiter) hanging.
  HVU_LOG(traceLogger(), 80, "TraceFileWriter::enqueue: cannot start the writer thread; writing on the caller\n");
  run();
}

uint64_t TraceFileWriter::enqueue(bool deleteAfterWriting, ZIVTraceFile* file) {
  fMutex.lock();
  const uint64_t ticket = fNextTicket++;
  const bool start = pushLocked({ticket, deleteAfterWriting, file, {}});
  fMutex.unlock();
  if (start) startThread();
  return ticket;
}

void TraceFileWriter::retire(uint64_t ticket, const std::string& path) {
  fMutex.lock();
  // The front entry is the one being written; any other still waits.
  auto it = std::find_if(fQueue.begin(), fQueue.end(), [ticket](const Entry& e) { return e.ticket == ticket; });
  if (it != fQueue.end() && it != fQueue.begin()) {
    const Entry entry = *it;
    fQueue.erase(it);
    fMutex.unlock();
    if (entry.deleteAfterWriting) delete entry.file;
    return;
  }
  const bool start = pushLocked({0, false, nullptr, path});
  fMutex.unlock();
  if (start) startThread();
}

void TraceFileWriter::run() {
  fMutex.lock();
  while (!fQueue.empty()) {
    Entry& front = fQueue.front();
    ZIVTraceFile* file = front.file;
    const bool deleteAfterWriting = front.deleteAfterWriting;
    const std::string removePath = file ? std::string() : front.removePath;
    fMutex.unlock();
    if (file) {
      if (auto delay = fWriteDelay.load(); delay.count() > 0) std::this_thread::sleep_for(delay);
      file->writeToDisk();
      if (deleteAfterWriting) delete file;
    } else {
      TraceRemovePath(removePath);
    }
    fMutex.lock();
    fQueue.pop_front();
  }
  if (fWaiters > 0) fCondition.broadcast();  // all of them, should there be more than one
  fRunning = kNotRunning;
  fMutex.unlock();
}

void TraceFileWriter::waitUntilEmpty() {
  fMutex.lock();
  ++fWaiters;
  while (!fQueue.empty()) fCondition.wait(fMutex);
  --fWaiters;
  fMutex.unlock();
}
