#pragma once
// What the REST and diagnostics tests share: a log writer that can be waited on, a temporary
// root with an entitlement policy for copies of the command-line clients, and the two servers
// of the daemon running in the test process.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Source/Rest/WdRestServer.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

// Every text written, in order; waits end as soon as the awaited text arrives.
class WaitingLogWriter : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& message) override {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fTexts.push_back(message.getText());
    }
    fCond.notify_all();
  }
  std::string getName() const override { return "TestWaitingWriter"; }

  size_t count(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(fLock);
    return countLocked(needle);
  }
  bool waitFor(const std::string& needle, size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, timeout, [&] { return countLocked(needle) >= times; });
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fTexts;
  }

 private:
  size_t countLocked(const std::string& needle) const {
    size_t n = 0;
    for (const auto& t : fTexts) n += t.find(needle) != std::string::npos;
    return n;
  }
  mutable std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fTexts;
};

// The value a completion receives, waited for.
class Answer {
 public:
  WdRestServer::Completion completion() {
    return [this](const vemo::object& v) {
      {
        std::lock_guard<std::mutex> lock(fLock);
        fValue = v;
        fDone = true;
      }
      fCond.notify_all();
    };
  }
  vemo::object wait() {
    std::unique_lock<std::mutex> lock(fLock);
    EXPECT_TRUE(fCond.wait_for(lock, std::chrono::seconds(30), [&] { return fDone; }));
    return fValue;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  vemo::object fValue;
  bool fDone = false;
};

vemo::object queryNode(const std::string& path);
vemo::object setNode(const std::string& path, const vemo::object& value);

class RestFixture : public ::testing::Test {
 protected:
  // `makeLogServer` may give the daemon's log server; a plain one by default.
  void SetUp() override;
  void TearDown() override;
  virtual std::shared_ptr<hvu::LogServer> makeLogServer();
  // Before the servers are made (the build type is read once per process).
  virtual void prepareRoot() {}

  // A copy of a program of the build under /usr/bin/<name>: the policy grants by executable.
  std::string client(const std::string& program, const std::string& name);
  std::string restctl(const std::string& name = "internal-client") { return client("restctl", name); }
  std::string vemoctl(const std::string& name) { return client("vemoctl", name); }
  // How many lines so far hold `needle`, once everything logged before the call was written.
  size_t logged(const std::string& needle) {
    fLog->flush()->wait(std::chrono::seconds(10));
    return fLines->count(needle);
  }
  // vemoctl send to the request server; the reply as one line of JSON.
  std::string send(const std::string& who, const std::string& json);

  TempRoot fRoot;
  std::shared_ptr<hvu::LogServer> fLog;
  std::shared_ptr<WaitingLogWriter> fLines = std::make_shared<WaitingLogWriter>();
  std::shared_ptr<WdVemoServer> fVemo;
  std::shared_ptr<WdRestServer> fRest;
};

}  // namespace wdtest
