#pragma once
// The fake push daemon (Tests/Support/FakePushDaemon.cpp, program fake_trwd) as a child of the
// test, under the test's platform root: what clients sent, one command per line, and lines
// handed to its clients.
//
//   wdtest::FakePushDaemon trwd;                       // waits until it listens
//   EXPECT_EQ(trwd.next(), R"({"kTrwCommand":"open","kTrwEnvironment":"production"})");
//   trwd.send(R"({"kTrwEvent":"token","kTrwTopic":"t","kTrwToken":{"$data":"AAEC"}})");
//
// `runAs` prefixes the command (a user switch).

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"

#ifndef WD_BINARY_DIR
#error "the test needs WD_BINARY_DIR"
#endif

namespace wdtest {

class FakePushDaemon {
 public:
  explicit FakePushDaemon(std::vector<std::string> runAs = {}) {
    std::vector<std::string> argv = std::move(runAs);
    argv.push_back(std::string(WD_BINARY_DIR) + "/bin/fake_trwd");
    fChild = std::make_unique<ChildProcess>(argv, ChildOptions{{}, false, true});
    std::string line;
    fReady = fChild->readLine(line) && line.rfind("ready ", 0) == 0;
  }
  bool ready() const { return fReady; }

  // The next line a client's command or close gave ("closed"); "" when none came in 20 s.
  std::string next() {
    if (!fPending.empty()) {
      std::string line = fPending.front();
      fPending.pop_front();
      return line;
    }
    std::string line;
    while (fChild->readLine(line)) {
      if (line.rfind("sent ", 0) != 0) return line;
    }
    return "";
  }
  // The next `n` lines.
  std::vector<std::string> next(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(next());
    return out;
  }
  // Sends `json` to every client connected now; how many got it (-1 when the daemon is gone).
  int send(const std::string& json) {
    if (!fChild->writeLine(json)) return -1;
    std::string line;
    while (fChild->readLine(line)) {
      if (line.rfind("sent ", 0) == 0) return std::stoi(line.substr(5));
      fPending.push_back(line);
    }
    return -1;
  }
  void kill() {
    fChild->kill(SIGKILL);
    fChild->wait();
  }
  pid_t pid() const { return fChild->pid(); }

 private:
  std::unique_ptr<ChildProcess> fChild;
  std::deque<std::string> fPending;
  bool fReady = false;
};

}  // namespace wdtest
