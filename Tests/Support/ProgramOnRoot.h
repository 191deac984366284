// A program run on a platform root of its own (VORLANE_ROOT set for it alone), talked to over its
// standard input and read by lines: `next("sent ")` hands out the next line beginning with that
// prefix and keeps the others for their own prefix, so two streams of answers can be read in
// either order.
//
//   wdtest::OnRoot peer(root, {kPeer});
//   ASSERT_EQ(peer.next("ready"), "ready");
//   peer.say("write k v");  EXPECT_EQ(peer.next("wrote"), "wrote k");

#pragma once

#include <signal.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Support/ChildProcess.h"

namespace wdtest {

class OnRoot {
 public:
  // `lineWait` bounds the wait for each line the program prints.
  OnRoot(const std::string& root, std::vector<std::string> argv,
         std::chrono::milliseconds lineWait = std::chrono::seconds(30))
      : fChild(withRoot(root, std::move(argv)), ChildOptions{.pipeStdin = true, .separateStderr = true}),
        fLineWait(lineWait) {}

  // The next line that begins with `prefix` (others stay for their own prefix).
  std::string next(const std::string& prefix) {
    for (;;) {
      for (auto it = fLines.begin(); it != fLines.end(); ++it) {
        if (it->rfind(prefix, 0) == 0) {
          std::string line = *it;
          fLines.erase(it);
          return line;
        }
      }
      std::string line;
      if (!fChild.readLine(line, fLineWait)) {
        return "(no line beginning '" + prefix + "'; errors: " + fChild.errors() + ")";
      }
      fLines.push_back(line);
    }
  }
  // The lines read but not yet handed out that begin with `prefix`.
  size_t pending(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : fLines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void say(const std::string& line) { ASSERT_TRUE(fChild.writeLine(line)); }
  int status() { return fChild.wait(std::chrono::seconds(30)); }
  std::string errors() { return fChild.errors(); }
  void stop() {
    fChild.kill(SIGTERM);
    fChild.wait(std::chrono::seconds(30));
  }

 private:
  static std::vector<std::string> withRoot(const std::string& root, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/env", "VORLANE_ROOT=" + root});
    return argv;
  }
  ChildProcess fChild;
  std::chrono::milliseconds fLineWait;
  std::deque<std::string> fLines;
};

// The peer id a companion link prints once both ends have joined ("joined <id>"); empty, with a
// test failure naming the line, when it printed something else.
inline std::string joinedPeer(OnRoot& link) {
  const std::string line = link.next("joined");
  if (line.rfind("joined ", 0) != 0 || line.size() == 7) {
    ADD_FAILURE() << "the link did not join: " << line;
    return "";
  }
  return line.substr(7);
}

}  // namespace wdtest
