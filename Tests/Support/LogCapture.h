#pragma once
// The one capture of log lines for tests: a writer that keeps every line a log server writes
// (level, logger name, text), in order, and lets a test wait for a text. A server calls its
// writers on the logging thread, so a line is here when the logging call returns.
//
//   wdtest::ScopedLogCapture log;                   // attached to the daemon's log server
//   wdtest::ScopedLogCapture log(server);           // or to `server`, for the scope
//   EXPECT_EQ(log->textsOf("evt").size(), 1u);
//   wdtest::ScopedDefaultLogServer logs;              // a fresh default server, captured
//   EXPECT_TRUE(logs.has("rm", "..."));
//
// Prefer waiting for a reply or a delivered event; wait for a line only where no reply or event
// shows the behaviour.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Source/Base/ModuleLoggers.h"

namespace wdtest {

struct LogLine {
  hvu::LogLevel level;
  std::string name;
  std::string text;
};

class LogCapture : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& message) override {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fLines.push_back({message.getLevel(), message.getName(), message.getText()});
    }
    fCond.notify_all();
  }
  std::string getName() const override { return "TestLogCapture"; }

  // Every line, oldest first.
  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fLines;
  }
  // Every text, oldest first.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(fLock);
    std::vector<std::string> out;
    for (const auto& l : fLines) out.push_back(l.text);
    return out;
  }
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
  // How many texts contain `needle`.
  size_t count(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(fLock);
    return countLocked(needle);
  }
  // Until `times` texts contain `needle` (true) or `timeout` passed (false).
  bool waitFor(const std::string& needle, size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, timeout, [&] { return countLocked(needle) >= times; });
  }
  // Until logger `name` wrote exactly `text` `times` times (true) or `timeout` passed (false).
  bool waitForLine(const std::string& name, const std::string& text, size_t times = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& l : fLines) n += l.name == name && l.text == text;
      return n >= times;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(fLock);
    fLines.clear();
  }

 private:
  size_t countLocked(const std::string& needle) const {
    size_t n = 0;
    for (const auto& l : fLines) n += l.text.find(needle) != std::string::npos;
    return n;
  }
  mutable std::mutex fLock;
  std::condition_variable fCond;
  std::vector<LogLine> fLines;
};

// Attaches a capture to `server` for one scope; without one, to the daemon's log server (the
// one the logger factories bind to, made now when the logging library is linked).
template <typename Server = hvu::LogServer>
class ScopedLogCaptureOf {
 public:
  ScopedLogCaptureOf() : ScopedLogCaptureOf(daemonLogServer()) {}
  explicit ScopedLogCaptureOf(std::shared_ptr<Server> server)
      : fServer(std::move(server)), fCapture(std::make_shared<LogCapture>()) {
    fServer->addWriter(fCapture);
  }
  ~ScopedLogCaptureOf() { fServer->removeWriter(fCapture); }
  ScopedLogCaptureOf(const ScopedLogCaptureOf&) = delete;
  ScopedLogCaptureOf& operator=(const ScopedLogCaptureOf&) = delete;

  LogCapture& operator*() const { return *fCapture; }
  LogCapture* operator->() const { return fCapture.get(); }
  const std::shared_ptr<Server>& server() const { return fServer; }

 private:
  std::shared_ptr<Server> fServer;
  std::shared_ptr<LogCapture> fCapture;
};
using ScopedLogCapture = ScopedLogCaptureOf<hvu::LogServer>;

// A fresh log server as the process's default one for one scope, every line captured: loggers
// made meanwhile without a server write there.
class ScopedDefaultLogServer {
 public:
  ScopedDefaultLogServer() : fServer(hvu::LogServer::create("test")), fPrevious(hvu::LogServer::getDefault()) {
    fCapture = std::make_shared<LogCapture>();
    fServer->addWriter(fCapture);
    hvu::LogServer::setDefault(fServer);
  }
  ~ScopedDefaultLogServer() {
    for (const hvu::LogServerPtr& other : fAlso) other->removeWriter(fCapture);
    hvu::LogServer::setDefault(fPrevious);
  }
  // Also captures, for the scope, what `server` writes: a process-wide object made during an
  // earlier test keeps logging to that test's server.
  void alsoCapture(const hvu::LogServerPtr& server) {
    if (!server || server == fServer) return;
    server->addWriter(fCapture);
    fAlso.push_back(server);
  }
  ScopedDefaultLogServer(const ScopedDefaultLogServer&) = delete;
  ScopedDefaultLogServer& operator=(const ScopedDefaultLogServer&) = delete;

  const hvu::LogServerPtr& server() const { return fServer; }
  LogCapture& capture() const { return *fCapture; }
  std::vector<std::string> texts(const std::string& name) const { return fCapture->textsOf(name); }
  bool has(const std::string& name, const std::string& text) const {
    auto all = texts(name);
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  size_t count(const std::string& name, const std::string& text) const {
    auto all = texts(name);
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }

 private:
  hvu::LogServerPtr fServer;
  hvu::LogServerPtr fPrevious;
  std::shared_ptr<LogCapture> fCapture;
  std::vector<hvu::LogServerPtr> fAlso;
};

}  // namespace wdtest
