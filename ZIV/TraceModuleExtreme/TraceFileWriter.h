#pragma once
// Writes full trace files to disk in the background, one after the other, on a thread
// "TraceFileWriter" that exists only while files wait.
//
//   TraceFileWriter writer;                 // one per trace module
//   writer.enqueue(true, file);             // any thread; written, then deleted
//   writer.waitUntilEmpty();                // until every queued file is written
//   writer.retire(ticket, path);            // a queued file that is no longer wanted
//
// The destructor waits for the queue to empty.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/TraceModuleExtreme/ZIVTraceFile.h"

class TraceFileWriter {
 public:
  TraceFileWriter();
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  // Queues `file`; with `deleteAfterWriting` the writer owns it and deletes it once written
  // (also when the write failed). The answer names this entry for retire(); it is never reused.
  uint64_t enqueue(bool deleteAfterWriting, ZIVTraceFile* file);
  // Returns once the queue is empty: every file queued before has been written (or tried).
  void waitUntilEmpty();
  // A queued file that is no longer wanted. Still waiting: taken out of the queue, never
  // written (and deleted when the writer owns it). Being written or written: `path` is removed
  // once the write has ended, on the writer thread, so the caller never waits for the disk.
  void retire(uint64_t ticket, const std::string& path);

  // Tests: each file waits this long on the writer thread before it is written.
  void setWriteDelayForTesting(std::chrono::milliseconds delay) { fWriteDelay = delay; }

 private:
  enum : uint32_t { kNotRunning = 0, kRunning = 2 };
  // A file to write, or (no file) a path to remove.
  struct Entry {
    uint64_t ticket;
    bool deleteAfterWriting;
    ZIVTraceFile* file;
    std::string removePath;
  };
  // Appends with fMutex held; answers whether the caller must start the thread.
  bool pushLocked(Entry entry);
  void startThread();
  void run();

  std::deque<Entry> fQueue;
  uint64_t fNextTicket = 1;
  std::atomic<std::chrono::milliseconds> fWriteDelay{std::chrono::milliseconds(0)};
  uint32_t fRunning = kNotRunning;
  QrsMutex fMutex;
  QrsCondition fCondition;
  uint32_t fWaiters = 0;
};
