// The service's listener as clients meet it: the real program, called over Vemo.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "Tests/Vellumar/VellumarService.h"

namespace vellumartest {
namespace {

constexpr const char* kStatus = "remoteStatusWithReply:";
constexpr const char* kTerminate = "remoteTerminateWithReply:";

// Two status calls share the first connection and a third uses a second one, so a start per call
// would log three start lines and a start per connection logs two.
TEST(VellumarServiceTests, StatusRepliesOneEveryTimeAndEachConnectionStartsItsOwnObject) {
  VellumarService service(kLogEverything);
  vemo::connection first = service.connect();
  EXPECT_EQ(service.call(first, kStatus, "[]").getInt64("result"), 1);
  EXPECT_EQ(service.call(first, kStatus, "[]").getInt64("result"), 1);
  vemo::connection second = service.connect();
  EXPECT_EQ(service.call(second, kStatus, "[]").getInt64("result"), 1);
  // The wait makes sure both start lines have reached the log; the exact count on the next line
  // then rules out a third.
  ASSERT_TRUE(service.waitForLog("[T] orlith: init Started Vellumar", 2));
  EXPECT_EQ(wdtest::countOf(service.log(), "Started Vellumar"), 2u) << service.log();
}

TEST(VellumarServiceTests, ProgressLinesFollowTheConfiguredLevel) {
  // The level goes into the preferences file before the program starts, and LogEverything stays
  // unset so that it can't affect the result.
  VellumarService service(kNoFlags, 50);
  makeImage(service.root()("/img/small.jpg"), 100, 80);
  vemo::connection client = service.connect();
  EXPECT_EQ(service.call(client, kStatus, "[]").getInt64("result"), 1);
  // A line at 50 written after the connection's: once it is there, so would the level-10 ones be.
  EXPECT_FALSE(service.resize("/img/small.jpg", "/img/out.jpg", 1000000, false).contains("error"));
  ASSERT_TRUE(service.waitForLog("[N] orlith: remoteResizeImageAtURL:"));
  // A count of zero means something only after the wait above, since an empty or late log would
  // pass as well.
  EXPECT_EQ(wdtest::countOf(service.log(), "[T]"), 0u) << service.log();
}

TEST(VellumarServiceTests, TerminateRepliesOneAndThenTheProcessAborts) {
  VellumarService service;
  vemo::connection client = service.connect();
  EXPECT_EQ(service.call(client, kTerminate, "[]").getInt64("result"), 1);
  // A child ended by a signal is reported as 128 plus the signal number, so SIGABRT (6) gives 134;
  // an ordinary exit with status 0 would fail here.
  EXPECT_EQ(service.process().wait(std::chrono::seconds(60)), 128 + SIGABRT);
}

TEST(VellumarServiceTests, CallsThatDoNotFitTheInterfaceAreAnsweredWithAnRpcError) {
  VellumarService service;
  vemo::connection client = service.connect();
  // In order: an unknown method, one argument too many, one too few, a number in place of a URL, a
  // pixel count beyond 32 bits (5000000000 against a largest value of 4294967295), and a string in
  // place of a boolean.
  const struct {
    const char* method;
    const char* arguments;
  } kCases[] = {
      {"noSuchOperation:", "[]"},
      {kStatus, "[1]"},
      {kResize, R"(["file:///a.jpg", "file:///b.jpg", 100, true])"},
      {kResize, R"([1, "file:///b.jpg", 100, true, false])"},
      {kResize, R"(["file:///a.jpg", "file:///b.jpg", 5000000000, true, false])"},
      {kResizeWithoutSRGB, R"(["file:///a.jpg", "file:///b.jpg", 100, "yes"])"},
  };
  // All cases share one connection, so a bad call that closed it would make the following ones
  // fail too.
  for (const auto& c : kCases) {
    vemo::dict reply = service.call(client, c.method, c.arguments);
    EXPECT_FALSE(reply.getString("rpcError").empty()) << c.method << " " << c.arguments << ": " << reply.description();
    EXPECT_FALSE(reply.contains("url"));
  }
  // Built by hand because message() expects its arguments to parse as an array and would fail the
  // test itself.
  vemo::dict m;
  m.set_value("method", vemo::makeString(kStatus));
  m.set_value("arguments", vemo::makeString("not an array"));
  EXPECT_FALSE(vemo::dict(client.sendWithReplySync(m, std::chrono::seconds(60))).getString("rpcError").empty());
  // The connection still serves.
  EXPECT_EQ(service.call(client, kStatus, "[]").getInt64("result"), 1);
}

TEST(VellumarServiceTests, ACallSentWithoutAReplyCallbackIsNeverAnswered) {
  VellumarService service(kLogEverything);
  auto queue = dispatch::createSerialQueue("no-reply-client");
  vemo::connection client = vemo::connection::createClient(kService, queue);
  // Atomic because the event handler runs on the client's queue while the test thread reads the
  // count.
  std::atomic<int> pushed{0};
  client.setEventHandler([&](vemo::object event) {
    // Only dictionaries count as replies; other events, such as connection errors, are ignored.
    if (event.isDictionary()) ++pushed;
  });
  client.resume();
  // The source doesn't exist, so this call fails while the status call after it succeeds: neither
  // outcome may produce a message.
  ASSERT_TRUE(client.send(VellumarService::message(
      kResize, R"(["file:///img/missing.jpg", "file:///img/out.jpg", 100, false, false])")));
  ASSERT_TRUE(client.send(VellumarService::message(kStatus, "[]")));
  // Replies come in order: once this one is here, any reply to the two above would be too.
  vemo::object reply = client.sendWithReplySync(VellumarService::message(kStatus, "[]"), std::chrono::seconds(60));
  EXPECT_EQ(vemo::dict(reply).getInt64("result"), 1);
  EXPECT_EQ(pushed.load(), 0);
  // Shows that the unanswered resize did reach the service, so the silence isn't due to a lost
  // message.
  ASSERT_TRUE(service.waitForLog("Resizing image at file:///img/missing.jpg"));
  // This client was not made by connect(), so the service's destructor doesn't cancel it.
  client.cancel();
}

// A request reading a FIFO stays under way until the test writes to it: it holds its own
// client's queue only.
TEST(VellumarServiceTests, OneClientsRequestsRunInTurnWhileAnotherClientsRunBesideThem) {
  VellumarService service(kLogEverything);
  for (const char* name : {"/img/slow-a.jpg", "/img/slow-b.jpg"}) {
    ASSERT_EQ(::mkfifo(service.root()(name).c_str(), 0600), 0);
  }
  // The reply callbacks hold these three by shared pointer, so a reply that arrives after a failed
  // assertion has left the test still finds them alive.
  auto replies = std::make_shared<std::vector<std::string>>();
  auto lock = std::make_shared<std::mutex>();
  auto done = std::make_shared<std::condition_variable>();
  auto record = [=](const char* name) {
    return [=](vemo::object reply) {
      // The two clients have separate queues, so their callbacks may run at the same time.
      std::lock_guard<std::mutex> held(*lock);
      replies->push_back(std::string(name) + (vemo::dict(reply).contains("error") ? " error" : " ok"));
      done->notify_all();
    };
  };
  vemo::connection a = service.connect();
  a.sendWithReply(VellumarService::message(kResize, R"(["file:///img/slow-a.jpg", "file:///img/a.jpg", 100, false, false])"),
                  nullptr, record("a resize"));
  a.sendWithReply(VellumarService::message(kStatus, "[]"), nullptr, record("a status"));
  // Opening a FIFO for writing waits until the service reads it: the request is under way.
  const int writerA = ::open(service.root()("/img/slow-a.jpg").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writerA, 0);

  // A second client's slow request starts while the first one's is still reading.
  vemo::connection b = service.connect();
  b.sendWithReply(VellumarService::message(kResize, R"(["file:///img/slow-b.jpg", "file:///img/b.jpg", 100, false, false])"),
                  nullptr, record("b resize"));
  // Waiting for the log line first turns a service that runs clients one after another into a
  // failed assertion; opening the FIFO straight away would block with no time limit.
  ASSERT_TRUE(service.waitForLog("Resizing image at file:///img/slow-b.jpg"));
  const int writerB = ::open(service.root()("/img/slow-b.jpg").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writerB, 0);
  {
    std::lock_guard<std::mutex> held(*lock);
    EXPECT_TRUE(replies->empty()) << "a client's status ran beside its own resize";
  }
  // The 12 bytes are no picture, so once the writer closes and the read ends, the resize finishes
  // with an error.
  ASSERT_EQ(::write(writerB, "not an image", 12), 12);
  ::close(writerB);
  {
    std::unique_lock<std::mutex> held(*lock);
    // Client a is still held by its FIFO, so exactly one reply can arrive here.
    ASSERT_TRUE(done->wait_for(held, std::chrono::seconds(60), [&] { return replies->size() == 1; }));
    EXPECT_EQ(replies->front(), "b resize error");
  }
  ASSERT_EQ(::write(writerA, "not an image", 12), 12);
  ::close(writerA);
  std::unique_lock<std::mutex> held(*lock);
  ASSERT_TRUE(done->wait_for(held, std::chrono::seconds(60), [&] { return replies->size() == 3; }));
  // The status was sent while a's resize was blocked, yet it comes last: requests of one client
  // keep their order even when the earlier one fails.
  EXPECT_EQ(*replies, (std::vector<std::string>{"b resize error", "a resize error", "a status ok"}));
}

// Runs vemoctl as the user nobody; its exit status.
int statusAsNobody(VellumarService& service) {
  int status = -1;
  // setpriv replaces itself with vemoctl after changing user, so the status is vemoctl's own.
  run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", std::string(WD_BINARY_DIR) + "/bin/vemoctl",
       "send", kService, R"({"method":"remoteStatusWithReply:","arguments":[]})"},
      &status);
  (void)service;
  return status;
}

TEST(VellumarServiceTests, ClientsOfOtherUsersAreRefusedUnlessThePolicyGrantsThem) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  VellumarService service;
  // The other user must reach the socket.
  for (std::string p = service.root()("/var/run/vemo"); p.size() >= service.root().path().size();
       p = std::filesystem::path(p).parent_path().string()) {
    ::chmod(p.c_str(), 0755);
  }
  ::chmod(service.root()(std::string("/var/run/vemo/") + kService).c_str(), 0777);
  EXPECT_NE(statusAsNobody(service), 0);
  ASSERT_TRUE(service.waitForLog("Refusing a connection from pid "));
  EXPECT_NE(service.log().find(" uid 65534"), std::string::npos) << service.log();
  // A refused client must not get as far as having a service object made for it.
  EXPECT_EQ(wdtest::countOf(service.log(), "Started Vellumar"), 0u);
  // Baseline for the last check: the granted attempt must add no refusal to this number.
  const size_t refused = wdtest::countOf(service.log(), "Refusing a connection");

  char real[PATH_MAX];
  // The policy entry names the client by its path, so symbolic links in the build directory are
  // resolved first.
  ASSERT_NE(::realpath((std::string(WD_BINARY_DIR) + "/bin/vemoctl").c_str(), real), nullptr);
  std::filesystem::create_directories(service.root()("/etc/vemo"));
  const std::string policy = service.root()(vemo::kPolicyFile);
  // The temporary stream closes at the end of this statement, so the whole policy is on disk
  // before the client runs. The service isn't restarted, so the grant must take effect while it
  // runs.
  std::ofstream(policy) << R"({"entries": [{"executable": ")" << real
                        << R"(", "uid": 65534, "entitlements": {"com.vorlane.Vellumar.client": true}}]})";
  ::chmod(policy.c_str(), 0644);
  EXPECT_EQ(statusAsNobody(service), 0);
  EXPECT_EQ(wdtest::countOf(service.log(), "Refusing a connection"), refused);
}

}  // namespace
}  // namespace vellumartest
