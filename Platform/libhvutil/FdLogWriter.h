#pragma once
// Writes each message as one text line to a file descriptor (standard error for `-p`, a file in
// tests): "<seconds>.<millis> [<letter>|<tag>] <name>: <text> MD[[item]]...\n". One write(2) per
// line, so lines of several threads never interleave.

#include <memory>

#include "Platform/libhvutil/LogWriter.h"

namespace hvu {
class CappedLogFile;
}

namespace hvu {

class FdLogWriter : public LogWriter {
 public:
  // The descriptor stays the caller's unless `owned`.
  static std::shared_ptr<FdLogWriter> create(int fd, bool owned = false);
  // Opens (creating, appending) a file with a size cap and rotation (CappedLogFile.h); null when
  // it cannot be opened.
  static std::shared_ptr<FdLogWriter> createForFile(const std::string& hostPath);
  ~FdLogWriter() override;

  void write(const LogMessage& message) override;
  std::string getName() const override { return "Fd"; }

  static std::string formatLine(const LogMessage& message);

  FdLogWriter(int fd, bool owned);
  explicit FdLogWriter(std::unique_ptr<CappedLogFile> file);

 private:
  // The final write of formatted lines: to the capped file, or to the descriptor.
  void writeOut(const char* data, size_t length);

  int fFd;
  bool fOwned;
  std::unique_ptr<CappedLogFile> fFile;
};

}  // namespace hvu
