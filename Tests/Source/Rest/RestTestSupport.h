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
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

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
  std::shared_ptr<LogCapture> fLines = std::make_shared<LogCapture>();
  std::shared_ptr<WdVemoServer> fVemo;
  std::shared_ptr<WdRestServer> fRest;
};

}  // namespace wdtest
