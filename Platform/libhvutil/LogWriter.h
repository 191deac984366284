#pragma once
// Where the log server's messages go. The server calls every writer on the thread that logged,
// so a writer must be safe to call from any thread and must not log itself (a message logged
// from inside a writer is dropped rather than looping back into it).

#include <memory>
#include <string>

#include "Platform/libhvutil/LogMessage.h"
#include "Platform/Tessaline/TsDictionary.h"

namespace hvu {

class LogWriter {
 public:
  virtual ~LogWriter();

  // Called once when the log server starts, or when added to a started server.
  virtual void start() {}
  virtual void write(const LogMessage& message) = 0;
  virtual void write(const LogMessagePtr& message) { write(*message); }
  // Sends what the writer holds to its output. Runs on the log server's queue.
  virtual void flush() {}

  virtual std::string getName() const = 0;
  // What the writer reports in the server's configurations (getSimpleConfig / getConfig): the
  // writer adds its own keys to `config`. Nothing by default.
  virtual void getSimpleConfig(TsMutableDictionaryRef config) const;
  virtual void getFullConfig(TsMutableDictionaryRef config) const;
};

using LogWriterPtr = std::shared_ptr<LogWriter>;

}  // namespace hvu
