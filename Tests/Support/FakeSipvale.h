#pragma once
// The fake IMS daemon (Tests/ims/FakeSipvale.cpp) as a test drives it: started under the test's
// platform root, it prints every message a client sends; the test reads them in order and gives
// it commands, each waited for until the fake daemon reports it done.
//
//   wdtest::FakeSipvale sipvale;                        // waits for "ready"
//   vemo::dict m = sipvale.nextMessage();               // the next message a client sent
//   sipvale.push(R"({"request": "", "kEventKey": 5})"); // an event to every client
//   sipvale.drop();                                     // cut the clients off, still listening
//
// Add `add_dependencies(<test> fake_sipvale)` to the test's target.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoObject.h"
#include "Tests/Support/ChildProcess.h"

namespace wdtest {

class FakeSipvale {
 public:
  explicit FakeSipvale(std::vector<std::string> options = {}) {
    std::vector<std::string> argv{std::string(WD_BINARY_DIR) + "/bin/fake_sipvale"};
    argv.insert(argv.end(), options.begin(), options.end());
    fChild = std::make_unique<ChildProcess>(argv, ChildOptions{{}, false, true});
    std::string line;
    fReady = fChild->readLine(line) && line.rfind("ready ", 0) == 0;
  }
  bool ready() const { return fReady; }
  ChildProcess& process() { return *fChild; }

  // The next message a client sent (the null dictionary when none came in time).
  vemo::dict nextMessage() {
    while (fMessages.empty()) {
      if (!readOne()) return vemo::dict::nullDict();
    }
    vemo::dict m = fMessages.front();
    fMessages.pop_front();
    return m;
  }
  // The next message whose "request" is `name`, skipping others (null when none came).
  vemo::dict nextRequest(const std::string& name) {
    for (;;) {
      vemo::dict m = nextMessage();
      if (!m || m.getString("request") == name) return m;
    }
  }
  // Messages already printed and not read yet, without waiting for more.
  size_t pendingCount() const { return fMessages.size(); }
  // Every line other than messages seen so far ("closed", "reply ...").
  const std::vector<std::string>& otherLines() const { return fOther; }

  bool push(const std::string& json) { return command("push " + json); }
  bool ask(const std::string& json) { return command("ask " + json); }
  bool drop() { return command("drop"); }
  bool post() { return command("post"); }
  bool await(const std::string& request) { return command("await " + request); }
  // Kills the fake daemon; its output is read to the end first.
  void kill() {
    fChild->kill(SIGKILL);
    fChild->wait();
    while (readOne()) {
    }
  }

 private:
  bool command(const std::string& line) {
    if (!fChild->writeLine(line)) return false;
    const std::string done = "done " + line.substr(0, line.find(' '));
    for (;;) {
      std::string got;
      if (!fChild->readLine(got)) return false;
      if (got == done) return true;
      keep(got);
    }
  }
  bool readOne() {
    std::string line;
    if (!fChild->readLine(line)) return false;
    keep(line);
    return true;
  }
  void keep(const std::string& line) {
    if (!line.empty() && line[0] == '{') {
      fMessages.push_back(vemo::dict(vemo::fromJson(line)));
    } else {
      fOther.push_back(line);
    }
  }

  std::unique_ptr<ChildProcess> fChild;
  bool fReady = false;
  std::deque<vemo::dict> fMessages;
  std::vector<std::string> fOther;
};

}  // namespace wdtest
