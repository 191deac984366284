#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"

#include <algorithm>
#include <thread>

#include "Platform/libquorse/QrsThread.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

TraceFileWriter::TraceFileWriter() : fMutex(""), fCondition("trace file writer") {}

TraceFileWriter::~TraceFileWriter() { waitUntilEmpty(); }

uint64_t TraceFileWriter::enqueue(bool deleteAfterWriting, ZIVTraceFile* file) {
  fMutex.lock();
  const uint64_t ticket = fNextTicket++;
  fQueue.push_back({ticket, deleteAfterWriting, file});
  if (fRunning != kNotRunning) {
    fMutex.unlock();
    return ticket;
  }
  fRunning = kRunning;
  fMutex.unlock();
  if (QrsThreadSpawn("TraceFileWriter", [this] { run(); })) return ticket;
  // No thread to be had: write here rather than leave the files (and any waiter) hanging.
  HVU_LOG(traceLogger(), 80, "TraceFileWriter::enqueue: cannot start the writer thread; writing on the caller\n");
  run();
  return ticket;
}

void TraceFileWriter::run() {
  fMutex.lock();
  while (!fQueue.empty()) {
    const Entry entry = fQueue.front();
    fWriting = entry.ticket;
    fMutex.unlock();
    if (auto delay = fWriteDelay.load(); delay.count() > 0) std::this_thread::sleep_for(delay);
    entry.file->writeToDisk();
    if (entry.deleteAfterWriting) delete entry.file;
    fMutex.lock();
    fQueue.pop_front();
    fWriting = 0;
    // A retire() may wait for this very file.
    if (fWaiters > 0) fCondition.broadcast();
  }
  fRunning = kNotRunning;
  fMutex.unlock();
}

bool TraceFileWriter::retire(uint64_t ticket) {
  fMutex.lock();
  if (fWriting == ticket) {
    ++fWaiters;
    while (fWriting == ticket) fCondition.wait(fMutex);
    --fWaiters;
    fMutex.unlock();
    return false;
  }
  auto it = std::find_if(fQueue.begin(), fQueue.end(), [ticket](const Entry& e) { return e.ticket == ticket; });
  if (it == fQueue.end()) {
    fMutex.unlock();
    return false;
  }
  const Entry entry = *it;
  fQueue.erase(it);
  fMutex.unlock();
  if (entry.deleteAfterWriting) delete entry.file;
  return true;
}

void TraceFileWriter::waitUntilEmpty() {
  fMutex.lock();
  ++fWaiters;
  while (!fQueue.empty()) fCondition.wait(fMutex);
  --fWaiters;
  fMutex.unlock();
}
