#pragma once
// For the trace file tests: a temporary platform root, a log server of our own whose lines are
// recorded (with the queue each was logged from), the Tessaline layer's lines, and a wait for
// what the default global queue does later.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Tests/Support/TempRoot.h"

namespace tracetest {

struct Line {
  std::string logger;
  int level;
  std::string text;
  std::string queue;  // the queue the line was logged from
};

class Recorder : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& m) override {
    std::lock_guard<std::mutex> guard(fLock);
    fLines.push_back({m.getName(), static_cast<int>(m.getLevel()), m.getText(), dispatch::currentQueueLabel()});
  }
  std::string getName() const override { return "TraceTestRecorder"; }
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fLines;
  }

 private:
  mutable std::mutex fLock;
  std::vector<Line> fLines;
};

// Polls `done` until it holds; generous, as the machine may be busy.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    fServer->addWriter(fRecorder);
    hvu::LogServer::setDefault(fServer);
    fPreviousSink = ts::setLogSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> guard(fTsLock);
      fTsLines.emplace_back(line);
    });
    ::umask(022);
    std::filesystem::create_directories(fRoot("/var/log"));
  }
  ~TraceTest() override {
    ts::setLogSink(std::move(fPreviousSink));
    hvu::LogServer::setDefault(nullptr);
  }

  // Texts of `logger`'s lines, oldest first.
  std::vector<std::string> texts(const std::string& logger = "trc") const {
    std::vector<std::string> out;
    for (const Line& l : fRecorder->lines()) {
      if (l.logger == logger) out.push_back(l.text);
    }
    return out;
  }
  // The lines of `logger` that contain `part`.
  std::vector<Line> linesWith(const std::string& part, const std::string& logger = "trc") const {
    std::vector<Line> out;
    for (const Line& l : fRecorder->lines()) {
      if (l.logger == logger && l.text.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  bool waitForLines(const std::string& part, size_t count = 1, const std::string& logger = "trc") const {
    return waitUntil([&] { return linesWith(part, logger).size() >= count; });
  }
  std::vector<std::string> tsLinesWith(const std::string& part) const {
    std::lock_guard<std::mutex> guard(fTsLock);
    std::vector<std::string> out;
    for (const auto& l : fTsLines) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  wdtest::TempRoot fRoot;
  hvu::LogServerPtr fServer = hvu::LogServer::create("ziv");
  std::shared_ptr<Recorder> fRecorder = std::make_shared<Recorder>();
  mutable std::mutex fTsLock;
  std::vector<std::string> fTsLines;
  ts::LogSink fPreviousSink;
};

}  // namespace tracetest
