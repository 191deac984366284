#pragma once
// Writes full trace files to disk in the background, one after the other, on a thread
// "TraceFileWriter" that exists only while files wait.
//
//   TraceFileWriter writer;                 // one per trace module
//   writer.enqueue(true, file);             // any thread; written, then deleted
//   writer.waitUntilEmpty();                // until every queued file is written
//
// The destructor waits for the queue to empty.

#include <cstdint>
#include <deque>
#include <utility>

#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/TraceModuleExtreme/ZIVTraceFile.h"

class TraceFileWriter {
 public:
  TraceFileWriter();
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  // Queues `file`; with `deleteAfterWriting` the writer owns it and deletes it once written
  // (also when the write failed).
  void enqueue(bool deleteAfterWriting, ZIVTraceFile* file);
  // Returns once the queue is empty: every file queued before has been written (or tried).
  void waitUntilEmpty();

 private:
  enum : uint32_t { kNotRunning = 0, kRunning = 2 };
  void run();

  std::deque<std::pair<bool, ZIVTraceFile*>> fQueue;
  uint32_t fRunning = kNotRunning;
  QrsMutex fMutex;
  QrsCondition fCondition;
  uint32_t fWaiters = 0;
};
