#pragma once
// A connection of the test process to the request server that keeps what is pushed to it. Its
// requests are handled in order, so once `registerFor` returns (the answer to a "kPing" sent
// after the registrations has come) the registrations are in place.
//
//   wdtest::PushedEventsClient client;
//   ASSERT_TRUE(client.registerFor({1}));
//   client.pushed(1);           // the first event as one line of JSON, once it has come

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/WdVemoServer/WdVemoServer.h"

namespace wdtest {

class PushedEventsClient {
 public:
  PushedEventsClient() : fQueue(dispatch::createSerialQueue("in-process-client")) {
    fConnection = vemo::connection::createClient(kWdVemoServiceName, fQueue);
    fConnection.setEventHandler([this](vemo::object e) {
      if (!e.isDictionary()) return;
      {
        std::lock_guard<std::mutex> lock(fLock);
        fPushed.emplace_back(e);
      }
      fCond.notify_all();
    });
    fConnection.resume();
  }
  ~PushedEventsClient() { fConnection.cancel(); }
  PushedEventsClient(const PushedEventsClient&) = delete;
  PushedEventsClient& operator=(const PushedEventsClient&) = delete;

  bool registerFor(std::initializer_list<int64_t> events) {
    for (int64_t e : events) {
      vemo::dict reg;
      reg.set_value("kRequest", vemo::makeString("kRegisterNotification"));
      reg.set_value("kEvent", vemo::makeInt64(e));
      if (!fConnection.send(reg)) return false;
    }
    vemo::dict ping;
    ping.set_value("kRequest", vemo::makeString("kPing"));
    return fConnection.sendWithReplySync(ping, std::chrono::seconds(30)).isDictionary();
  }
  // The first `count` pushed messages, once they have come (fewer after 30 s).
  std::vector<vemo::dict> pushedMessages(size_t count) {
    std::unique_lock<std::mutex> lock(fLock);
    fCond.wait_for(lock, std::chrono::seconds(30), [&] { return fPushed.size() >= count; });
    return fPushed;
  }
  // The same as JSON lines.
  std::vector<std::string> pushed(size_t count) {
    std::vector<std::string> lines;
    for (const vemo::dict& message : pushedMessages(count)) lines.push_back(vemo::toJson(message));
    return lines;
  }

 private:
  dispatch::QueueRef fQueue;
  vemo::connection fConnection;
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<vemo::dict> fPushed;
};

}  // namespace wdtest
