#pragma once
// The log server's writer that feeds the ZIV log: every message of every logger becomes one line
// of the ZIV ring, written on the thread that logged it.
//
//   server->addWriter(ZIVLogWriter::create());   // the daemon's log server, at its creation

#include <memory>
#include <string>

#include "Platform/libhvutil/LogWriter.h"
#include "Platform/libhvutil/SharedSynchronizable.h"

class ZIVLog;

class ZIVLogWriter : public hvu::LogWriter, public hvu::SharedSynchronizable<ZIVLogWriter> {
 public:
  // A writer bound to ZIVLog::getInstance().
  static std::shared_ptr<ZIVLogWriter> create();
  // A writer bound to `log` (which must outlive it).
  static std::shared_ptr<ZIVLogWriter> create(ZIVLog* log);

  ~ZIVLogWriter() override;

  void write(const hvu::LogMessage& message) override;
  using hvu::LogWriter::write;
  void flush() override;
  std::string getName() const override { return "ZIVLogWriter"; }

 private:
  explicit ZIVLogWriter(ZIVLog* log);

  ZIVLog* fLog;
};
