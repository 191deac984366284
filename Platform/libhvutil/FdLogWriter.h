#pragma once
// Writes each message as one text line to a file descriptor (standard error for `-p`, a file in
// tests): "<seconds>.<millis> [<letter>|<tag>] <name>: <text> MD[[item]]...\n".
//
// The caller only formats: lines go into a bounded batch in memory that the writer's own serial
// queue writes in one write(2) per batch, so logging costs a request no system call. Posted from
// a queue's item, that write runs on the same thread once the item has returned (the dispatch
// pool's hand-off): after the reply, and without waking a thread, which costs more CPU than the
// write. On a thread that serves rounds (dispatch::Round: the message layer's I/O loop) the write
// waits for the end of a round instead, and where the thread lets work outlive its rounds
// (dispatch::deferPastRoundEnd) for the first round end a quarter second after the batch began,
// or half a second at most: lone requests share a write rather than pay one each. A crash loses
// at most what is held, from the end, never a line before a written one. When the batch is full the caller writes it and its own line itself, so no line is lost
// or reordered; `flush` (shutdown, the fatal paths) writes everything held at once, on the
// calling thread. Lines of several threads never interleave. In a child made by fork, or for a
// writer not owned by a shared pointer, every caller writes synchronously.

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogWriter.h"

namespace hvu {

class CappedLogFile;

class FdLogWriter : public LogWriter, public std::enable_shared_from_this<FdLogWriter> {
 public:
  static constexpr size_t kBatchBytes = 64 * 1024;

  // The descriptor stays the caller's unless `owned`.
  static std::shared_ptr<FdLogWriter> create(int fd, bool owned = false);
  // Opens (creating, appending) a file with a size cap and rotation (CappedLogFile.h); null when
  // it cannot be opened.
  static std::shared_ptr<FdLogWriter> createForFile(const std::string& hostPath);
  ~FdLogWriter() override;

  void write(const LogMessage& message) override;
  void flush() override;
  std::string getName() const override { return "Fd"; }

  static std::string formatLine(const LogMessage& message);
  // Appends the line of `message` to `out`.
  static void appendLine(std::string& out, const LogMessage& message);

  FdLogWriter(int fd, bool owned);
  explicit FdLogWriter(std::unique_ptr<CappedLogFile> file);

 private:
  static void forkPrepare();
  static void forkParent();
  static void forkChild();
  // At exit: what a thread held for a later write (dispatch::deferPastRoundEnd) is written.
  static void flushAtExit();
  // Writes out the batch (and `line`), holding fOutLock, after whatever was taken before.
  void writeBatch(const std::string* line);
  // The one place that writes to the descriptor.
  void writeOut(const std::string& bytes);

  int fFd;
  bool fOwned;
  std::unique_ptr<CappedLogFile> fFile;  // file-backed writers: where writeOut goes
  std::mutex fOutLock;  // held from taking a batch until it is written: keeps batches in order
  std::string fOut;     // the batch being written (under fOutLock)
  std::mutex fLock;     // guards the fields below
  std::string fBatch;
  bool fWritePosted = false;  // a write of the batch is queued on fQueue
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("FdLogWriter");
};

}  // namespace hvu
