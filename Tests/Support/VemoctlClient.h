#pragma once
// A client process of the request server (a copy of vemoctl, run as "listen --stdin"): registered
// for client events at its start, it sends requests on one connection and keeps the replies
// apart from the events pushed to it. Its requests are handled in order, so a plain request
// followed by a ping has been handled once the ping is answered.
//
//   wdtest::VemoctlClient provider(root("/usr/bin/phone-client"), {115});
//   ASSERT_TRUE(provider.ready());
//   vemo::dict reply = provider.request(R"({"kRequest":"kCallRegisterService","kCallTypes":4,"kProvider":1})");
//   vemo::dict event = provider.nextEvent();

#include <signal.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Support/ChildProcess.h"

namespace wdtest {

// One client process: registered for `events`, sending requests on its standard input.
class VemoctlClient {
 public:
  VemoctlClient(const std::string& program, const std::vector<int>& events)
      : fChild(arguments(program, events), {.pipeStdin = true, .separateStderr = true}) {
    // Requests are handled in order: once the ping is answered the registrations are in place.
    fReady = request(R"({"kRequest":"kPing"})").isDictionary();
  }
  bool ready() const { return fReady; }

  // The reply (null after 20 s).
  vemo::dict request(const std::string& message) {
    if (!fChild.writeLine(message)) return vemo::dict();
    while (fReplies.empty()) {
      if (!readOne()) return vemo::dict();
    }
    vemo::dict reply = fReplies.front();
    fReplies.pop_front();
    return reply;
  }
  // A plain request, handled once the ping after it is answered.
  void send(const std::string& message) {
    fChild.writeLine("--no-reply " + message);
    request(R"({"kRequest":"kPing"})");
  }
  // The next pushed message (null after 20 s).
  vemo::dict nextEvent() {
    while (fEvents.empty()) {
      if (!readOne()) return vemo::dict();
    }
    vemo::dict event = fEvents.front();
    fEvents.pop_front();
    return event;
  }
  void exit() {
    fChild.kill(SIGTERM);
    fChild.wait(std::chrono::seconds(20));
  }

 private:
  static std::vector<std::string> arguments(const std::string& program, const std::vector<int>& events) {
    std::vector<std::string> args{program, "listen", kWdVemoServiceName};
    for (int e : events) {
      args.push_back(R"({"kRequest":"kRegisterNotification","kEvent":)" + std::to_string(e) + "}");
    }
    args.push_back("--stdin");
    return args;
  }
  bool readOne() {
    std::string line;
    if (!fChild.readLine(line)) return false;
    vemo::dict d(vemo::fromJson(line));
    if (d.keys() == std::vector<std::string>{"reply"}) {
      fReplies.emplace_back(d.get_value("reply"));
    } else {
      fEvents.push_back(d);
    }
    return true;
  }

  wdtest::ChildProcess fChild;
  std::deque<vemo::dict> fReplies;
  std::deque<vemo::dict> fEvents;
  bool fReady = false;
};

}  // namespace wdtest
