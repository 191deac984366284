#include "Source/WdVemoServer/WdVemoServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "Source/Assertions/WdVemoAssertionBase.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementsTracker.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Source/ServiceManager.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/PushedEventsClient.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::atomic<int> gSpiCalls{0};
std::atomic<int> gPlainCalls{0};

void handleTestSpi(const vemo::dict& request, vemo::dict& reply) {
  ++gSpiCalls;
  reply.set_value("echo", vemo::makeString(request.getString("kValue")));
}
void handleTestRemoveReply(const vemo::dict&, vemo::dict& reply) { reply = vemo::dict::nullDict(); }
void handleTestPlain(const vemo::dict&) { ++gPlainCalls; }

std::mutex gPeerLock;
vemo::connection gPeer;
void handleTestRecordPeer(const vemo::dict& request, vemo::dict&) {
  std::lock_guard<std::mutex> lock(gPeerLock);
  gPeer = request.remoteConnection();
}
vemo::connection recordedPeer() {
  std::lock_guard<std::mutex> lock(gPeerLock);
  return gPeer;
}

// A handler that waits until the test lets it go (or 20 s pass), so later requests queue.
dispatch::Semaphore* gSlowStarted = new dispatch::Semaphore;
dispatch::Semaphore* gSlowRelease = new dispatch::Semaphore;
void handleTestSlow(const vemo::dict&, vemo::dict& reply) {
  gSlowStarted->signal();
  reply.set_value("released", vemo::makeBool(gSlowRelease->wait(dispatch::Time::after(20s))));
}

// A handler that writes a line of its own, between its request's line and its reply's.
void handleTestLogs(const vemo::dict&, vemo::dict&) {
  HVU_LOG(hvu::StaticLogger("test.handler"), 40, "kTestLogs handler line");
}

void installTestHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kTestLogs", &handleTestLogs, kPermissionNone);
  registry.addReplyHandler("kTestSlow", &handleTestSlow, kPermissionNone);
  registry.addReplyHandler("kTestSpi", &handleTestSpi, kPermissionSpi);
  registry.addReplyHandler("kTestRemoveReply", &handleTestRemoveReply, kPermissionNone);
  registry.addHandler("kTestPlain", &handleTestPlain, kPermissionNone);
  registry.addReplyHandler("kTestRecordPeer", &handleTestRecordPeer, kPermissionNone);
}
const bool kInstalled = WdVemoServer::registerInstaller(&installTestHandlers);

// Two more installers of this unit, registered after the one above: the server runs them in
// registration order, each once.
std::vector<std::string> gInstallOrder;  // written on the server queue before any dispatch
void installFirst(RequestHandlerRegistry&) { gInstallOrder.push_back("first"); }
void installSecond(RequestHandlerRegistry& registry) {
  gInstallOrder.push_back("second");
  registry.addHandler("kTestSecondInstaller", &handleTestPlain, kPermissionNone);
}
const bool kFirstInstalled = registerRequestHandlerInstaller(&installFirst);
const bool kSecondInstalled = WdVemoServer::registerInstaller(&installSecond);

// An assertion that records its hooks, to see what a closing connection releases.
class RecordingAssertion : public WdVemoAssertion<RecordingAssertion> {
 public:
  static std::shared_ptr<RecordingAssertion> create() { return makeShared(); }
  std::atomic<int> fLastRemovals{0};

 private:
  friend class WdVemoAssertion<RecordingAssertion>;
  RecordingAssertion() : WdVemoAssertion("recording", "test") {}
  void onLastRemoval_sync() override { ++fLastRemovals; }
};

using InProcessClient = wdtest::PushedEventsClient;

class RequestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fLog = hvu::LogServer::create("test", hvu::MemoryBufferedLogWriter::create(100000, hvu::MemoryBufferedLogWriter::UNLIMITED));
    fLog->addWriter(fLines);
    hvu::LogServer::setDefault(fLog);
    fLog->start();
    writePolicy();
    fServer = WdVemoServer::create(false);
    WdVemoServer::start();
    ASSERT_TRUE(waitForLog("Hv server handlers installed"));
  }
  // The watchdog's records are the process's: the next server starts a fresh one.
  void TearDown() override { VemoServerWatchdog::resetForTesting(); }

  // Copies of the command-line client under other names: the policy grants by executable.
  std::string client(const std::string& name) {
    std::string path = fRoot("/usr/bin/" + name);
    if (!fs::exists(path)) {
      fs::create_directories(fs::path(path).parent_path());
      fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", path);
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    return path;
  }

  // `selfPermission`: a permission this test program holds too (for its own connections).
  void writePolicy(const std::string& selfPermission = "") {
    fs::create_directories(fRoot("/etc/vemo"));
    std::ofstream f(fRoot("/etc/vemo/entitlements.json"));
    f << R"({"entries": [
      {"executable": "/usr/bin/spi-client", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}},
      {"executable": "/usr/bin/all-client", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["notify-all"]}})";
    if (!selfPermission.empty()) {
      f << R"(, {"executable": ")" << fs::read_symlink("/proc/self/exe").string()
        << R"(", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [")" << selfPermission << R"("]}})";
    }
    f << "]}";
    f.close();
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  }

  std::vector<std::string> logTexts() { return fLines->texts(); }

  // Only where neither a reply nor an event shows what the test waits for.
  bool waitForLog(const std::string& needle, int times = 1) {
    return fLines->waitFor(needle, static_cast<size_t>(times), 30s);
  }

  std::string send(const std::string& who, const std::string& json) {
    wdtest::ChildProcess c({client(who), "send", kWdVemoServiceName, json, "--timeout", "10"});
    int status = c.wait(20s);
    std::string out = c.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // vemoctl prints every reply; a refusal ends it with 4, an error answer with 5.
    int expected = out == R"({"kPosixError":13})" ? 4 : out.rfind(R"({"error":)", 0) == 0 ? 5 : 0;
    EXPECT_EQ(status, expected) << json << ": " << out;
    return out;
  }

  wdtest::TempRoot fRoot;
  std::shared_ptr<hvu::LogServer> fLog;
  std::shared_ptr<wdtest::LogCapture> fLines = std::make_shared<wdtest::LogCapture>();
  std::shared_ptr<WdVemoServer> fServer;
};

TEST_F(RequestServer, AnswersReplyRequestsByNameAndPermission) {
  struct Case {
    const char* client;
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"plain-client", R"({"kRequest":"kNoSuchRequest"})", R"({"error":"no reply handler"})"},
      {"plain-client", R"({"kRequest":"kTestPlain"})", R"({"error":"no reply handler"})"},
      {"plain-client", R"({"kRequest":"kPing"})", R"({})"},
      {"plain-client", R"({"kRequest":"kTestSpi","kValue":"x"})", R"({"kPosixError":13})"},
      {"spi-client", R"({"kRequest":"kTestSpi","kValue":"x"})", R"({"echo":"x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.client, c.request), c.reply) << c.client << " " << c.request;
  EXPECT_EQ(gSpiCalls.load(), 1);  // the refused one never reached the handler
  EXPECT_TRUE(waitForLog("VEMO Entitlement Failed: 'spi' entitlement required for kTestSpi; dropping."));
  EXPECT_TRUE(waitForLog("has no reply-handler for 'kNoSuchRequest'; dropping."));
}

TEST_F(RequestServer, PlainRequestsAreNeverAnswered) {
  wdtest::ChildProcess c({client("plain-client"), "send", kWdVemoServiceName,
                          R"({"kRequest":"kTestPlain"})", "--no-reply"});
  EXPECT_EQ(c.wait(20s), 0);
  ASSERT_TRUE(waitForLog("request: kTestPlain."));
  fServer->getCallbackQueue()->sync([] {});  // the line comes just before the handler, on that queue
  EXPECT_EQ(gPlainCalls.load(), 1);
  // A plain message naming a reply handler is dropped.
  wdtest::ChildProcess d({client("plain-client"), "send", kWdVemoServiceName,
                          R"({"kRequest":"kPing"})", "--no-reply"});
  EXPECT_EQ(d.wait(20s), 0);
  EXPECT_TRUE(waitForLog("has no handler for 'kPing'; dropping."));
}

TEST_F(RequestServer, MessagesWithoutAUsableNameAreDropped) {
  auto q = dispatch::createSerialQueue("client");
  auto conn = vemo::connection::createClient(kWdVemoServiceName, q);
  conn.setEventHandler([](vemo::object) {});
  conn.resume();
  vemo::dict noName;
  noName.set_value("kWatchdogPing", vemo::makeBool(true));
  vemo::dict badName;
  badName.set_value("kRequest", vemo::makeInt64(5));
  conn.send(badName);
  ASSERT_TRUE(waitForLog("got empty request, dropping."));
  conn.send(noName);  // from our own pid: the watchdog's probe, not a dropped message
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  EXPECT_TRUE(conn.sendWithReplySync(ping, 10s).isDictionary());
  for (const auto& t : logTexts()) EXPECT_EQ(t.find("got no request key"), std::string::npos) << t;
  conn.cancel();
}

TEST_F(RequestServer, ARemovedReplyIsNotSent) {
  auto q = dispatch::createSerialQueue("client");
  auto conn = vemo::connection::createClient(kWdVemoServiceName, q);
  conn.setEventHandler([](vemo::object) {});
  conn.resume();
  vemo::dict m;
  m.set_value("kRequest", vemo::makeString("kTestRemoveReply"));
  vemo::object r = conn.sendWithReplySync(m, 300ms);
  EXPECT_FALSE(r.isDictionary());
  EXPECT_TRUE(waitForLog("reply to request 'kTestRemoveReply' was removed."));
  conn.cancel();
}

TEST_F(RequestServer, WhoisNamesEveryConnectionOfTheProcess) {
  auto q = dispatch::createSerialQueue("client");
  auto a = vemo::connection::createClient(kWdVemoServiceName, q);
  auto b = vemo::connection::createClient(kWdVemoServiceName, q);
  for (auto* c : {&a, &b}) {
    c->setEventHandler([](vemo::object) {});
    c->resume();
  }
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  ASSERT_TRUE(a.sendWithReplySync(ping, 10s).isDictionary());
  ASSERT_TRUE(b.sendWithReplySync(ping, 10s).isDictionary());
  vemo::dict whois;
  whois.set_value("kRequest", vemo::makeString("kWhois"));
  whois.set_value("kName", vemo::makeString("first"));
  whois.set_value("kProgName", vemo::makeString("tester"));
  a.send(whois);
  ASSERT_TRUE(waitForLog("is named 'first'."));
  event::dumpState();  // the server follows the daemon's state-dump event
  std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(waitForLog(" -- client 'first' pid=" + pid + " procname=tester events=[]"));
  EXPECT_TRUE(waitForLog(" -- client '(pending)' pid=" + pid + " procname=tester events=[]"));
  EXPECT_TRUE(waitForLog("Connected client count=3"));  // with the watchdog's, of this process too
  // The request lines of both connections, written before under the old names, show the new ones.
  ASSERT_TRUE(a.sendWithReplySync(ping, 10s).isDictionary());
  ASSERT_TRUE(b.sendWithReplySync(ping, 10s).isDictionary());
  EXPECT_TRUE(waitForLog("WdVemoServer(" + pid + "[tester]:'first'/"));
  EXPECT_TRUE(waitForLog("WdVemoServer(" + pid + "[tester]:'(pending)'/"));
  a.cancel();
  b.cancel();
}

// One entry per (connection, event): a client repeating a registration cannot grow its list, and
// one unregistration removes what any number of registrations made.
TEST_F(RequestServer, ARepeatedRegistrationIsKeptOnceAndOneUnregistrationRemovesIt) {
  vemo::connection a = vemo::connection::createClient(kWdVemoServiceName, dispatch::createSerialQueue("a"));
  a.setEventHandler([](vemo::object) {});
  a.resume();
  auto request = [](const char* name, int64_t event) {
    vemo::dict m;
    m.set_value("kRequest", vemo::makeString(name));
    if (event != INT64_MIN) m.set_value("kEvent", vemo::makeInt64(event));
    return m;
  };
  vemo::dict whois = request("kWhois", INT64_MIN);
  whois.set_value("kName", vemo::makeString("repeater"));
  a.send(whois);
  for (int i = 0; i < 50; ++i) a.send(request("kRegisterNotification", 0));
  a.send(request("kRegisterNotification", 175));
  a.send(request("kRegisterNotification", 175));
  ASSERT_TRUE(waitForLog("registered for event kHvEventPublicCallStatus(175) (now total 2)", 2));
  EXPECT_TRUE(waitForLog("registered for event kHvEventNone(0) (now total 1)", 50));
  event::dumpState();
  EXPECT_TRUE(waitForLog(" -- client 'repeater' pid=" + std::to_string(::getpid()) + " procname=(unknown) events=[0,175]"));
  a.send(request("kUnregisterNotification", 0));
  ASSERT_TRUE(waitForLog("UNREGISTERED for event kHvEventNone(0) (now total 1)"));
  a.send(request("kUnregisterNotification", 0));  // nothing left to remove: no line
  vemo::dict ping = request("kPing", INT64_MIN);
  ASSERT_TRUE(a.sendWithReplySync(ping, 10s).isDictionary());
  event::dumpState();
  EXPECT_TRUE(waitForLog("procname=(unknown) events=[175]"));
  EXPECT_FALSE(waitForLog("UNREGISTERED for event kHvEventNone(0)", 2));
  a.cancel();
}

TEST_F(RequestServer, InvalidationCallbacksRunOnceAndAssertionsAreReleasedOnClose) {
  auto assertion = RecordingAssertion::create();
  WdVemoServer::registerAssertion(assertion);
  auto q = dispatch::createSerialQueue("client");
  auto conn = vemo::connection::createClient(kWdVemoServiceName, q);
  conn.setEventHandler([](vemo::object) {});
  conn.resume();
  vemo::dict record;
  record.set_value("kRequest", vemo::makeString("kTestRecordPeer"));
  ASSERT_TRUE(conn.sendWithReplySync(record, 10s).isDictionary());
  vemo::connection serverSide = recordedPeer();
  ASSERT_FALSE(serverSide.isNull());

  std::atomic<int> calls{0};
  dispatch::Semaphore called;
  WdVemoServer::addInvalidationCallback(serverSide, [&](const vemo::connection&) {
    EXPECT_TRUE(fServer->getCallbackQueue()->isCurrent());
    ++calls;
    called.signal();
  });
  WdVemoServer::addAssertion("recording", serverSide, "holder");
  WdVemoServer::addAssertion("no-such-assertion", serverSide, "holder");
  ASSERT_TRUE(waitForLog("Assertion 'holder' added=1; total assertion count is now 1"));
  EXPECT_TRUE(waitForLog("WdVemoServer has no assertion named 'no-such-assertion'; dropping addition"));
  EXPECT_EQ(WdVemoServer::copyAssertionHolders("recording"), std::vector<std::string>{"holder"});

  conn.cancel();
  ASSERT_TRUE(called.wait(dispatch::Time::after(10s)));
  ASSERT_TRUE(waitForLog("Assertion 'holder' removed; total assertion count is now 0"));
  assertion->executeSync([] {});  // the line comes just before the last-removal hook, on its queue
  EXPECT_EQ(assertion->fLastRemovals.load(), 1);
  EXPECT_TRUE(WdVemoServer::copyAssertionHolders("recording").empty());

  // After the close the callback comes at once.
  dispatch::Semaphore late;
  WdVemoServer::addInvalidationCallback(serverSide, [&](const vemo::connection&) { late.signal(); });
  EXPECT_TRUE(late.wait(dispatch::Time::after(10s)));
  EXPECT_TRUE(waitForLog("no longer tracks client; calling back immediately"));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(WdVemoServer::getClientName(serverSide).rfind("(dead conn, pid=", 0), 0u);
}

TEST_F(RequestServer, EventsReachRegisteredClientsByPermission) {
  // A client holding "notify-all" (here this program) registers for every event: it gets 17,
  // but 18 only when registered explicitly.
  // Permissions are read once per process, at its first connection: the watchdog's connection
  // (this process's too) must be gone before the new policy can apply.
  ASSERT_TRUE(waitForLog("New HvServerConnection from pid"));
  VemoServerWatchdog::stop();
  ASSERT_TRUE(waitForLog("has closed"));
  writePolicy("notify-all");
  InProcessClient all;
  ASSERT_TRUE(all.registerFor({-1}));
  EXPECT_TRUE(waitForLog("registered for event kHvEventAll(-1) (now total 1)"));
  WdVemoServer::sendEventToClients(hvEventOfWireNumber(18), vemo::dict::nullDict(), vemo::object());
  WdVemoServer::sendEventToClients(hvEventOfWireNumber(17), vemo::dict::nullDict(), vemo::object());
  WdVemoServer::sendEventToClients(hvEventOfWireNumber(17), vemo::dict::nullDict(), vemo::makeInt64(2));
  EXPECT_EQ(all.pushed(2), (std::vector<std::string>{"{\"kNotificationEvent\":17,\"kEvent\":17}",
                                                     "{\"kNotificationEvent\":17,\"kNotificationAdditional\":2,\"kEvent\":17}"}));
  EXPECT_TRUE(waitForLog("kHvEventIndicatorTemperatureChanged(18) sent to 0 (of 1) clients."));
}

TEST_F(RequestServer, AClientWithoutSpiGetsThePublicAlternate) {
  // The test program holds no permission, as "plain-client" in the other tests.
  InProcessClient plain;
  ASSERT_TRUE(plain.registerFor({1, 16}));
  EXPECT_TRUE(waitForLog("registered for event kHvEventPublicCallStatus(175) as alternate to kHvEventCallStatus(1)"));
  EXPECT_TRUE(waitForLog("not permitted to register for event kHvEventIndicatorSignalStrength(16)"));
  vemo::dict data;
  data.set_value("kCallState", vemo::makeInt64(3));
  WdVemoServer::sendEventToClients(hvEventOfWireNumber(1), data, vemo::makeString("full"));
  WdVemoServer::sendEventWithPublicVariant(hvEventOfWireNumber(1), data, vemo::makeString("full"), vemo::makeString("reduced"));
  // A marker the client is registered for by its alternate: everything before it has come.
  WdVemoServer::sendEventToClients(kHvEventPublicCallStatus, vemo::dict::nullDict(), vemo::makeString("end"));
  EXPECT_EQ(plain.pushed(2),
            (std::vector<std::string>{
                "{\"kNotificationEvent\":1,\"kNotificationDict\":{\"kCallState\":3},"
                "\"kNotificationAdditional\":\"reduced\",\"kEvent\":1}",
                "{\"kNotificationEvent\":175,\"kNotificationAdditional\":\"end\",\"kEvent\":175}"}));
}

TEST_F(RequestServer, ShutdownCancelsEveryConnection) {
  wdtest::ChildProcess listener({client("plain-client"), "listen", kWdVemoServiceName,
                                 R"({"kRequest":"kRegisterNotification","kEvent":0})", "--timeout", "20"});
  ASSERT_TRUE(waitForLog("registered for event kHvEventNone(0)"));
  auto notify = dispatch::Group::create();
  auto gate = dispatch::Group::create();
  auto perform = dispatch::Group::create();
  {
    ShutdownStageGroups groups(notify, gate, perform);
    fServer->shutdown(kVemoServices, groups);
  }
  ASSERT_TRUE(notify->wait(10s));
  ASSERT_TRUE(gate->wait(10s));
  ASSERT_TRUE(perform->wait(10s));
  // The stage ends once each cancelled connection's close was handled: its line is logged by then.
  fLog->flush()->wait(10s);
  EXPECT_EQ(fLines->count("HvServerConnection from pid " + std::to_string(listener.pid()) + " has closed"), 1u);
  EXPECT_EQ(listener.wait(20s), 1);  // its connection was closed
  EXPECT_TRUE(waitForLog("Flush of all incoming requests complete. (could be more, but oh well)"));
  EXPECT_TRUE(waitForLog("Closing all WdVemoServer connections"));
  EXPECT_TRUE(waitForLog("WdVemoServer shut down all VEMO services"));
}

// Replies in the order they reached this process, over any number of connections.
class ReplyOrder {
 public:
  void send(const vemo::connection& c, const char* request, const std::string& label) {
    vemo::dict m;
    m.set_value("kRequest", vemo::makeString(request));
    c.sendWithReply(m, fQueue, [this, label](vemo::object reply) {
      fOrder.push_back(reply.isDictionary() ? label : label + " failed");
      fCount.signal();
    });
  }
  std::vector<std::string> wait(size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(fCount.wait(dispatch::Time::after(20s)));
    return fQueue->syncResult([&] { return fOrder; });
  }

 private:
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("replies");
  dispatch::Semaphore fCount;
  std::vector<std::string> fOrder;  // on fQueue
};

class RequestOrder : public RequestServer {
 protected:
  vemo::connection connect() {
    auto c = vemo::connection::createClient(kWdVemoServiceName, dispatch::createSerialQueue("client"));
    c.setEventHandler([](vemo::object) {});
    c.resume();
    fClients.push_back(c);
    return c;
  }
  // A request that no handler has is counted by the tracker when the server hands it to the
  // handlers: once it is counted, every earlier request of its connection is queued too.
  void waitUntilRefusedCounted(size_t n) {
    for (int i = 0; i < 4000; ++i) {
      if (fServer->executeSync([&] { return fServer->trackerForTesting()->failedApiCalls(); }) >= n) return;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the refused request was never counted";
  }
  void TearDown() override {
    for (auto& c : fClients) c.cancel();
    RequestServer::TearDown();
  }
  std::vector<vemo::connection> fClients;
};

// Handlers run one at a time in arrival order across connections: a "kPing" that comes after a
// handler that waits is answered after it, on its own connection and on another one; both when
// the handlers find the callback queue idle (they run at once on the thread that read them) and
// when they are queued behind other work. Messages on two sockets have no order until the server
// read them, so on another connection the ping is sent only once the slow request has arrived:
// its handler started, or (queued) a refused request sent after it on its connection counted.
// Replies on two sockets have none either once sent: the order is the server's, from its log
// (and, on one connection, the order the replies arrive in too).
TEST_F(RequestOrder, APingAfterASlowRequestIsAnsweredAfterIt) {
  struct Case {
    const char* name;
    bool twoConnections;
    bool queued;
  };
  for (const Case& c : {Case{"one connection", false, false}, Case{"two connections", true, false},
                        Case{"one connection, queued", false, true}, Case{"two connections, queued", true, true}}) {
    SCOPED_TRACE(c.name);
    size_t refusedBefore = fServer->executeSync([&] { return fServer->trackerForTesting()->failedApiCalls(); });
    dispatch::Semaphore held, release;
    if (c.queued) {
      fServer->getCallbackQueue()->async([&] {
        held.signal();
        release.wait(dispatch::Time::after(20s));
      });
      ASSERT_TRUE(held.wait(dispatch::Time::after(20s)));
    }
    ReplyOrder order;
    const size_t linesBefore = logTexts().size();
    vemo::connection slow = connect();
    vemo::connection other = c.twoConnections ? connect() : slow;
    std::vector<std::string> expected = {"slow", "ping", "refused"};
    bool started = false;
    order.send(slow, "kTestSlow", "slow");
    if (c.twoConnections && c.queued) {
      order.send(slow, "kTestNoSuchRequest", "refused");
      waitUntilRefusedCounted(++refusedBefore);
      expected.insert(expected.begin() + 1, "refused");
    } else if (c.twoConnections) {
      ASSERT_TRUE(gSlowStarted->wait(dispatch::Time::after(20s)));
      started = true;
    }
    order.send(other, "kPing", "ping");
    order.send(other, "kTestNoSuchRequest", "refused");
    if (c.queued) {
      waitUntilRefusedCounted(refusedBefore + 1);  // everything waits behind the held queue
      release.signal();
    }
    if (!started) {
      ASSERT_TRUE(gSlowStarted->wait(dispatch::Time::after(20s)));
    }
    gSlowRelease->signal();
    std::vector<std::string> arrived = order.wait(expected.size());
    if (!c.twoConnections) {
      EXPECT_EQ(arrived, expected);
    }
    std::vector<std::string> handled;
    const std::vector<std::string> lines = logTexts();
    for (size_t i = linesBefore; i < lines.size(); ++i) {
      if (lines[i].find("reply to request 'kTestSlow'") != std::string::npos) handled.push_back("slow");
      if (lines[i].find("reply to request 'kPing'") != std::string::npos) handled.push_back("ping");
      if (lines[i].find("has no reply-handler for 'kTestNoSuchRequest'") != std::string::npos) handled.push_back("refused");
    }
    EXPECT_EQ(handled, expected);
  }
}

// A request's line is written after its reply has left, yet in its place: before the lines its
// handler writes and before its reply's line. A handler that never returns still has its
// request's line written by a flush of the log (the watchdog's, before it crashes the process).
TEST_F(RequestOrder, TheRequestLineComesFirstAndAStuckHandlersLineIsFlushed) {
  vemo::connection c = connect();
  vemo::dict request;
  request.set_value("kRequest", vemo::makeString("kTestLogs"));
  ASSERT_TRUE(c.sendWithReplySync(request, 20s).isDictionary());
  ASSERT_TRUE(waitForLog("reply to request 'kTestLogs'."));
  std::vector<std::string> seen;
  for (const auto& t : logTexts()) {
    for (const char* needle : {"request: kTestLogs, expects reply.", "kTestLogs handler line", "reply to request 'kTestLogs'."}) {
      if (t.find(needle) != std::string::npos) seen.push_back(needle);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"request: kTestLogs, expects reply.", "kTestLogs handler line",
                                            "reply to request 'kTestLogs'."}));

  ReplyOrder order;
  order.send(c, "kTestSlow", "slow");
  ASSERT_TRUE(gSlowStarted->wait(dispatch::Time::after(20s)));
  ASSERT_TRUE(fLog->flush()->wait(20s));
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (const auto& t : logTexts()) n += t.find(needle) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("request: kTestSlow, expects reply."), 1u);  // the handler still waits
  gSlowRelease->signal();
  order.wait(1);
  ASSERT_TRUE(waitForLog("reply to request 'kTestSlow'."));
  EXPECT_EQ(count("request: kTestSlow, expects reply."), 1u);  // and it is not written again
}

// The shutdown's flush line is written only after every handler queued before it has run.
TEST_F(RequestOrder, TheShutdownFlushLineFollowsEveryQueuedHandler) {
  dispatch::Semaphore held, release;
  fServer->getCallbackQueue()->async([&] {
    held.signal();
    release.wait(dispatch::Time::after(20s));
  });
  ASSERT_TRUE(held.wait(dispatch::Time::after(20s)));
  vemo::connection c = connect();
  ReplyOrder order;
  order.send(c, "kTestSlow", "slow");
  for (int i = 0; i < 5; ++i) order.send(c, "kPing", "ping");
  order.send(c, "kTestNoSuchRequest", "refused");
  waitUntilRefusedCounted(1);
  auto notify = dispatch::Group::create();
  auto gate = dispatch::Group::create();
  auto perform = dispatch::Group::create();
  {
    ShutdownStageGroups groups(notify, gate, perform);
    fServer->shutdown(kVemoServices, groups);
  }
  fServer->executeSync([] {});  // the flush line is queued behind the handlers now
  release.signal();
  ASSERT_TRUE(gSlowStarted->wait(dispatch::Time::after(20s)));
  gSlowRelease->signal();
  ASSERT_TRUE(notify->wait(20s));
  order.wait(7);
  ASSERT_TRUE(waitForLog("Flush of all incoming requests complete. (could be more, but oh well)"));
  std::vector<std::string> handled;
  for (const auto& t : logTexts()) {
    if (t.find("reply to request 'kTestSlow'") != std::string::npos) handled.push_back("slow");
    if (t.find("reply to request 'kPing'") != std::string::npos) handled.push_back("ping");
    if (t.find("has no reply-handler for 'kTestNoSuchRequest'") != std::string::npos) handled.push_back("refused");
    if (t.find("Flush of all incoming requests complete.") != std::string::npos) handled.push_back("flush");
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"slow", "ping", "ping", "ping", "ping", "ping", "refused", "flush"}));
  ASSERT_TRUE(gate->wait(20s));
  ASSERT_TRUE(perform->wait(20s));
}

TEST_F(RequestServer, ARequestNameRegisteredTwiceStopsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fServer->executeSync([&] { WdVemoServer::addHandler(fServer, "kPing", &handleTestPlain, kPermissionNone); }),
               "");
}

// The server's queue-bound methods refuse to run anywhere else: a caller on another queue, or on
// none, stops the process with a message naming both.
TEST_F(RequestServer, QueueBoundMethodsCalledOffTheServerQueueStopTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto other = dispatch::createSerialQueue("some.other.queue");
  EXPECT_DEATH(WdVemoServer::addHandler(fServer, "kOffQueue", &handleTestPlain, kPermissionNone),
               "not on queue 'WdVemoServer' \\(running on ''\\)");
  EXPECT_DEATH(other->sync([&] { WdVemoServer::addHandler(fServer, "kOffQueue", &handleTestPlain, kPermissionNone); }),
               "not on queue 'WdVemoServer' \\(running on 'some.other.queue'\\)");
  // On its own queue the same call is fine.
  fServer->executeSync([&] { WdVemoServer::addHandler(fServer, "kOnQueue", &handleTestPlain, kPermissionNone); });
}

TEST_F(RequestServer, InstallersRunOnceInRegistrationOrder) {
  (void)kInstalled;
  (void)kFirstInstalled;
  (void)kSecondInstalled;
  EXPECT_EQ(gInstallOrder, (std::vector<std::string>{"first", "second"}));
  const std::vector<RequestHandlerRegistry::Installer>& all = requestHandlerInstallers();
  auto at = [&](RequestHandlerRegistry::Installer i) { return std::find(all.begin(), all.end(), i) - all.begin(); };
  EXPECT_LT(at(&installTestHandlers), at(&installFirst));
  EXPECT_LT(at(&installFirst), at(&installSecond));
  // What the second installed is served: a plain request is never answered, but it is handled.
  wdtest::ChildProcess c({client("plain"), "send", kWdVemoServiceName, R"({"kRequest":"kTestSecondInstaller"})",
                          "--no-reply"});
  ASSERT_EQ(c.wait(20s), 0);
  EXPECT_TRUE(waitForLog("request: kTestSecondInstaller."));
}

TEST(RequestServerRegistry, ADuplicateNameIsWrittenToTheSystemLogFirst) {
  wdtest::TempRoot root;
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this root
  EXPECT_DEATH(wdVemoServerDuplicateHandler("kTwice"), "");
  std::ifstream log(root("/var/log/system.log"));
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("<err>: Duplicate registry of HvServer handler 'kTwice'"), std::string::npos) << all;
  EXPECT_NE(all.find("Assertion failure: ( false && \"Duplicate registry of HvServer handler\" ), in file "
                     "Source/WdVemoServer/WdVemoServerBuildGlue.cpp"),
            std::string::npos)
      << all;
}

TEST_F(RequestServer, TheTrackerHearsOfAProcessOnlyWhenItsLastConnectionCloses) {
  auto q = dispatch::createSerialQueue("client");
  auto a = vemo::connection::createClient(kWdVemoServiceName, q);
  auto b = vemo::connection::createClient(kWdVemoServiceName, q);
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  for (auto* c : {&a, &b}) {
    c->setEventHandler([](vemo::object) {});
    c->resume();
    ASSERT_TRUE(c->sendWithReplySync(ping, 10s).isDictionary());
  }
  a.cancel();
  ASSERT_TRUE(waitForLog("has closed", 1));
  EXPECT_EQ(fServer->executeSync([&] { return fServer->trackerForTesting()->closedClients(); }), 0u);
  b.cancel();
  ASSERT_TRUE(waitForLog("has closed", 2));
  // The watchdog's connection is this process's too: its last one closes with the watchdog.
  EXPECT_EQ(fServer->executeSync([&] { return fServer->trackerForTesting()->closedClients(); }), 0u);
  VemoServerWatchdog::stop();
  ASSERT_TRUE(waitForLog("has closed", 3));
  EXPECT_EQ(fServer->executeSync([&] { return fServer->trackerForTesting()->closedClients(); }), 1u);
}

TEST_F(RequestServer, AThousandClientsComeAndGoWhileEventsArePushed) {
  // Two descriptors per in-process client; a system service is given a limit like this.
  struct rlimit lim {};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);

  constexpr int kStayers = 500;
  constexpr int kChurners = 500;
  constexpr int kEvents = 40;
  constexpr HvEvent kEvent = kHvEventRegistrationDataStatus;  // public: no entitlement needed
  auto q = dispatch::createSerialQueue("clients");
  std::vector<vemo::connection> stayers;
  std::vector<std::vector<int64_t>> received(kStayers);  // touched only on q
  vemo::dict reg;
  reg.set_value("kRequest", vemo::makeString("kRegisterNotification"));
  reg.set_value("kEvent", vemo::makeInt64(toWire(kEvent)));
  vemo::dict ping;
  ping.set_value("kRequest", vemo::makeString("kPing"));
  for (int i = 0; i < kStayers; ++i) {
    auto c = vemo::connection::createClient(kWdVemoServiceName, q);
    ASSERT_FALSE(c.isNull());
    c.setEventHandler([&received, i](vemo::object e) {
      if (e.isDictionary()) received[i].push_back(vemo::dict(e).getInt64("kNotificationAdditional", -1));
    });
    c.resume();
    c.send(reg);
    stayers.push_back(c);
  }
  for (auto& c : stayers) ASSERT_TRUE(c.sendWithReplySync(ping, 30s).isDictionary());
  fServer->executeSync([] {});  // the registrations, posted before the pings were answered

  std::thread churn([&] {
    auto cq = dispatch::createSerialQueue("churn");
    for (int i = 0; i < kChurners; ++i) {
      auto c = vemo::connection::createClient(kWdVemoServiceName, cq);
      c.setEventHandler([](vemo::object) {});
      c.resume();
      c.send(reg);
      if (i % 2) c.sendWithReplySync(ping, 30s);
      c.cancel();
    }
  });
  for (int e = 0; e < kEvents; ++e) WdVemoServer::sendEventToClients(kEvent, vemo::dict::nullDict(), vemo::makeInt64(e));
  churn.join();

  std::vector<int64_t> expected;
  for (int e = 0; e < kEvents; ++e) expected.push_back(e);
  bool complete = false;
  for (int tries = 0; tries < 3000 && !complete; ++tries) {
    complete = q->syncResult([&] {
      for (const auto& r : received) if (r.size() < expected.size()) return false;
      return true;
    });
    if (!complete) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(complete);
  q->sync([&] {
    for (int i = 0; i < kStayers; ++i) ASSERT_EQ(received[i], expected) << "client " << i;
  });
  for (auto& c : stayers) c.cancel();
}

// On an internal build whole messages are logged, with their secrets replaced.
class RequestServerInternalBuild : public RequestServer {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot("/etc/quiddle"));
    std::ofstream f(fRoot("/etc/quiddle/DeviceDescription.plist"));
    f << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>InternalBuild</key><true/></dict></plist>)";
    f.close();
    RequestServer::SetUp();
  }
};

TEST_F(RequestServerInternalBuild, FullDumpsLeaveSecretsOut) {
  // The build type is read once per process; ctest runs each test in a process of its own.
  if (!wdVemoServerFullDumps()) GTEST_SKIP() << "build type fixed earlier in this process";
  EXPECT_EQ(send("spi-client", R"({"kRequest":"kTestSpi","kValue":"x","kSettingsModelPin":"4711"})"),
            R"({"echo":"x"})");
  ASSERT_TRUE(waitForLog("expects reply. Full request: "));
  bool sawRedacted = false;
  for (const auto& t : logTexts()) {
    EXPECT_EQ(t.find("4711"), std::string::npos) << t;
    if (t.find("<redacted>") != std::string::npos) sawRedacted = true;
  }
  EXPECT_TRUE(sawRedacted);
}

TEST_F(RequestServerInternalBuild, FullDumpsLeaveSimAuthenticationValuesOut) {
  if (!wdVemoServerFullDumps()) GTEST_SKIP() << "build type fixed earlier in this process";
  EXPECT_EQ(send("spi-client", R"({"kRequest":"kTestSpi","kValue":"y","kSubscriberAuthInfo":{
      "kHvSimSupportSIMAuthenticationSres":"sres-4711","kHvSimSupportSIMAuthenticationKc":"kc-4711"},
      "kUICCAuthenticationInfo":{"kHvSimSupportUICCAuthenticationResKey":"res-4711",
      "kHvSimSupportUICCAuthenticationCkKey":"ck-4711","kHvSimSupportUICCAuthenticationIkKey":"ik-4711",
      "kHvSimSupportUICCAuthenticationKsExtNafKey":"ks-4711","kHvSimSupportUICCAuthenticationSresKey":"s-4711",
      "kHvSimSupportUICCAuthenticationKcKey":"k-4711"}})"),
            R"({"echo":"y"})");
  ASSERT_TRUE(waitForLog("expects reply. Full request: "));
  size_t redacted = 0;
  for (const auto& t : logTexts()) {
    EXPECT_EQ(t.find("4711"), std::string::npos) << t;
    for (size_t at = t.find("<redacted>"); at != std::string::npos; at = t.find("<redacted>", at + 1)) ++redacted;
  }
  EXPECT_GE(redacted, 8u);
}

}  // namespace
