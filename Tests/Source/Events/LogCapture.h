#pragma once
// Records what the daemon's log server writes, for tests that check log lines. The server hands
// messages to its writers on the logging thread, so a line is here when the logging call
// returns.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/libhvutil/LogWriter.h"
#include "Source/HvLogServer.h"

namespace wdtest {

struct LogLine {
  hvu::LogLevel level;
  std::string name;
  std::string text;
};

class LogCapture : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& message) override {
    std::lock_guard<std::mutex> lock(fLock);
    fLines.push_back({message.getLevel(), message.getName(), message.getText()});
  }
  std::string getName() const override { return "TestLogCapture"; }

  // The lines of logger `name`, oldest first.
  std::vector<LogLine> linesOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(fLock);
    std::vector<LogLine> out;
    for (const auto& l : fLines) {
      if (l.name == name) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> textsOf(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& l : linesOf(name)) out.push_back(l.text);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(fLock);
    fLines.clear();
  }

 private:
  mutable std::mutex fLock;
  std::vector<LogLine> fLines;
};

// Attaches a capture to the daemon's log server for one scope.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : fServer(HvLogServer::getInstance()), fCapture(std::make_shared<LogCapture>()) {
    fServer->addWriter(fCapture);
  }
  ~ScopedLogCapture() { fServer->removeWriter(fCapture); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  LogCapture& operator*() const { return *fCapture; }
  LogCapture* operator->() const { return fCapture.get(); }
  const std::shared_ptr<HvLogServer>& server() const { return fServer; }

 private:
  std::shared_ptr<HvLogServer> fServer;
  std::shared_ptr<LogCapture> fCapture;
};

}  // namespace wdtest
