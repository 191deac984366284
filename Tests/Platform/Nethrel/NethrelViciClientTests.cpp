// The IKE engine's control-socket client against a scripted engine on the other end of a
// socketpair: commands and their answers, event registration, and the event reader's thread.
#include "Platform/Nethrel/NethrelViciClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace nethrel;
using namespace std::chrono_literals;

// The engine's end: reads what the client sends, writes what the test scripts.
class ScriptedEngine {
 public:
  // The engine's end goes straight into a ViciConnection, so the script reads packets with the
  // same class as the client. The other end stays a bare descriptor until a test takes it.
  ScriptedEngine() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fClient = fds[0];
    fEngine = std::make_unique<ViciConnection>(fds[1]);
  }
  // Hands over ownership: the -1 left behind keeps the destructor from closing a descriptor that
  // now belongs to the client's connection.
  int takeClientFd() { return std::exchange(fClient, -1); }
  ~ScriptedEngine() {
    if (fClient >= 0) ::close(fClient);
  }
  void write(const vici::Packet& p) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(vici::encodeSegment(p, bytes));
    writeBytes(bytes);
  }
  void writeBytes(const std::vector<uint8_t>& bytes) {
    // With MSG_NOSIGNAL, writing to an end that is already closed fails this check instead of
    // ending the test process with SIGPIPE.
    ASSERT_EQ(::send(fEngine->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  vici::Packet next() {
    vici::Packet p;
    EXPECT_EQ(fEngine->read(&p, -1), ViciConnection::kOk);
    return p;
  }
  // Drops the connection, which the client sees as the end of the stream. No write() or next() may
  // follow, as both use fEngine.
  void close() { fEngine.reset(); }

 private:
  int fClient = -1;
  std::unique_ptr<ViciConnection> fEngine;
};

vici::Packet event(const std::string& name, const std::string& key, const std::string& value) {
  vici::Packet p{vici::kEvent, name, {}};
  p.body.add(key, value);
  return p;
}

TEST(ViciClient, ACommandGetsItsAnswerPastEventsAndAnUnknownOneSaysSo) {
  ScriptedEngine engine;
  ViciConnection client(engine.takeClientFd());
  // The engine's answers may be written before the request is read: the socket keeps them.
  engine.write(event("log", "msg", "an event on the command connection"));
  vici::Packet answer{vici::kCmdResponse, "", {}};
  answer.body.add("daemon", "charon-systemd").add("version", "5.9.8");
  engine.write(answer);
  vici::Section got;
  // One thread plays both sides: the answer is already in the socket, so this call finds it
  // without the engine running in parallel.
  ASSERT_EQ(client.command("version", {}, &got, -1), ViciConnection::kOk);
  EXPECT_TRUE(got == answer.body);
  const vici::Packet request = engine.next();
  EXPECT_EQ(request.type, vici::kCmdRequest);
  EXPECT_EQ(request.name, "version");

  engine.write({vici::kCmdUnknown, "", {}});
  EXPECT_EQ(client.command("no-such-command", {}, nullptr, -1), ViciConnection::kUnknown);
  engine.write({vici::kEventConfirm, "", {}});
  EXPECT_EQ(client.registerEvent("ike-updown", true, -1), ViciConnection::kOk);
  engine.write({vici::kEventUnknown, "", {}});
  EXPECT_EQ(client.registerEvent("no-such-event", true, -1), ViciConnection::kUnknown);
  // Requests come out in the order they were sent. The version request was read above, so this is
  // the unknown command, and the registration follows it.
  EXPECT_EQ(engine.next().name, "no-such-command");
  const vici::Packet registration = engine.next();
  EXPECT_EQ(registration.type, vici::kEventRegister);
  EXPECT_EQ(registration.name, "ike-updown");
}

TEST(ViciClient, AMalformedOrClosedStreamEndsTheCommand) {
  {
    ScriptedEngine engine;
    ViciConnection client(engine.takeClientFd());
    // A complete segment: the length 2 covers the packet type and one element. That element ends a
    // section that was never opened, so the fault lies in the content and the result is kMalformed
    // rather than kClosed.
    engine.writeBytes({0, 0, 0, 2, vici::kCmdResponse, vici::kSectionEnd});
    EXPECT_EQ(client.command("version", {}, nullptr, -1), ViciConnection::kMalformed);
  }
  {
    ScriptedEngine engine;
    ViciConnection client(engine.takeClientFd());
    // Three of the four length bytes. The client cannot know the size yet, so the end of the
    // stream decides and the result is kClosed.
    engine.writeBytes({0, 0, 0});  // a segment cut short by the engine's end
    engine.close();
    EXPECT_EQ(client.command("version", {}, nullptr, -1), ViciConnection::kClosed);
  }
}

// Collects what the callbacks report from the reader's thread, so the test's thread can wait for a
// number of entries and then compare them in order.
class Seen {
 public:
  void add(std::string s) {
    std::lock_guard<std::mutex> g(fLock);
    fSeen.push_back(std::move(s));
    fCond.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(fLock);
    // Counts entries instead of relying on the wake-up, so one added before the call is not
    // missed. More than n also passes, which is why the tests compare the full list afterwards.
    return fCond.wait_for(l, 20s, [&] { return fSeen.size() >= n; });
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(fLock);
    return fSeen;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fSeen;
};

TEST(ViciEventReader, HandsEventsOnInOrderThenTheCloseOnce) {
  ScriptedEngine engine;
  Seen seen;
  {
    // The callbacks refer to seen, which is declared before the reader and so outlives it.
    ViciEventReader reader(
        std::make_unique<ViciConnection>(engine.takeClientFd()),
        [&](vici::Packet p) { seen.add(p.name + " " + *p.body.value("up")); }, [&] { seen.add("closed"); });
    engine.write(event("ike-updown", "up", "yes"));
    // Sits between two events, so the final list also shows that the reader carries on after a
    // packet it does not pass to the callback.
    engine.write({vici::kEventConfirm, "", {}});  // not an event: not handed on
    engine.write(event("child-updown", "up", "yes"));
    engine.close();
    // Two events and the close make three. The block must not end earlier, since a reader that is
    // gone hands nothing on.
    ASSERT_TRUE(seen.waitFor(3));
  }
  // Read after the reader's destruction, so a second "closed" reported while it shut down would
  // show up here.
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"ike-updown yes", "child-updown yes", "closed"}));
}

TEST(ViciEventReader, NothingIsHandedOnOnceTheReaderIsGoneNotEvenTheClose) {
  ScriptedEngine engine;
  Seen seen;
  {
    ViciEventReader reader(
        std::make_unique<ViciConnection>(engine.takeClientFd()), [&](vici::Packet p) { seen.add(p.name); },
        [&] { seen.add("closed"); });
    engine.write(event("ike-updown", "up", "yes"));
    // Makes sure the event got through before the reader goes. Otherwise the list could be empty
    // and the comparison below would depend on timing.
    ASSERT_TRUE(seen.waitFor(1));
  }
  // Its own shutdown is no close of the engine's: nothing more, "closed" neither.
  engine.close();
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"ike-updown"}));
}

}  // namespace
