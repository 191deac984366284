// Connections: listeners, endpoints, replies, the interrupted/invalidated rules, bounds, peer
// identity. Most run between this process and real child processes over real sockets under a
// temporary platform root.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoTesting.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoPolicy.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Platform/Vemo/VemoWire.h"
#include "Tests/Platform/Vemo/VemoTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

using namespace vemo;
using vemotest::Child;
using vemotest::Recorder;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

dict message(std::initializer_list<std::pair<const char*, object>> pairs) {
  dict d;
  for (const auto& [k, v] : pairs) d.set_value(k, v);
  return d;
}

dict op(const char* name) { return message({{"op", makeString(name)}}); }

// Log lines of the layer, for the "one log line" checks.
class LogCapture {
 public:
  LogCapture() {
    setLogHandler([this](int, const std::string& line) {
      std::lock_guard<std::mutex> lock(fLock);
      fLines.push_back(line);
    });
  }
  ~LogCapture() { setLogHandler(nullptr); }
  size_t count(const std::string& part) {
    std::lock_guard<std::mutex> lock(fLock);
    size_t n = 0;
    for (const auto& l : fLines) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// A server in this process: records peers, their messages and their errors; answers "echo" and
// "hello", floods on "flood".
class InProcessServer {
 public:
  dispatch::QueueRef queue = dispatch::createSerialQueue("test.server");
  connection listener;
  Recorder peers;
  Recorder messages;
  Recorder peerErrors;
  std::shared_ptr<std::atomic<int>> floodSent = std::make_shared<std::atomic<int>>(-1);

  bool startNamed(const std::string& name) {
    listener = connection::createListener(name, queue);
    return start();
  }
  bool startAnonymous() {
    listener = connection::createAnonymousListener(queue);
    return start();
  }
  ~InProcessServer() {
    if (listener) listener.cancel();
    for (const auto& p : peers.events()) connection(p).cancel();
  }

 private:
  // Handlers hold copies of the recorders, never the server: events may come after it is gone.
  bool start() {
    if (!listener) return false;
    listener.setEventHandler([peers = peers, messages = messages, errors = peerErrors,
                              flood = floodSent](object e) {
      connection peer(e);
      if (!peer) return;
      peers.add(peer);
      peer.setEventHandler([peer, messages, errors, flood](object ev) {
        dict m(ev);
        if (!m) {
          errors.handler()(ev);
          return;
        }
        messages.handler()(m);
        handle(peer, m, *flood);
      });
      peer.resume();
    });
    listener.resume();
    return true;
  }

  static void handle(const connection& peer, const dict& m, std::atomic<int>& floodSent) {
    std::string o = m.getString("op");
    if (o == "flood") {
      // Pushes to a peer that does not read: the sends must not block, and the connection must
      // close once its queue passes the bound.
      std::vector<uint8_t> chunk(64 * 1024, 7);
      int sent = 0;
      for (; sent < 1000; ++sent) {
        dict push;
        push.set_value("chunk", makeData(chunk));
        if (!peer.send(push)) break;
      }
      floodSent = sent;
      return;
    }
    dict reply = createReply(m);
    if (!reply || o == "hang") return;  // a reply that is never sent is allowed
    reply.set_value("peerPid", makeInt64(m.remoteConnection().pid()));
    reply.set_value("peerUid", makeInt64(m.remoteConnection().uid()));
    reply.set_value("entitlements", m.remoteConnection().copyEntitlements());
    if (o == "echo") reply.set_value("message", m.copy());
    sendReply(reply);
  }
};

class VemoConnectionTest : public ::testing::Test {
 protected:
  wdtest::TempRoot fRoot;
  std::string fName = std::string("com.vorlane.test.") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();

  std::unique_ptr<Child> startPeerServer() { return vemotest::startPeerServer(fName); }

  // A listening socket at this test's service name, for a server the test plays itself; -1 if
  // it cannot be made.
  int listenAsTheService() {
    std::string folder = fRoot("/var/run/vemo");
    std::filesystem::create_directories(folder);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    plat::sockets::UnixAddress addr;
    if (plat::sockets::UnixAddress::make(folder + "/" + fName, &addr) != 0 ||
        ::bind(fd, addr.get(), addr.length()) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A resumed client of this test's service whose events go to `events`.
  connection startClient(const Recorder& events, const dispatch::QueueRef& queue) {
    connection c = connection::createClient(fName, queue);
    c.setEventHandler(events.handler());
    c.resume();
    return c;
  }
};

// ---------------------------------------------------------------------------------------------
// Listeners and names

TEST_F(VemoConnectionTest, LiveNameIsRefusedStaleSocketIsReplaced) {
  connection a = connection::createListener(fName);
  ASSERT_TRUE(a);
  EXPECT_TRUE(connection::createListener(fName).isNull());
  // A child holding the name refuses us as well.
  std::string other = fName + ".child";
  {
    Child c({vemotest::peerPath(), "server", other});
    std::string line;
    ASSERT_TRUE(c.readLine(line));
    EXPECT_TRUE(connection::createListener(other).isNull());
    c.kill(SIGKILL);
    c.wait();
  }
  // The dead child left its socket file behind: stale, so it is replaced.
  struct stat st {};
  ASSERT_EQ(::stat(fRoot("/var/run/vemo/" + other).c_str(), &st), 0);
  connection b = connection::createListener(other);
  EXPECT_TRUE(b);
  // Cancelling frees the name.
  a.setEventHandler([](object) {});
  a.resume();
  Recorder r;
  a.setEventHandler(r.handler());
  a.cancel();
  ASSERT_TRUE(r.waitForError(ErrorCode::kConnectionInvalid));
  EXPECT_TRUE(connection::createListener(fName));
  for (const char* bad : {"", "../etc/passwd", "a/b", ".hidden"}) {
    EXPECT_TRUE(connection::createListener(bad).isNull()) << bad;
    EXPECT_TRUE(connection::createClient(bad).isNull()) << bad;
  }
}

TEST_F(VemoConnectionTest, EndpointConnectsInProcessAndThePeerIsThisProcess) {
  InProcessServer server;
  ASSERT_TRUE(server.startAnonymous());
  object ep = server.listener.createEndpoint();
  ASSERT_TRUE(ep.isEndpoint());
  for (int i = 0; i < 2; ++i) {  // an endpoint serves any number of connections
    connection c = connection::createFromEndpoint(ep, dispatch::createSerialQueue("client"));
    ASSERT_TRUE(c);
    c.setEventHandler([](object) {});
    c.resume();
    dict reply(c.sendWithReplySync(op("hello"), kWait));
    ASSERT_TRUE(reply) << reply.description();
    EXPECT_EQ(reply.getInt64("peerPid"), ::getpid());
    c.cancel();
  }
  EXPECT_TRUE(connection::createFromEndpoint(makeInt64(1)).isNull());
}

// ---------------------------------------------------------------------------------------------
// Cancel and invalidation

TEST_F(VemoConnectionTest, CancelGivesInvalidatedOnceAndPendingRepliesTheirError) {
  InProcessServer server;
  ASSERT_TRUE(server.startNamed(fName));
  Recorder events, reply;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  ASSERT_TRUE(c.send(op("plain")));
  ASSERT_TRUE(server.messages.waitForCount(1));
  c.sendWithReply(op("hang"), dispatch::createSerialQueue("reply"), reply.handler());
  ASSERT_TRUE(server.messages.waitForCount(2));  // the server holds it without answering
  c.cancel();
  c.cancel();
  ASSERT_TRUE(events.waitForError(ErrorCode::kConnectionInvalid));
  ASSERT_TRUE(reply.waitForCount(1));
  EXPECT_EQ(reply.events()[0].errorCode(), ErrorCode::kConnectionInvalid);
  EXPECT_FALSE(c.send(op("after")));
  // The server sees its peer go away.
  ASSERT_TRUE(server.peerErrors.waitForError(ErrorCode::kConnectionInvalid));
  // Nothing after the invalidation, however long we look: a sync reply on the same queue
  // orders after any late event.
  dispatch::createSerialQueue("x")->sync([] {});
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.count(ErrorCode::kConnectionInvalid), 1u);
}

TEST_F(VemoConnectionTest, CancelWhileSuspendedDeliversInvalidatedOnResume) {
  connection c = connection::createAnonymousListener();
  Recorder events;
  c.setEventHandler(events.handler());
  c.cancel();
  EXPECT_TRUE(c.createEndpoint().isNull());
  c.resume();
  ASSERT_TRUE(events.waitForError(ErrorCode::kConnectionInvalid));
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(VemoConnectionTest, ClientOfAMissingServiceIsInvalidated) {
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  ASSERT_TRUE(events.waitForError(ErrorCode::kConnectionInvalid));
  EXPECT_EQ(c.sendWithReplySync(op("x"), kWait).errorCode(), ErrorCode::kConnectionInvalid);
  EXPECT_EQ(events.count(ErrorCode::kConnectionInterrupted), 0u);
}

// ---------------------------------------------------------------------------------------------
// Replies

TEST_F(VemoConnectionTest, AReplyIsMadeOnceAndSentOnce) {
  dispatch::QueueRef q = dispatch::createSerialQueue("server");
  connection listener = connection::createAnonymousListener(q);
  Recorder results;
  listener.setEventHandler([results, q](object e) {
    connection peer(e);
    if (!peer) return;
    peer.setEventHandler([results, peer](object ev) {
      dict m(ev);
      if (!m) return;
      EXPECT_TRUE(m.expectsReply());
      dict reply = createReply(m);
      auto add = results.handler();
      add(makeBool(createReply(m).isNull()));  // second creation refused
      add(makeBool(sendReply(reply)));
      add(makeBool(sendReply(reply)));         // second send refused
      add(makeBool(peer.send(reply)));         // also on the connection itself
    });
    peer.resume();
  });
  listener.resume();
  connection c = connection::createFromEndpoint(listener.createEndpoint());
  c.setEventHandler([](object) {});
  c.resume();
  EXPECT_TRUE(c.sendWithReplySync(op("x"), kWait).isDictionary());
  ASSERT_TRUE(results.waitForCount(4));
  auto r = results.events();
  EXPECT_TRUE(r[0].boolValue());
  EXPECT_TRUE(r[1].boolValue());
  EXPECT_FALSE(r[2].boolValue());
  EXPECT_FALSE(r[3].boolValue());
  listener.cancel();
}

TEST_F(VemoConnectionTest, BlockingSendTimesOut) {
  InProcessServer server;
  ASSERT_TRUE(server.startNamed(fName));
  connection c = connection::createClient(fName);
  c.setEventHandler([](object) {});
  c.resume();
  auto start = std::chrono::steady_clock::now();
  object r = c.sendWithReplySync(op("hang"), std::chrono::milliseconds(200));
  EXPECT_EQ(r.errorCode(), ErrorCode::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // The connection still works afterwards.
  EXPECT_TRUE(c.sendWithReplySync(op("echo"), kWait).isDictionary());
}

// ---------------------------------------------------------------------------------------------
// Hostile and slow peers

int rawConnect(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  plat::sockets::UnixAddress addr;
  if (plat::sockets::UnixAddress::make(path, &addr) != 0 || ::connect(s, addr.get(), addr.length()) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Holds up the layer's I/O thread: a connection delivering on it whose handler waits until
// released (or 30 s pass).
class IoThreadStaller {
 public:
  IoThreadStaller() {
    fListener = connection::createAnonymousListener(dispatch::createSerialQueue("stall.listener"));
    fListener.setEventHandler([stalled = fStalled, release = fRelease](object e) {
      connection peer(e);
      if (!peer) return;
      peer.setTargetQueue(dispatch::createSerialQueue("stall.peer"));
      peer.setInlineDelivery();
      peer.setEventHandler([stalled, release](object m) {
        if (!m.isDictionary()) return;
        stalled->signal();
        release->wait(dispatch::Time::after(std::chrono::seconds(30)));
      });
      peer.resume();
    });
    fListener.resume();
    fClient = connection::createFromEndpoint(fListener.createEndpoint(), dispatch::createSerialQueue("stall.client"));
    fClient.setEventHandler([](object) {});
    fClient.resume();
  }
  ~IoThreadStaller() {
    fRelease->signal();
    fClient.cancel();
    fListener.cancel();
  }
  // True once the I/O thread is held.
  bool stall() {
    return fClient.send(op("stall")) && fStalled->wait(dispatch::Time::after(kWait));
  }
  void release() { fRelease->signal(); }

 private:
  std::shared_ptr<dispatch::Semaphore> fStalled = std::make_shared<dispatch::Semaphore>();
  std::shared_ptr<dispatch::Semaphore> fRelease = std::make_shared<dispatch::Semaphore>();
  connection fListener;
  connection fClient;
};

// A process that cancels its listener and ends at once must leave no socket file behind, even
// though the close itself runs on the I/O thread; the name stays taken until that close.
TEST_F(VemoConnectionTest, CancellingAListenerRemovesItsSocketFileAtOnce) {
  connection a = connection::createListener(fName);
  ASSERT_TRUE(a);
  Recorder r;
  a.setEventHandler(r.handler());
  a.resume();
  const std::string file = fRoot("/var/run/vemo/" + fName);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  IoThreadStaller staller;
  ASSERT_TRUE(staller.stall());
  a.cancel();
  EXPECT_NE(::stat(file.c_str(), &st), 0) << "the socket file waited for the I/O thread";
  EXPECT_TRUE(connection::createListener(fName).isNull()) << "the name was freed before the close";
  staller.release();
  ASSERT_TRUE(r.waitForError(ErrorCode::kConnectionInvalid));
  EXPECT_TRUE(connection::createListener(fName));
}

// A caller of sendWithReplySync that is the only one waiting reads its reply itself: it gets it
// while the layer's I/O thread is held up, and the events it reads on the way reach the event
// handler as they would through the I/O thread, in order.
TEST_F(VemoConnectionTest, ASyncCallerReadsItsOwnReplyAndDeliversTheRestInOrder) {
  auto peerServer = startPeerServer();
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  ASSERT_TRUE(c.sendWithReplySync(op("ping"), kWait).isDictionary());

  IoThreadStaller staller;
  ASSERT_TRUE(staller.stall());

  dict reg = op("register");
  reg.set_value("count", makeInt64(50));
  ASSERT_TRUE(c.send(reg));
  object reply = c.sendWithReplySync(op("ping"), kWait);
  EXPECT_TRUE(reply.isDictionary()) << reply.description();
  staller.release();

  ASSERT_TRUE(events.waitForCount(50));
  std::vector<int64_t> got, want;
  for (const auto& e : events.events()) got.push_back(dict(e).getInt64("event", -1));
  for (int64_t i = 0; i < 50; ++i) want.push_back(i);
  EXPECT_EQ(got, want);
  // The I/O thread has the socket again: a reply handler is answered through it.
  Recorder later;
  c.sendWithReply(op("ping"), dispatch::createSerialQueue("later"), later.handler());
  ASSERT_TRUE(later.waitForCount(1));
  EXPECT_TRUE(later.events()[0].isDictionary());
}

// Calls in quick succession leave the I/O thread's watch of the socket stopped between them:
// what the server sends after the last reply (an event, its end) still reaches the client with
// no further call, and a caller that is not alone on the connection is answered all the same.
TEST_F(VemoConnectionTest, WhatComesAfterQuickCallsReachesTheClientWithoutAnotherCall) {
  auto peerServer = startPeerServer();
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.sendWithReplySync(op("ping"), kWait).isDictionary()) << i;
  // "defer" answers from another queue, then sends an event after the reply.
  ASSERT_TRUE(c.sendWithReplySync(op("defer"), kWait).isDictionary());
  EXPECT_TRUE(events.waitFor([](const std::vector<object>& e) {
    return std::any_of(e.begin(), e.end(), [](const object& o) { return dict(o).getString("event") == "deferred"; });
  }));

  // Callers on several threads at once, each reading for itself or waiting on the I/O thread.
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        dict m = op("echo");
        m.set_value("tag", makeInt64(t * 1000 + i));
        dict r(c.sendWithReplySync(m, kWait));
        if (!r || dict(r.get_value("message")).getInt64("tag", -1) != t * 1000 + i) ++wrong;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.sendWithReplySync(op("ping"), kWait).isDictionary()) << i;
  peerServer->kill(SIGKILL);
  EXPECT_TRUE(events.waitForError(ErrorCode::kConnectionInterrupted));
}

// The caller's receive waits no longer than its own call's timeout, also after calls that
// allowed much longer. The server gives no doorbell, so every caller waits in its receive.
TEST_F(VemoConnectionTest, ACallTimesOutAtItsOwnTimeoutAfterLongerOnes) {
  int listenFd = listenAsTheService();
  ASSERT_GE(listenFd, 0);
  constexpr int kAnswered = 5;  // then one request left unanswered, then one more answered
  std::thread server([&] {
    int s = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    std::vector<uint8_t> buf(wire::kMaxMessageBytes + 1);
    for (int answered = 0, seen = 0; answered <= kAnswered;) {
      ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
      wire::Decoded request;
      if (n <= 0 || !wire::decode(buf.data(), static_cast<size_t>(n), {}, request)) break;
      if (!(request.header.flags & wire::kFlagExpectsReply) || seen++ == kAnswered) continue;  // the ask; the one left
      wire::Header h;
      h.flags = wire::kFlagIsReply;
      h.id = static_cast<uint64_t>(seen) + 1;
      h.replyTo = request.header.id;
      wire::Frame f;
      if (!wire::encode(h, dict(), f) || ::send(s, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL) < 0) break;
      ++answered;
    }
    char c;
    ::recv(s, &c, 1, 0);  // until the client closes
    ::close(s);
  });
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  for (int i = 0; i < kAnswered; ++i) {
    EXPECT_TRUE(c.sendWithReplySync(op("ping"), std::chrono::seconds(60)).isDictionary()) << i;
  }
  auto start = std::chrono::steady_clock::now();
  object r = c.sendWithReplySync(op("hang"), std::chrono::milliseconds(200));
  EXPECT_EQ(r.errorCode(), ErrorCode::kTimedOut);
  // Far below the earlier calls' 60 s, whatever the machine's load.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(c.sendWithReplySync(op("ping"), kWait).isDictionary());
  c.cancel();
  server.join();
  ::close(listenFd);
}

// ---------------------------------------------------------------------------------------------
// Doorbells

// One record of `s` with its descriptors, decoded; false when none came within 20 s.
bool receiveRecord(int s, wire::Decoded& out) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return false;
  std::vector<uint8_t> buf(wire::kMaxMessageBytes + 1);
  iovec iov{buf.data(), buf.size()};
  std::vector<int> fds;
  int flags = 0;
  ssize_t n = plat::sockets::receiveWithDescriptors(s, &iov, 1, wire::kMaxDescriptors, &fds, &flags);
  return n > 0 && wire::decode(buf.data(), static_cast<size_t>(n), std::move(fds), out);
}

bool sendRaw(int s, uint32_t flags, uint64_t id, const dict& body) {
  wire::Header h;
  h.flags = flags;
  h.id = id;
  wire::Frame f;
  if (!wire::encode(h, body, f)) return false;
  iovec iov{f.bytes.data(), f.bytes.size()};
  return plat::sockets::sendWithDescriptors(s, &iov, 1, f.fds.data(), f.fds.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(f.bytes.size());
}

// What handlers on the I/O thread leave for the end of their round (a log writer's write) is
// shared by requests that come back to back, in order, and the last of it is done without any
// further input once the round's span is over.
TEST_F(VemoConnectionTest, WorkLeftForTheRoundsEndIsSharedByRequestsBackToBack) {
  struct Held {
    std::mutex lock;
    std::condition_variable done;
    std::vector<int> held;
    bool posted = false;
    std::vector<std::vector<int>> batches;
    size_t count = 0;
  };
  auto state = std::make_shared<Held>();
  connection listener = connection::createListener(fName, dispatch::createSerialQueue("rounds.listener"));
  ASSERT_TRUE(listener);
  listener.setEventHandler([state](object e) {
    connection peer(e);
    if (!peer) return;
    peer.setTargetQueue(dispatch::createSerialQueue("rounds.peer"));
    peer.setInlineDelivery();  // handlers run on the I/O thread, inside its rounds
    peer.setEventHandler([state](object m) {
      dict request(m);
      if (!request) return;
      {
        std::lock_guard<std::mutex> lock(state->lock);
        state->held.push_back(static_cast<int>(request.getInt64("n", -1)));
        if (!state->posted) {
          state->posted = true;
          dispatch::OnceWork job = [state] {
            std::lock_guard<std::mutex> relock(state->lock);
            state->count += state->held.size();
            state->batches.push_back(std::move(state->held));
            state->held.clear();
            state->posted = false;
            state->done.notify_all();
          };
          if (!dispatch::deferToRoundEnd(job)) job();
        }
      }
      sendReply(createReply(request));
    });
    peer.resume();
  });
  listener.resume();
  // A client from the wire format: nothing of its own in this process's I/O loop.
  int s = rawConnect(fRoot("/var/run/vemo/" + fName));
  ASSERT_GE(s, 0);
  constexpr int kCalls = 50;
  for (int i = 0; i < kCalls; ++i) {
    dict m;
    m.set_value("n", makeInt64(i));
    wire::Decoded reply;
    ASSERT_TRUE(sendRaw(s, wire::kFlagExpectsReply, static_cast<uint64_t>(i) + 1, m) && receiveRecord(s, reply)) << i;
    ASSERT_TRUE(reply.header.flags & wire::kFlagIsReply) << i;
  }
  std::unique_lock<std::mutex> lock(state->lock);
  ASSERT_TRUE(state->done.wait_for(lock, kWait, [&] { return state->count == kCalls; })) << state->count;
  std::vector<int> all, want;
  for (const auto& b : state->batches) all.insert(all.end(), b.begin(), b.end());
  for (int i = 0; i < kCalls; ++i) want.push_back(i);
  EXPECT_EQ(all, want);
  EXPECT_LT(state->batches.size(), static_cast<size_t>(kCalls)) << "no request shared its round with another";
  lock.unlock();
  ::close(s);
  listener.cancel();
}

// The server answers a client's ask with one doorbell however often it asks; it rings the
// doorbell for a request whose caller says it waits there, not for others; it takes nothing
// written into it; the ask never reaches the server's handler.
TEST_F(VemoConnectionTest, AServerAnswersAnAskWithOneDoorbellAndRingsItForCallersWaitingThere) {
  auto peerServer = startPeerServer();
  int s = rawConnect(fRoot("/var/run/vemo/" + fName));
  ASSERT_GE(s, 0);
  ASSERT_TRUE(sendRaw(s, wire::kFlagDoorbell, 1, dict()));
  ASSERT_TRUE(sendRaw(s, wire::kFlagDoorbell, 2, dict()));
  ASSERT_TRUE(sendRaw(s, wire::kFlagExpectsReply, 3, op("ping")));

  wire::Decoded offer;
  ASSERT_TRUE(receiveRecord(s, offer));
  EXPECT_EQ(offer.header.flags, wire::kFlagDoorbell);
  object end = dict(offer.body).get_value(wire::kDoorbellKey);
  ASSERT_EQ(end.type(), Type::kFileDescriptor);
  int bell = end.fileDescriptor();

  wire::Decoded reply;
  ASSERT_TRUE(receiveRecord(s, reply));  // the ping's reply: the second ask got nothing
  EXPECT_EQ(reply.header.flags, wire::kFlagIsReply);
  EXPECT_EQ(reply.header.replyTo, 3u);
  char bytes[16];
  EXPECT_EQ(::recv(bell, bytes, sizeof bytes, MSG_DONTWAIT), -1);  // nobody waited there
  EXPECT_EQ(errno, EAGAIN);

  ASSERT_TRUE(sendRaw(s, wire::kFlagExpectsReply | wire::kFlagWaitsOnDoorbell, 4, op("ping")));
  pollfd p{bell, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);  // it rings once the reply is on the socket
  EXPECT_GT(::recv(bell, bytes, sizeof bytes, MSG_DONTWAIT), 0);
  ASSERT_TRUE(receiveRecord(s, reply));
  EXPECT_EQ(reply.header.replyTo, 4u);

  // A waiting caller's request dropped without a reply no longer makes the doorbell ring, once
  // the server has let go of it (its handler's queue may hold it a little longer).
  ASSERT_TRUE(sendRaw(s, wire::kFlagExpectsReply | wire::kFlagWaitsOnDoorbell, 5, op("hang")));
  bool silent = false;
  for (uint64_t id = 6; id < 56 && !silent; ++id) {
    ASSERT_TRUE(sendRaw(s, wire::kFlagExpectsReply, id, op("ping")));
    ASSERT_TRUE(receiveRecord(s, reply));
    EXPECT_EQ(reply.header.replyTo, id);
    silent = ::recv(bell, bytes, sizeof bytes, MSG_DONTWAIT) < 0;
  }
  EXPECT_TRUE(silent);

  char c = 'x';
  EXPECT_EQ(::send(bell, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT), -1);  // the server's end reads nothing
  EXPECT_EQ(errno, EPIPE);
  char rest;
  EXPECT_EQ(::recv(s, &rest, 1, MSG_DONTWAIT), -1);  // nothing else came
  EXPECT_EQ(errno, EAGAIN);
  ::close(s);
}

// Callers wait on the socket unless a threshold is set: these tests make every call after the
// first ride the doorbell.
struct EveryCallRidesTheDoorbell {
  EveryCallRidesTheDoorbell() { vemo::testing::setDirectWaitThreshold(std::chrono::nanoseconds(1)); }
  ~EveryCallRidesTheDoorbell() { vemo::testing::setDirectWaitThreshold(std::chrono::nanoseconds(0)); }
};

// A caller waiting for its reply on the doorbell still hears its server go away: the socket's
// end wakes it as the reply would.
TEST_F(VemoConnectionTest, ACallerWaitingOnTheDoorbellHearsItsServerExit) {
  EveryCallRidesTheDoorbell knob;
  auto peerServer = startPeerServer();
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  ASSERT_TRUE(c.sendWithReplySync(op("ping"), kWait).isDictionary());  // the doorbell has come
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peerServer->kill(SIGKILL);
  });
  object reply = c.sendWithReplySync(op("hang"), std::chrono::seconds(120));
  killer.join();
  EXPECT_EQ(reply.errorCode(), ErrorCode::kConnectionInterrupted) << reply.description();
}

// Replies one pass of the I/O thread sends to several waiting callers are rung together: a few
// by one ringer thread, many shared by both; every caller hears its own, then and in a run of
// calls after.
TEST_F(VemoConnectionTest, RepliesSentInOnePassAreRungTogetherAndEveryCallerHearsItsOwn) {
  EveryCallRidesTheDoorbell knob;
  // Replies are sent on the I/O thread itself: the server's peers deliver inline there.
  connection server = connection::createListener(fName, dispatch::createSerialQueue("bell.server"));
  ASSERT_TRUE(server);
  server.setEventHandler([](object e) {
    connection peer(e);
    if (!peer) return;
    peer.setTargetQueue(dispatch::createSerialQueue("bell.peer"));
    peer.setInlineDelivery();
    peer.setEventHandler([](object m) {
      dict reply = createReply(m);
      if (reply) sendReply(reply);
    });
    peer.resume();
  });
  server.resume();
  for (int callerCount : {2, 5, 8}) {
    SCOPED_TRACE("callers: " + std::to_string(callerCount));
    std::vector<connection> clients;
    for (int i = 0; i < callerCount; ++i) {
      Recorder events;
      clients.push_back(startClient(events, dispatch::createSerialQueue("bell.client")));
      ASSERT_TRUE(clients.back().sendWithReplySync(op("ping"), kWait).isDictionary());
    }

    // Holds up the I/O thread while every caller sends, so that one pass reads and answers them all.
    IoThreadStaller staller;
    ASSERT_TRUE(staller.stall());

    std::atomic<int> answered{0};
    std::atomic<int> sent{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < callerCount; ++i) {
      callers.emplace_back([&, i] {
        ++sent;
        if (clients[i].sendWithReplySync(op("ping"), kWait).isDictionary()) ++answered;
        for (int k = 0; k < 200; ++k) {
          if (clients[i].sendWithReplySync(op("ping"), kWait).isDictionary()) ++answered;
        }
      });
    }
    while (sent.load() < callerCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the requests reach the sockets
    staller.release();
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), callerCount * 201);
    for (auto& c : clients) c.cancel();
  }

  bool ringer = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ringer = ringer || name == "vemo.doorbell";
  }
  EXPECT_TRUE(ringer);
  server.cancel();
}

// A round of requests back to back holds what its items defer to the round's end (the log
// file's write) for a few milliseconds at most: the round's own timer ends it, not the next
// input, so the last request's deferred work runs though nothing more comes.
TEST_F(VemoConnectionTest, ABackToBackRoundEndsWithoutMoreInput) {
  connection server = connection::createListener(fName, dispatch::createSerialQueue("round.server"));
  ASSERT_TRUE(server);
  constexpr int kCalls = 50;
  dispatch::Semaphore ran;
  std::atomic<int> deferred{0};
  server.setEventHandler([&](object e) {
    connection peer(e);
    if (!peer) return;
    peer.setTargetQueue(dispatch::createSerialQueue("round.peer"));
    peer.setInlineDelivery();  // handled on the I/O thread, inside its round
    peer.setEventHandler([&](object m) {
      dict reply = createReply(m);
      if (!reply) return;
      dispatch::OnceWork job = [&ran] { ran.signal(); };
      if (dispatch::deferToRoundEnd(job)) {
        ++deferred;
      } else {
        ran.signal();
      }
      sendReply(reply);
    });
    peer.resume();
  });
  server.resume();
  // A raw client, as another process is: nothing of it runs on this process's I/O thread.
  int s = rawConnect(fRoot("/var/run/vemo/" + fName));
  ASSERT_GE(s, 0);
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(sendRaw(s, wire::kFlagExpectsReply, static_cast<uint64_t>(i) + 1, op("ping")));
    wire::Decoded reply;
    ASSERT_TRUE(receiveRecord(s, reply)) << i;
  }
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(ran.wait(dispatch::Time::after(std::chrono::seconds(10)))) << i;
  EXPECT_GT(deferred.load(), 0);  // the rounds held the work, and let it go
  ::close(s);
  server.cancel();
}

// Requests written back to back before any reply are each answered, in order: the server does
// not look for a second record after a request that waits for its reply, and what follows it on
// the socket is read on the next pass.
TEST_F(VemoConnectionTest, RequestsSentBackToBackAreAllAnsweredInOrder) {
  auto peerServer = startPeerServer();
  int s = rawConnect(fRoot("/var/run/vemo/" + fName));
  ASSERT_GE(s, 0);
  const std::vector<uint32_t> flags = {wire::kFlagExpectsReply, wire::kFlagExpectsReply, 0, wire::kFlagExpectsReply,
                                       wire::kFlagExpectsReply};
  for (size_t i = 0; i < flags.size(); ++i) ASSERT_TRUE(sendRaw(s, flags[i], i + 1, op("ping")));
  for (uint64_t id : {1u, 2u, 4u, 5u}) {
    wire::Decoded reply;
    ASSERT_TRUE(receiveRecord(s, reply)) << "no reply to " << id;
    EXPECT_EQ(reply.header.flags, wire::kFlagIsReply);
    EXPECT_EQ(reply.header.replyTo, id);
  }
  ::close(s);
}

// A caller asks for rings only while its server is slow to answer: after quick replies calls
// wait on the socket (no ring asked for), after a slow one on the doorbell again. The server here
// is the test itself, which sees each request's flags; it spins rather than sleeps between
// requests. "Quick" is widened to 20 ms and the slow reply held 100 ms, so that a loaded machine
// cannot turn every quick reply into a slow one.
TEST_F(VemoConnectionTest, ACallerWaitsOnTheDoorbellOnlyAfterASlowReply) {
  struct Threshold {
    Threshold() { vemo::testing::setDirectWaitThreshold(std::chrono::milliseconds(20)); }
    ~Threshold() { vemo::testing::setDirectWaitThreshold(std::chrono::nanoseconds(0)); }
  } threshold;
  int listenFd = listenAsTheService();
  ASSERT_GE(listenFd, 0);
  constexpr size_t kQuick = 20;      // calls answered at once
  constexpr size_t kHeld = kQuick;   // then one whose reply is held back 100 ms, then one more
  std::vector<bool> waitedOnBell;
  std::thread server([&] {
    int s = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    int pair[2];
    wire::Decoded ask;
    if (!receiveRecord(s, ask) || ask.header.flags != wire::kFlagDoorbell ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      ::close(s);
      return;
    }
    std::vector<uint8_t> buf(wire::kMaxMessageBytes + 1);
    for (size_t i = 0; i <= kHeld + 1; ++i) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      ssize_t n;
      while ((n = ::recv(s, buf.data(), buf.size(), MSG_DONTWAIT)) < 0 && errno == EAGAIN &&
             std::chrono::steady_clock::now() < giveUp) {
      }
      wire::Decoded request;
      if (n <= 0 || !wire::decode(buf.data(), static_cast<size_t>(n), {}, request)) break;
      bool bell = (request.header.flags & wire::kFlagWaitsOnDoorbell) != 0;
      waitedOnBell.push_back(bell);
      // The doorbell is handed over once the first call has come, so that it comes while that
      // call waits: sent at once, on a loaded machine it could arrive before the call was made.
      if (i == 0) sendRaw(s, wire::kFlagDoorbell, 1, message({{"doorbell", adoptFileDescriptor(pair[1])}}));
      // Held back by the clock: the delay itself is what the caller measures.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(i == kHeld ? 100 : 0);
      while (std::chrono::steady_clock::now() < until) {
      }
      wire::Header h;
      h.flags = wire::kFlagIsReply;
      h.id = i + 2;
      h.replyTo = request.header.id;
      wire::Frame f;
      if (!wire::encode(h, dict(), f) || ::send(s, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL) < 0) break;
      if (bell) {
        char b = 1;
        ::send(pair[0], &b, 1, MSG_NOSIGNAL);
      }
    }
    char c;
    ::recv(s, &c, 1, 0);  // until the client closes
    ::close(pair[0]);
    ::close(s);
  });
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  for (size_t i = 0; i <= kHeld + 1; ++i) {
    EXPECT_TRUE(c.sendWithReplySync(op("ping"), kWait).isDictionary()) << "call " << i;
  }
  c.cancel();
  server.join();
  ::close(listenFd);
  ASSERT_EQ(waitedOnBell.size(), kHeld + 2);
  EXPECT_FALSE(waitedOnBell[0]);  // the doorbell comes while the first call waits
  size_t direct = 0;
  for (size_t i = 1; i <= kQuick; ++i) direct += !waitedOnBell[i];
  EXPECT_GT(direct, 0u) << "every call after a quick reply still asked for a ring";
  EXPECT_TRUE(waitedOnBell[kHeld + 1]) << "the call after a slow reply did not ask for a ring";
}

// A server's doorbell record without a doorbell is its fault: the client closes the connection
// with a line, and the waiting caller hears it.
TEST_F(VemoConnectionTest, ADoorbellRecordWithoutADoorbellClosesTheClientsConnection) {
  EveryCallRidesTheDoorbell knob;  // the client asks for one
  LogCapture logs;
  int listenFd = listenAsTheService();
  ASSERT_GE(listenFd, 0);
  std::thread server([&] {
    int s = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    wire::Decoded ask;
    if (receiveRecord(s, ask) && ask.header.flags == wire::kFlagDoorbell) {
      sendRaw(s, wire::kFlagDoorbell, 1, message({{"doorbell", makeString("none")}}));
    }
    wire::Decoded request;
    receiveRecord(s, request);  // the caller's request; never answered
    char c;
    ::recv(s, &c, 1, 0);  // until the client closes
    ::close(s);
  });
  Recorder events;
  connection c = startClient(events, dispatch::createSerialQueue("client"));
  object reply = c.sendWithReplySync(op("ping"), std::chrono::seconds(60));
  EXPECT_TRUE(reply.isError()) << reply.description();
  EXPECT_NE(reply.errorCode(), ErrorCode::kTimedOut);
  EXPECT_EQ(logs.count("protocol error: doorbell record without a doorbell; closing"), 1u);
  c.cancel();
  server.join();
  ::close(listenFd);
}

TEST_F(VemoConnectionTest, MalformedMessagesCloseOnlyTheirConnection) {
  LogCapture logs;
  InProcessServer server;
  ASSERT_TRUE(server.startNamed(fName));
  connection good = connection::createClient(fName);
  good.setEventHandler([](object) {});
  good.resume();
  ASSERT_TRUE(good.sendWithReplySync(op("echo"), kWait).isDictionary());

  auto header = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> b = {0x56, 0x4D, 0x4F, 0x31, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Room first: g++ 12 warns falsely (-Warray-bounds) on an insert that grows a full vector.
    b.reserve(b.size() + body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  std::vector<uint8_t> deep = header({});
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {wire::kTagDictionary, 1, 0, 0, 0, 1, 0, 0, 0, 'k'});
  deep.push_back(0);
  std::vector<std::vector<uint8_t>> cases = {
      {1, 2, 3},                                             // garbage
      header({99}),                                          // bad type tag
      header({wire::kTagDictionary, 1, 0, 0, 0, 200, 0, 0, 0}),  // key length past the end
      deep,                                                  // nesting too deep
      std::vector<uint8_t>(wire::kMaxMessageBytes + 100, 0),  // over the size cap
  };
  size_t closed = 0;
  for (const auto& bytes : cases) {
    int s = rawConnect(fRoot("/var/run/vemo/" + fName));
    ASSERT_GE(s, 0);
    ASSERT_EQ(::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ++closed;
    ASSERT_TRUE(server.peerErrors.waitFor([&](const std::vector<object>& e) { return e.size() >= closed; }));
    char c;
    EXPECT_EQ(::recv(s, &c, 1, 0), 0);  // the server closed our socket
    ::close(s);
  }
  EXPECT_EQ(logs.count("protocol error"), cases.size());
  EXPECT_EQ(server.peerErrors.count(ErrorCode::kConnectionInvalid), cases.size());
  // The well-behaved client never noticed.
  EXPECT_TRUE(good.sendWithReplySync(op("echo"), kWait).isDictionary());
}

TEST_F(VemoConnectionTest, AClientThatNeverReadsDoesNotBlockTheServer) {
  LogCapture logs;
  InProcessServer server;
  ASSERT_TRUE(server.startNamed(fName));
  int stuck = rawConnect(fRoot("/var/run/vemo/" + fName));
  ASSERT_GE(stuck, 0);
  wire::Frame f;
  ASSERT_TRUE(wire::encode(wire::Header{0, 1, 0}, op("flood"), f));
  ASSERT_GT(::send(stuck, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL), 0);
  // The flood ends with the stuck connection closed at its bound, one log line.
  ASSERT_TRUE(server.peerErrors.waitForError(ErrorCode::kConnectionInvalid));
  server.queue->sync([] {});
  EXPECT_GT(server.floodSent->load(), 0);
  EXPECT_LT(server.floodSent->load(), 1000);
  EXPECT_EQ(logs.count("not reading"), 1u);
  // Another client, another process, is served as usual.
  Child ctl({vemotest::vemoctlPath(), "send", fName, "{\"op\":\"echo\"}"});
  std::string out = ctl.readAll();
  EXPECT_EQ(ctl.wait(), 0) << out;
  EXPECT_NE(out.find("\"message\":{\"op\":\"echo\"}"), std::string::npos) << out;
  ::close(stuck);
}

// ---------------------------------------------------------------------------------------------
// Between processes

TEST_F(VemoConnectionTest, EveryValueKindRoundTripsThroughAnotherProcess) {
  auto peer = startPeerServer();
  InProcessServer local;
  ASSERT_TRUE(local.startAnonymous());
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  dict value;
  for (int i = 20; i > 0; --i) value.set_value("key" + std::to_string(i), makeInt64(i));  // order
  value.set_value("null", object());
  value.set_value("bool", makeBool(false));
  value.set_value("int64", makeInt64(-5));
  value.set_value("uint64", makeUInt64(~0ull));
  value.set_value("double", makeDouble(3.25));
  value.set_value("date", makeDate(1700000000.5));
  value.set_value("string", makeString("caf\xC3\xA9"));
  value.set_value("data", makeData(std::vector<uint8_t>{0, 1, 2}));
  value.set_value("uuid", makeUuidFromString("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  array a;
  a.append(makeString("x"));
  a.append(dict());
  value.set_value("array", a);
  value.set_value("fd", makeFileDescriptor(p[1]));
  value.set_value("endpoint", local.listener.createEndpoint());
  dict request = op("echo");
  request.set_value("value", value);

  connection c = connection::createClient(fName);
  c.setEventHandler([](object) {});
  c.resume();
  dict reply(c.sendWithReplySync(request, kWait));
  ASSERT_TRUE(reply) << reply.description();
  EXPECT_EQ(reply.getInt64("pid"), peer->pid());
  dict back = reply.getDict("message").getDict("value");
  EXPECT_TRUE(back.equals(value)) << back.description();
  EXPECT_EQ(back.keys(), value.keys());
  // The descriptor came back through the other process and still reaches our pipe.
  ASSERT_EQ(::write(back.get_value("fd").fileDescriptor(), "z", 1), 1);
  char ch = 0;
  ASSERT_EQ(::read(p[0], &ch, 1), 1);
  EXPECT_EQ(ch, 'z');
  // So does the endpoint.
  connection viaEndpoint = connection::createFromEndpoint(back.get_value("endpoint"));
  viaEndpoint.setEventHandler([](object) {});
  viaEndpoint.resume();
  EXPECT_TRUE(viaEndpoint.sendWithReplySync(op("hello"), kWait).isDictionary());
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(VemoConnectionTest, DeferredReplyFromAnotherQueueArrivesOnce) {
  auto peer = startPeerServer();
  Recorder events, replies;
  dispatch::QueueRef q = dispatch::createSerialQueue("client");
  connection c = startClient(events, q);
  c.sendWithReply(op("defer"), q, replies.handler());
  // The server reports both send attempts after them; on one connection that report comes after
  // the reply, so once it is here every reply that was sent is here too.
  ASSERT_TRUE(events.waitForCount(1));
  dict report(events.events()[0]);
  EXPECT_EQ(report.getString("event"), "deferred");
  EXPECT_TRUE(report.getBool("first"));
  EXPECT_FALSE(report.getBool("second"));
  q->sync([] {});
  ASSERT_EQ(replies.events().size(), 1u);
  EXPECT_TRUE(dict(replies.events()[0]).getBool("deferred"));
}

TEST_F(VemoConnectionTest, EndpointPassedInAReplyCanBeConnectedTo) {
  auto peer = startPeerServer();
  connection c = connection::createClient(fName);
  c.setEventHandler([](object) {});
  c.resume();
  dict reply(c.sendWithReplySync(op("endpoint"), kWait));
  ASSERT_TRUE(reply.get_value("endpoint").isEndpoint()) << reply.description();
  connection e = connection::createFromEndpoint(reply.get_value("endpoint"));
  ASSERT_TRUE(e);
  e.setEventHandler([](object) {});
  e.resume();
  dict who(e.sendWithReplySync(op("whoami"), kWait));
  EXPECT_EQ(who.getString("via"), "anonymous") << who.description();
  EXPECT_EQ(who.getInt64("peerPid"), ::getpid());
}

TEST_F(VemoConnectionTest, ServerRestartInterruptsAndTheNextMessageReachesTheNewServer) {
  auto first = startPeerServer();
  Recorder events, pendingReply;
  dispatch::QueueRef q = dispatch::createSerialQueue("client");
  connection c = startClient(events, q);
  ASSERT_EQ(dict(c.sendWithReplySync(op("echo"), kWait)).getInt64("pid"), first->pid());
  c.sendWithReply(op("hang"), q, pendingReply.handler());
  first->kill(SIGKILL);
  first->wait();
  ASSERT_TRUE(events.waitForError(ErrorCode::kConnectionInterrupted));
  // The request the dead server held gets its error, not silence.
  ASSERT_TRUE(pendingReply.waitForCount(1));
  EXPECT_EQ(pendingReply.events()[0].errorCode(), ErrorCode::kConnectionInterrupted);

  auto second = startPeerServer();
  dict reply(c.sendWithReplySync(op("echo"), kWait));
  EXPECT_EQ(reply.getInt64("pid"), second->pid()) << reply.description();
  EXPECT_EQ(events.count(ErrorCode::kConnectionInterrupted), 1u);
  EXPECT_EQ(events.count(ErrorCode::kConnectionInvalid), 0u);
}

// A peer whose messages its handler keeps is read no further than the inbound bound, however much
// its client sends; reading goes on once they are let go, and a peer that stays past the bound is
// closed with one line.
TEST_F(VemoConnectionTest, APeerIsReadOnlyAsFastAsItsMessagesAreLetGo) {
  auto clock = dispatch::TestClock::install();
  LogCapture logs;
  InProcessServer server;  // keeps every message it gets
  ASSERT_TRUE(server.startNamed("com.test.inbound"));
  const std::string sock = plat::path(std::string(kServiceFolder) + "/com.test.inbound");
  const std::string client = std::string(WD_BINARY_DIR) + "/bin/hostile_client";
  auto countOf = [&] { return server.messages.events().size(); };

  // Let go: reading resumes.
  {
    wdtest::ChildProcess flood({client, "flood", sock, "2", "plain"});
    ASSERT_TRUE(server.messages.waitForCount(kMaxInboundMessages));
    ASSERT_EQ(flood.wait(std::chrono::seconds(60)), 0);
    EXPECT_GT(std::stoull("0" + flood.output()), kMaxInboundMessages + 64);
    EXPECT_FALSE(server.messages.waitFor([](const auto& e) { return e.size() > kMaxInboundMessages; },
                                         std::chrono::milliseconds(300)))
        << countOf() << " read";
    server.messages.clear();
    EXPECT_TRUE(server.messages.waitForCount(1));
    // Its client is gone: once read to the end (as fast as they are let go), the peer closes.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
      server.messages.clear();
      closed = server.peerErrors.waitFor(
          [](const auto& e) { return !e.empty(); }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(closed);
  }
  // Kept: the next pause ends in a close once the stall time has passed.
  server.messages.clear();
  wdtest::ChildProcess flood({client, "flood", sock, "2", "plain"});
  ASSERT_TRUE(server.messages.waitForCount(kMaxInboundMessages));
  ASSERT_EQ(flood.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(server.peerErrors.count(ErrorCode::kConnectionInvalid), 1u);  // paused, so not seen gone yet
  clock->advance(kMaxInboundStall + std::chrono::seconds(1));
  EXPECT_TRUE(server.peerErrors.waitFor([](const auto& e) { return e.size() >= 2; }));
  EXPECT_EQ(logs.count(" s; closing"), 1u);
  EXPECT_EQ(logs.count("received messages ("), 1u);
}

// ---------------------------------------------------------------------------------------------
// Connecting to a listener that does not accept

// A raw listener on the service's socket whose backlog is full and that accepts nothing until
// asked: a client's connect to it blocks (up to the layer's connect time-out).
class StalledListener {
 public:
  explicit StalledListener(const std::string& name) {
    std::string folder = plat::path(kServiceFolder);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(plat::sockets::UnixAddress::make(folder + "/" + name, &fAddress), 0);
    fListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fListen, fAddress.get(), fAddress.length()), 0);
    EXPECT_EQ(::listen(fListen, 0), 0);
    for (int i = 0; i < 64; ++i) {  // fill the backlog with connections nobody accepts
      int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(s, fAddress.get(), fAddress.length()) != 0) {
        ::close(s);
        break;
      }
      fFillers.push_back(s);
    }
    EXPECT_FALSE(fFillers.empty());
  }
  ~StalledListener() {
    for (int s : fFillers) ::close(s);
    if (fListen >= 0) ::close(fListen);
  }
  // Accepts the filler connections, then the next one (the client's); -1 on time-out.
  int acceptClient() {
    for (size_t i = 0; i < fFillers.size(); ++i) {
      int s = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (s >= 0) ::close(s);
    }
    pollfd p{fListen, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return -1;
    return ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  plat::sockets::UnixAddress fAddress;  // kept: a long path's form holds its folder open
  int fListen = -1;
  std::vector<int> fFillers;
};

// Runs `send` on its own thread; `done` tells when it has returned.
struct SendThread {
  std::atomic<bool> done{false};
  std::atomic<pid_t> tid{0};
  std::thread thread;
  explicit SendThread(std::function<void()> send)
      : thread([this, send = std::move(send)] {
          tid = static_cast<pid_t>(::syscall(SYS_gettid));
          send();
          done = true;
        }) {}
  ~SendThread() { thread.join(); }
  // Waits until the thread sits in connect(2), as the kernel reports it.
  bool waitInConnect() {
    for (int i = 0; i < 20000 && !done.load(); ++i) {
      if (pid_t t = tid.load()) {
        std::ifstream in("/proc/self/task/" + std::to_string(t) + "/syscall");
        long nr = -1;
        if (in >> nr && nr == SYS_connect) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(VemoConnectionTest, SendsWhileConnectingDoNotWaitAndKeepTheirOrder) {
  EveryCallRidesTheDoorbell knob;  // so the connection asks for one, and the ask must come first
  auto stalled = std::make_unique<StalledListener>(fName);
  connection c = connection::createClient(fName, dispatch::createSerialQueue("client"));
  Recorder events;
  c.setEventHandler(events.handler());
  // Not resumed: the first send connects on its sender's thread, which stays in connect.
  SendThread first([&] { EXPECT_TRUE(c.send(message({{"seq", makeInt64(0)}}))); });
  ASSERT_TRUE(first.waitInConnect());
  // Sends meanwhile only queue: they return while the connect is still blocked.
  for (int64_t i = 1; i <= 3; ++i) EXPECT_TRUE(c.send(message({{"seq", makeInt64(i)}})));
  EXPECT_FALSE(first.done.load());
  int server = stalled->acceptClient();
  ASSERT_GE(server, 0);
  std::vector<int64_t> seqs;
  bool askedFirst = false;
  while (seqs.size() < 4) {
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    uint8_t buf[4096];
    ssize_t n = ::recv(server, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    wire::Decoded d;
    ASSERT_TRUE(wire::decode(buf, static_cast<size_t>(n), {}, d));
    if (d.header.flags == wire::kFlagDoorbell) {  // the connection's ask for a doorbell comes first
      askedFirst = seqs.empty();
      continue;
    }
    seqs.push_back(dict(d.body).get_value("seq").int64Value(-1));
  }
  EXPECT_TRUE(askedFirst);
  EXPECT_EQ(seqs, (std::vector<int64_t>{0, 1, 2, 3}));
  ::close(server);
  c.cancel();
}

// A one-way sender that exits once its message is flushed must not exit before the service read
// it: the service learns who sent it only while the sender still runs.
TEST_F(VemoConnectionTest, FlushWaitsUntilThePeerHasReadTheMessage) {
  auto stalled = std::make_unique<StalledListener>(fName);
  connection c = connection::createClient(fName, dispatch::createSerialQueue("client"));
  Recorder events;
  c.setEventHandler(events.handler());
  SendThread connecting([&] { c.resume(); });
  ASSERT_TRUE(connecting.waitInConnect());
  int server = stalled->acceptClient();
  ASSERT_GE(server, 0);
  while (!connecting.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(c.send(message({{"seq", makeInt64(7)}})));
  // Written to the socket, not yet read by anyone.
  EXPECT_FALSE(c.flush(std::chrono::milliseconds(300)));
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint8_t buf[4096];
    EXPECT_GT(::recv(server, buf, sizeof buf, 0), 0);  // the message (no doorbell is asked for)
  });
  EXPECT_TRUE(c.flush(std::chrono::seconds(20)));
  reader.join();
  ::close(server);
  c.cancel();
}

TEST_F(VemoConnectionTest, CancelAndCloseDoNotWaitForAConnectUnderWay) {
  auto stalled = std::make_unique<StalledListener>(fName);
  connection c = connection::createClient(fName, dispatch::createSerialQueue("client"));
  Recorder events;
  c.setEventHandler(events.handler());
  SendThread connecting([&] { c.resume(); });  // the resume connects on its thread
  ASSERT_TRUE(connecting.waitInConnect());
  Recorder reply;
  c.sendWithReply(op("echo"), dispatch::createSerialQueue("reply"), reply.handler());
  c.cancel();
  // The I/O thread's close ran without waiting for the connect: the invalidation and the queued
  // message's failed reply both come while the connect is still blocked.
  ASSERT_TRUE(events.waitForError(ErrorCode::kConnectionInvalid));
  ASSERT_TRUE(reply.waitForError(ErrorCode::kConnectionInvalid));
  EXPECT_FALSE(connecting.done.load());
  // Once the connect ends, its socket is dropped: the connection stays cancelled.
  stalled.reset();
  while (!connecting.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(c.send(op("echo")));
  EXPECT_EQ(events.count(ErrorCode::kConnectionInvalid), 1u);
}

TEST_F(VemoConnectionTest, PeerPidAndPermissionsComeFromThePolicy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the policy and drop privileges";
  char exe[PATH_MAX];
  ASSERT_NE(::realpath(vemotest::peerPath().c_str(), exe), nullptr);
  std::filesystem::create_directories(fRoot("/etc/vemo"));
  std::string policy = fRoot(kPolicyFile);
  {
    std::ofstream out(policy);
    out << R"({"entries": [ {"executable": ")" << exe
        << R"(", "uid": 65534, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"],
                                                 "com.vorlane.halvessa.Calls.allow": true}} ]})";
  }
  ::chmod(policy.c_str(), 0644);
  dict expected(fromJson(R"({"com.vorlane.Wendmire.fine-grained": ["spi"], "com.vorlane.halvessa.Calls.allow": true})"));

  InProcessServer server;
  ASSERT_TRUE(server.startAnonymous());
  struct Case {
    const char* name;
    int uid;
    mode_t mode;
    bool granted;
  } cases[] = {
      {"listed executable and uid", 65534, 0644, true},
      {"listed executable, other uid", 65533, 0644, false},
      {"listed executable run by root", -1, 0644, false},
      {"policy writable by others", 65534, 0666, false},
  };
  for (const auto& cs : cases) {
    ::chmod(policy.c_str(), cs.mode);
    object ep = server.listener.createEndpoint();
    std::vector<std::string> argv = {vemotest::peerPath(), "client-endpoint", "3"};
    if (cs.uid >= 0) {
      argv.push_back(std::to_string(cs.uid));
      argv.push_back(std::to_string(cs.uid));
    }
    Child child(argv, {{3, ep.fileDescriptor()}});
    std::string line;
    ASSERT_TRUE(child.readLine(line)) << cs.name;
    dict reply(fromJson(line));
    EXPECT_EQ(child.wait(), 0) << cs.name << ": " << line;
    EXPECT_EQ(reply.getInt64("peerPid"), child.pid()) << cs.name;
    EXPECT_EQ(reply.getInt64("peerUid"), cs.uid >= 0 ? cs.uid : 0) << cs.name;
    if (cs.granted) {
      EXPECT_TRUE(reply.getDict("entitlements").equals(expected)) << cs.name << ": " << line;
    } else {
      EXPECT_TRUE(reply.get_value("entitlements").isNull()) << cs.name << ": " << line;
    }
  }
  // This test process is in no entry.
  EXPECT_TRUE(policyEntitlementsFor("/usr/bin/not-listed", 65534, 65534).isNull());
}

TEST_F(VemoConnectionTest, PolicyMatchesExecutableAndUserAndRefusesUnsafeFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "the policy must be owned by root";
  LogCapture logs;
  std::filesystem::create_directories(fRoot("/etc/vemo"));
  std::string policy = fRoot(kPolicyFile);
  auto write = [&](const std::string& text) {
    std::filesystem::remove_all(policy);
    std::ofstream(policy) << text;
    ::chmod(policy.c_str(), 0644);
  };
  write(R"({"entries": [
      {"executable": "/usr/bin/a", "uid": 5, "entitlements": {"k": 1}},
      {"executable": "/usr/bin/a", "gid": 7, "entitlements": {"k": 2}},
      {"executable": "/usr/bin/a", "entitlements": {"k": 3}},
      {"executable": "/usr/bin/b", "uid": "5", "entitlements": {"k": 4}},
      {"executable": "/usr/bin/d", "uid": 5, "gid": 8, "entitlements": {"k": 5}},
      {"executable": "relative", "uid": 0, "entitlements": {"k": 6}},
      {"executable": "/usr/bin/c", "uid": 0} ]})");
  struct Case {
    std::string exe;
    uid_t uid;
    gid_t gid;
    int64_t k;  // 0: none
  } cases[] = {
      {"/usr/bin/a", 5, 7, 1},         // first match wins
      {"/usr/bin/a", 6, 7, 2},         // a gid alone names the user's group
      {fRoot("/usr/bin/a"), 6, 7, 2},  // the same path under the platform root
      {"/usr/bin/a", 6, 9, 0},         // the entry with a path alone grants nothing
      {"/usr/bin/b", 5, 7, 0},         // a malformed uid matches nobody
      {"/usr/bin/d", 5, 8, 5},         // uid and gid: both must match
      {"/usr/bin/d", 5, 9, 0},
      {"relative", 0, 0, 0},           // only absolute paths
      {"/usr/bin/c", 0, 0, 0},         // no entitlements listed
      {"/usr/bin/other", 5, 7, 0},
      {"", 5, 7, 0},
  };
  for (const auto& c : cases) {
    dict e = policyEntitlementsFor(c.exe, c.uid, c.gid);
    EXPECT_EQ(e.getInt64("k"), c.k) << c.exe << " uid " << c.uid << " gid " << c.gid;
    EXPECT_EQ(e.isNull(), c.k == 0) << c.exe;
  }
  EXPECT_EQ(logs.count("the entry for \"/usr/bin/a\" names no uid or gid; it grants nothing"), 1u);
  write("{ not json");
  EXPECT_TRUE(policyEntitlementsFor("/usr/bin/a", 5, 7).isNull());
  EXPECT_TRUE(policyEntitlementsFor("/usr/bin/a", 5, 7).isNull());
  EXPECT_EQ(logs.count("is malformed"), 1u);  // once per version of the file
}

// Whatever sits at the policy path, looking it up neither blocks nor grants, and says why once.
TEST_F(VemoConnectionTest, PolicyPathHoldingSomethingElseGrantsNothingAndNeverBlocks) {
  if (::geteuid() != 0) GTEST_SKIP() << "the policy must be owned by root";
  std::filesystem::create_directories(fRoot("/etc/vemo"));
  std::string policy = fRoot(kPolicyFile);
  std::string real = fRoot("/etc/vemo/real.json");
  std::ofstream(real) << R"({"entries": [{"executable": "/usr/bin/a", "uid": 5, "entitlements": {"k": 9}}]})";
  ::chmod(real.c_str(), 0644);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* line;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(policy.c_str(), 0644), 0); }, "is not a regular file"},
      {"symlink", [&] { std::filesystem::create_symlink(real, policy); }, "a symbolic link"},
      {"directory", [&] { std::filesystem::create_directory(policy); }, "is not a regular file"},
      {"100 MB file",
       [&] {
         int fd = ::open(policy.c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
         ::close(fd);
       },
       "is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    std::filesystem::remove_all(policy);
    c.make();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(policyEntitlementsFor("/usr/bin/a", 5, 5).isNull()) << c.name;
    EXPECT_EQ(logs.count(c.line), 1u) << c.name;
  }
  std::filesystem::remove_all(policy);
  std::filesystem::copy_file(real, policy);
  ::chmod(policy.c_str(), 0644);
  EXPECT_EQ(policyEntitlementsFor("/usr/bin/a", 5, 5).getInt64("k"), 9);
}

// ---------------------------------------------------------------------------------------------
// Keep-alive

// A received request is activity until its reply is sent, or until it is dropped unanswered;
// the reply's send ends it once (a second send ends nothing), and a dropped request leaves no
// transaction behind for the next one to find.
TEST_F(VemoConnectionTest, ARequestIsActivityUntilItsReplyIsSentOrItIsDropped) {
  dispatch::QueueRef q = dispatch::createSerialQueue("server");
  connection listener = connection::createAnonymousListener(q);
  Recorder counts;  // per request: the open transactions as its handler starts, then per step
  listener.setEventHandler([counts](object e) {
    connection peer(e);
    if (!peer) return;
    peer.setEventHandler([counts](object ev) {
      dict m(ev);
      if (!m) return;
      auto add = counts.handler();
      add(makeInt64(transactionCount()));
      if (m.getString("op") == "drop") return;  // never answered: dropped with the message
      dict reply = createReply(m);
      add(makeInt64(transactionCount()));
      sendReply(reply);
      add(makeInt64(transactionCount()));
      sendReply(reply);  // refused: ends nothing more
      add(makeInt64(transactionCount()));
    });
    peer.resume();
  });
  listener.resume();
  connection c = connection::createFromEndpoint(listener.createEndpoint());
  c.setEventHandler([](object) {});
  c.resume();
  ASSERT_TRUE(c.sendWithReplySync(op("first"), kWait).isDictionary());
  ASSERT_TRUE(counts.waitForCount(4));
  c.sendWithReply(op("drop"), q, [](object) {});
  ASSERT_TRUE(counts.waitForCount(5));  // alone on the server, not read with the next one
  ASSERT_TRUE(c.sendWithReplySync(op("last"), kWait).isDictionary());
  ASSERT_TRUE(counts.waitForCount(9));
  std::vector<int64_t> n;
  for (const object& o : counts.events()) n.push_back(o.int64Value(-1));
  const int64_t atStart = n[0];
  EXPECT_GE(atStart, 2);  // the delivery and the request itself
  EXPECT_EQ(n[1], atStart);
  EXPECT_EQ(n[2], atStart - 1);
  EXPECT_EQ(n[3], atStart - 1);
  EXPECT_EQ(n[4], atStart);  // the dropped request, as its handler starts
  EXPECT_EQ(n[5], atStart);  // the next one finds nothing left of it
  EXPECT_EQ(n[7], atStart - 1);
  listener.cancel();
}

TEST(VemoTransaction, IdleActionRunsOnlyWhenNoTransactionIsOpen) {
  auto clock = dispatch::TestClock::install();
  Recorder fired;
  dispatch::QueueRef q = dispatch::createSerialQueue("idle");
  enableActivityTracking(std::chrono::seconds(30), q, [fired]() mutable { fired.add(makeInt64(transactionCount())); });
  transactionBegin();
  clock->advance(std::chrono::seconds(60));  // busy: the check armed at enable is void
  transactionEnd();
  clock->advance(std::chrono::seconds(31));
  ASSERT_TRUE(fired.waitForCount(1));
  EXPECT_EQ(fired.events()[0].int64Value(-1), 0);
  disableActivityTracking();
  q->sync([] {});
  EXPECT_EQ(fired.events().size(), 1u);
}

}  // namespace
