#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"

#include "Platform/libquorse/QrsThread.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

TraceFileWriter::TraceFileWriter() : fMutex(""), fCondition("trace file writer") {}

TraceFileWriter::~TraceFileWriter() { waitUntilEmpty(); }

void TraceFileWriter::enqueue(bool deleteAfterWriting, ZIVTraceFile* file) {
  fMutex.lock();
  fQueue.emplace_back(deleteAfterWriting, file);
  if (fRunning != kNotRunning) {
    fMutex.unlock();
    return;
  }
  fRunning = kRunning;
  fMutex.unlock();
  if (QrsThreadSpawn("TraceFileWriter", [this] { run(); })) return;
  // No thread to be had: write here rather than leave the files (and any waiter) hanging.
  HVU_LOG(traceLogger(), 80, "TraceFileWriter::enqueue: cannot start the writer thread; writing on the caller\n");
  run();
}

void TraceFileWriter::run() {
  fMutex.lock();
  while (!fQueue.empty()) {
    auto [deleteAfterWriting, file] = fQueue.front();
    fMutex.unlock();
    file->writeToDisk();
    if (deleteAfterWriting) delete file;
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
