// vemoctl against real servers: a peer process, or this process.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Tests/Platform/Vemo/VemoTestSupport.h"
#include "Tests/Support/TempRoot.h"

using namespace vemo;
using vemotest::Child;
using vemotest::Recorder;

namespace {

// Runs vemoctl as a child process and judges it by its exit status and printed text. The service
// it talks to is a peer process or, in the last test, a listener in this one. Each test derives
// its service name from its own name, so no two tests here share a service. The server has to be
// up before run is called, since run blocks until vemoctl has ended.
class VemoctlTest : public ::testing::Test {
 protected:
  wdtest::TempRoot fRoot;
  std::string fName = std::string("com.vorlane.ctl.") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();

  // The caller must keep the returned pointer for as long as the service is needed, because
  // dropping it kills the peer.
  std::unique_ptr<Child> startPeerServer() { return vemotest::startPeerServer(fName); }

  // Runs vemoctl; returns its exit status and fills `out` with its output (both streams).
  int run(std::vector<std::string> args, std::string& out) {
    args.insert(args.begin(), vemotest::vemoctlPath());
    Child c(args, {}, true);
    // Output is read to its end before waiting; the other way round, a child that filled the pipe
    // would block and never exit.
    out = c.readAll();
    return c.wait();
  }
};

TEST_F(VemoctlTest, SendPrintsTheReplyWithEveryJsonForm) {
  auto server = startPeerServer();
  const std::string value =
      R"({"z":1,"a":-2,"big":{"$uint64":18446744073709551615},"d":1.5,"when":{"$date":1700000000.5},)"
      R"("bytes":{"$data":"AAEC"},"id":{"$uuid":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},"list":[true,null,"x"]})";
  std::string out;
  ASSERT_EQ(run({"send", fName, R"({"op":"echo","value":)" + value + "}"}, out), 0) << out;
  dict reply(fromJson(out));
  ASSERT_TRUE(reply) << out;
  // The pid ties the answer to the very process started above.
  EXPECT_EQ(reply.getInt64("pid"), server->pid());
  object sent = fromJson(value);
  EXPECT_TRUE(reply.getDict("message").get_value("value").equals(sent)) << out;
  // Printed in the same forms and order as given.
  EXPECT_NE(out.find(value), std::string::npos) << out;
}

TEST_F(VemoctlTest, FailuresExitNonZeroWithAMessage) {
  auto server = startPeerServer();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {"time-out", {"send", fName, R"({"op":"hang"})", "--timeout", "0.3"}, 3, "no reply"},
      {"no such service", {"send", fName + ".absent", R"({"op":"echo"})"}, 1, "no socket file"},
      {"bad JSON", {"send", fName, "{"}, 2, "malformed JSON"},
      {"not an object", {"send", fName, "[1]"}, 2, "JSON object"},
      {"usage", {"frobnicate", fName}, 2, "usage"},
      {"listen time-out", {"listen", fName, "--count", "1", "--timeout", "0.3"}, 3, "0 of 1"},
  };
  // The statuses fall into groups: 1 for a service that is not there, 2 for bad arguments or JSON,
  // 3 for time that ran out.
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(run(c.args, out), c.status) << c.name << ": " << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
  }
}

TEST_F(VemoctlTest, ListenPrintsPushedMessagesOneALine) {
  auto server = startPeerServer();
  std::string out;
  // The peer is asked for as many events as --count waits for, so vemoctl ends by itself; the 20 s
  // matter only when something fails.
  ASSERT_EQ(run({"listen", fName, R"({"op":"register","count":3})", "--count", "3", "--timeout", "20"}, out), 0)
      << out;
  // What it waits for comes first (on standard error), then the messages.
  EXPECT_EQ(out, "vemoctl: sent 1 message(s) to " + fName +
                     "; printing each message it pushes, one JSON line each, until 3 came or 20 s passed\n"
                     "{\"event\":0}\n{\"event\":1}\n{\"event\":2}\n");
}

TEST_F(VemoctlTest, ClosingTheClientGivesInvalidatedOnTheServer) {
  dispatch::QueueRef q = dispatch::createSerialQueue("server");
  connection listener = connection::createListener(fName, q);
  ASSERT_TRUE(listener);
  Recorder peerEvents;
  listener.setEventHandler([peerEvents, q](object e) {
    // An event that is no connection, such as an error, gives a null handle here and is skipped.
    connection peer(e);
    if (!peer) return;
    // The handler is set before resume so that it is in place when events start to come.
    peer.setEventHandler(peerEvents.handler());
    peer.resume();
  });
  listener.resume();
  std::string out;
  ASSERT_EQ(run({"send", fName, R"({"kRequest":"kWhois","kName":"ctl"})", "--no-reply"}, out), 0) << out;
  // Events arrive on a queue, possibly after vemoctl has exited, so the test waits for the last
  // one before it counts.
  ASSERT_TRUE(peerEvents.waitForError(ErrorCode::kConnectionInvalid));
  auto ev = peerEvents.events();
  // Exactly two events, in this order: the message, then the error that reports the closed client.
  ASSERT_EQ(ev.size(), 2u);
  dict msg(ev[0]);
  EXPECT_EQ(msg.getString("kName"), "ctl");
  EXPECT_FALSE(msg.expectsReply());
  EXPECT_EQ(ev[1].errorCode(), ErrorCode::kConnectionInvalid);
  listener.cancel();
}

}  // namespace
