// The push client against the fake push daemon (a child process listening on "com.vorlane.trwd"
// under the test's root): what the daemon is sent as topics come and go, what listeners get of
// its tokens and messages, the environment switch, the daemon's restart, and a daemon of another
// user. Each test has a controller of its own.

#include "entitlements/PushController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Support/FakePushDaemon.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/OtherUser.h"

namespace {

using namespace std::chrono_literals;

const std::string kOpenProduction = R"({"kTrwCommand":"open","kTrwEnvironment":"production"})";
const std::string kOpenDevelopment = R"({"kTrwCommand":"open","kTrwEnvironment":"development"})";
std::string request(const std::string& t) { return R"({"kTrwCommand":"requestToken","kTrwTopic":")" + t + "\"}"; }
std::string invalidate(const std::string& t) {
  return R"({"kTrwCommand":"invalidateToken","kTrwTopic":")" + t + "\"}";
}
std::string topics(const std::vector<std::string>& ts) {
  std::string list;
  for (const auto& t : ts) list += (list.empty() ? "\"" : ",\"") + t + "\"";
  return R"({"kTrwCommand":"setEnabledTopics","kTrwTopics":[)" + list + "]}";
}
std::string message(const std::string& t, const std::string& payload) {
  return R"({"kTrwEvent":"message","kTrwTopic":")" + t + R"(","kTrwPayload":)" + payload + "}";
}
std::string token(const std::string& t, const std::string& bytes) {
  return R"({"kTrwEvent":"token","kTrwTopic":")" + t + R"(","kTrwToken":{"$data":")" +
         vemo::base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end())) + "\"}}";
}

// A listener that records what it is handed: "<topic> <payload JSON>" and "<topic> <token>".
class Recorder final : public push::PushMessageListenerInterface {
 public:
  void handlePushMessage(const std::string& topic, const hvu::ts::TsTypeSharedRef& payload) override {
    add(fMessages, topic + " " + vemo::toJson(hvu::ts_to_vemo(payload.get())));
  }
  void handleTokenUpdate(const std::vector<uint8_t>& token, const std::string& topic) override {
    add(fTokens, topic + " " + std::string(token.begin(), token.end()));
  }
  std::vector<std::string> messages(size_t n = 0) { return wait(fMessages, n); }
  std::vector<std::string> tokens(size_t n = 0) { return wait(fTokens, n); }

 private:
  void add(std::vector<std::string>& into, std::string entry) {
    {
      std::lock_guard<std::mutex> held(fLock);
      into.push_back(std::move(entry));
    }
    fChanged.notify_all();
  }
  std::vector<std::string> wait(std::vector<std::string>& from, size_t n) {
    std::unique_lock<std::mutex> held(fLock);
    fChanged.wait_for(held, 20s, [&] { return from.size() >= n; });
    return from;
  }
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fMessages;
  std::vector<std::string> fTokens;
};

class PushClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    push::PushController::resetForTesting();
    fPush = push::PushController::getInstance();
    settle();
  }
  void TearDown() override {
    settle();
    fPush.reset();
    push::PushController::resetForTesting();
    // No token value in the log, in any form.
    for (const std::string& t : {std::string("tok-t"), std::string("device-token")}) {
      const std::vector<uint8_t> bytes(t.begin(), t.end());
      for (const std::string& form : {t, vemo::base64Encode(bytes), hvu::hexContiguous(bytes.data(), bytes.size()),
                                      hvu::hex(bytes.data(), bytes.size())}) {
        for (const std::string& line : fLogs.capture().texts()) EXPECT_EQ(line.find(form), std::string::npos) << line;
      }
    }
  }
  // Everything posted to the controller so far (and what that posted) has run.
  void settle() {
    for (int i = 0; i < 3; ++i) fPush->getQueue()->sync([] {});
  }
  std::vector<std::string> enabled() {
    return fPush->getQueue()->syncResult([&] { return fPush->enabledTopics(); });
  }
  bool logged(const std::string& text) { return fLogs.capture().waitForLine("push", text); }
  std::shared_ptr<Recorder> listener() { return std::make_shared<Recorder>(); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<push::PushController> fPush;
};

TEST_F(PushClientTest, TheFirstTopicOpensAsksOneTokenAndEnablesItAndEveryListenerOfItHearsOnce) {
  wdtest::FakePushDaemon trwd;
  ASSERT_TRUE(trwd.ready());
  auto a = listener();
  auto b = listener();
  fPush->registerForTopic("t", a);
  EXPECT_EQ(trwd.next(3), (std::vector<std::string>{kOpenProduction, request("t"), topics({"t"})}));
  EXPECT_TRUE(logged("Starting connection to trwd environment:production"));
  fPush->registerForTopic("t", b);
  fPush->registerForTopic("t", a);  // the same listener again
  // The next command the daemon hears is the one for "u": "t" changed nothing.
  fPush->registerForTopic("u", b);
  EXPECT_EQ(trwd.next(4), (std::vector<std::string>{invalidate("t"), request("t"), request("u"), topics({"t", "u"})}));
  EXPECT_EQ(enabled(), (std::vector<std::string>{"t", "u"}));
  EXPECT_EQ(fLogs.count("push", "Starting connection to trwd environment:production"), 1u);

  ASSERT_EQ(trwd.send(message("t", R"({"k":1})")), 1);
  ASSERT_EQ(trwd.send(token("t", "tok-t")), 1);
  EXPECT_EQ(b->messages(1), std::vector<std::string>{R"(t {"k":1})"});
  EXPECT_EQ(b->tokens(1), std::vector<std::string>{"t tok-t"});
  // Delivered in list order: once b has both, a has had its own.
  EXPECT_EQ(a->messages(), std::vector<std::string>{R"(t {"k":1})"});
  EXPECT_EQ(a->tokens(), std::vector<std::string>{"t tok-t"});
  EXPECT_EQ(fLogs.count("push", "Registering for topic:t"), 3u);
}

TEST_F(PushClientTest, TheLastListenerOfTheLastTopicDisablesItAndClosesTheConnection) {
  wdtest::FakePushDaemon trwd;
  auto a = listener();
  auto b = listener();
  fPush->registerForTopic("t", a);
  fPush->registerForTopic("t", b);
  EXPECT_EQ(trwd.next(3), (std::vector<std::string>{kOpenProduction, request("t"), topics({"t"})}));
  fPush->unregisterFromTopic("t", a);
  settle();
  EXPECT_EQ(enabled(), std::vector<std::string>{"t"});
  EXPECT_EQ(fLogs.count("push", "Stop listening to topic:t"), 0u);
  fPush->unregisterFromTopic("t", b);
  EXPECT_EQ(trwd.next(2), (std::vector<std::string>{invalidate("t"), "closed"}));
  EXPECT_TRUE(enabled().empty());
  EXPECT_TRUE(logged("Unregistering from topic:t"));
  EXPECT_TRUE(logged("Stop listening to topic:t"));
  EXPECT_TRUE(logged("no topics to listen to"));
  EXPECT_TRUE(logged("Stopping connection to trwd"));
  // Unregistering what is not registered only says so.
  fPush->unregisterFromTopic("t", b);
  fPush->registerForTopic("", b);
  settle();
  EXPECT_EQ(fLogs.count("push", "Unregistering from topic:t"), 3u);
  EXPECT_TRUE(logged("No topic when trying to register with push controller"));
}

TEST_F(PushClientTest, ANewTopicSetInvalidatesTheOldTokensAndAsksForEveryTopicsToken) {
  wdtest::FakePushDaemon trwd;
  auto a = listener();
  fPush->registerForTopic("a", a);
  EXPECT_EQ(trwd.next(3), (std::vector<std::string>{kOpenProduction, request("a"), topics({"a"})}));
  fPush->registerForTopic("b", a);
  EXPECT_EQ(trwd.next(4), (std::vector<std::string>{invalidate("a"), request("a"), request("b"), topics({"a", "b"})}));
  EXPECT_TRUE(logged("setting topics:(a, b)"));
}

TEST_F(PushClientTest, DevelopmentReopensWithTheSameTopicsAndTheSameEnvironmentAgainDoesNothing) {
  wdtest::FakePushDaemon trwd;
  auto a = listener();
  fPush->registerForTopic("t", a);
  EXPECT_EQ(trwd.next(3), (std::vector<std::string>{kOpenProduction, request("t"), topics({"t"})}));
  fPush->useDevelopmentEnvironment(false);  // production already
  fPush->useDevelopmentEnvironment(true);
  // The old connection's close and the new one's commands come on two sockets.
  std::vector<std::string> seen = trwd.next(5);
  auto closed = std::find(seen.begin(), seen.end(), "closed");
  ASSERT_NE(closed, seen.end());
  seen.erase(closed);
  EXPECT_EQ(seen, (std::vector<std::string>{kOpenDevelopment, invalidate("t"), request("t"), topics({"t"})}));
  EXPECT_TRUE(logged("setting trwn environment due to change development"));
  EXPECT_TRUE(logged("Stopping connection to trwd"));
  EXPECT_TRUE(logged("Starting connection to trwd environment:development"));
  fPush->useDevelopmentEnvironment(true);
  fPush->registerForTopic("u", a);  // the next command is this one's
  EXPECT_EQ(trwd.next(), invalidate("t"));
  EXPECT_EQ(fLogs.count("push", "setting trwn environment due to change development"), 1u);
}

TEST_F(PushClientTest, WhatNobodyMayReceiveIsLoggedAndDroppedAndAGoneListenerIsSkipped) {
  wdtest::FakePushDaemon trwd;
  auto kept = listener();
  auto gone = listener();
  fPush->registerForTopic("t", gone);
  fPush->registerForTopic("t", kept);
  fPush->registerForTopic("g", gone);
  EXPECT_EQ(trwd.next(3), (std::vector<std::string>{kOpenProduction, request("t"), topics({"t"})}));
  EXPECT_EQ(trwd.next(4), (std::vector<std::string>{invalidate("t"), request("t"), request("g"), topics({"t", "g"})}));

  ASSERT_EQ(trwd.send(message("x", "{}")), 1);
  ASSERT_TRUE(logged("No one registerd for topic."));
  EXPECT_TRUE(logged("Incoming push message"));
  ASSERT_EQ(trwd.send(R"({"kTrwEvent":"token","kTrwToken":{"$data":"AAEC"}})"), 1);
  ASSERT_TRUE(fLogs.capture().waitForLine("push", "received token update with missing token and/or topic"));
  size_t warnings = 0;
  for (const auto& l : fLogs.capture().linesOf("push")) {
    warnings += l.text == "received token update with missing token and/or topic" && l.level == 70;
  }
  EXPECT_EQ(warnings, 1u);

  ASSERT_EQ(trwd.send(R"({"kTrwEvent":"publicToken","kTrwToken":{"$data":"ZGV2aWNlLXRva2Vu"}})"), 1);  // "device-token"
  ASSERT_TRUE(logged("received device push token"));
  ASSERT_EQ(trwd.send(R"({"kTrwEvent":"surprise"})"), 1);
  ASSERT_TRUE(fLogs.capture().waitForLine("trw", "Unknown event from trwd: 'surprise'"));

  gone.reset();  // without unregistering
  ASSERT_EQ(trwd.send(message("t", "[1]")), 1);
  EXPECT_EQ(kept->messages(1), std::vector<std::string>{"t [1]"});
  EXPECT_TRUE(kept->tokens().empty());
  EXPECT_EQ(enabled(), (std::vector<std::string>{"t", "g"}));
  // A null listener takes the entries whose listener is gone: "g" goes, "t" keeps `kept`.
  fPush->unregisterFromTopic("g", {});
  fPush->unregisterFromTopic("t", {});
  settle();
  EXPECT_EQ(enabled(), std::vector<std::string>{"t"});
}

TEST_F(PushClientTest, TheDumpCountsTopicsAndARestartedDaemonHearsTheStateAgain) {
  auto first = std::make_unique<wdtest::FakePushDaemon>();
  auto a = listener();
  fPush->registerForTopic("a", a);
  fPush->registerForTopic("b", a);
  EXPECT_EQ(first->next(3), (std::vector<std::string>{kOpenProduction, request("a"), topics({"a"})}));
  EXPECT_EQ(first->next(4), (std::vector<std::string>{invalidate("a"), request("a"), request("b"), topics({"a", "b"})}));
  event::dumpState();
  EXPECT_TRUE(logged("Listening to 2 topic(s)"));

  first->kill();
  wdtest::FakePushDaemon second;
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.next(4), (std::vector<std::string>{kOpenProduction, topics({"a", "b"}), request("a"), request("b")}));
  EXPECT_TRUE(fLogs.capture().waitForLine("trw", "Connection to trwd interrupted: opening it again"));
  ASSERT_EQ(second.send(message("b", "{}")), 1);
  EXPECT_EQ(a->messages(1), std::vector<std::string>{"b {}"});
}

TEST_F(PushClientTest, WithoutADaemonTheCallsDoNothingAndSayItOnce) {
  auto a = listener();
  fPush->registerForTopic("a", a);
  ASSERT_TRUE(fLogs.capture().waitFor("No connection to trwd (com.vorlane.trwd)"));
  fPush->registerForTopic("b", a);
  settle();
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "b"}));
  // A daemon that comes later is not reached by this connection.
  wdtest::FakePushDaemon trwd;
  fPush->registerForTopic("c", a);
  settle();
  fPush->useDevelopmentEnvironment(true);  // a new connection reaches it
  std::vector<std::string> seen = trwd.next(5);
  EXPECT_EQ(seen[0], kOpenDevelopment);
  EXPECT_EQ(fLogs.capture().count("No connection to trwd"), 1u);
}

// Anyone may take the daemon's name: only one the kernel reports as root (or our own user) is
// heard.
TEST(PushClientTrust, OnlyADaemonRunningAsRootOrTheDaemonsUserIsHeard) {
  if (const std::string why = wdtest::whyNoOtherUser("the push daemon"); !why.empty()) GTEST_SKIP() << why;
  for (const auto& c : wdtest::kOtherUserCases) {
    SCOPED_TRACE(c.user);
    wdtest::TempRoot root;
    wdtest::ScopedDefaultLogServer logs;
    ASSERT_TRUE(wdtest::openServiceFoldersToOtherUsers(root));
    push::PushController::resetForTesting();
    auto push = push::PushController::getInstance();
    wdtest::FakePushDaemon trwd(wdtest::asOtherUser(c.user));
    ASSERT_TRUE(trwd.ready());
    auto a = std::make_shared<Recorder>();
    push->registerForTopic("t", a);
    EXPECT_EQ(trwd.next(3), (std::vector<std::string>{kOpenProduction, request("t"), topics({"t"})}));
    ASSERT_EQ(trwd.send(token("t", "tok")), 1);
    if (c.heard) {
      ASSERT_EQ(trwd.send(message("t", "{}")), 1);
      EXPECT_EQ(a->messages(1), std::vector<std::string>{"t {}"});
      EXPECT_EQ(a->tokens(), std::vector<std::string>{"t tok"});
    } else {
      // The client lets go at the first message of an untrusted daemon, so this one may already
      // find the connection closed.
      trwd.send(message("t", "{}"));
      const std::string dropped = "Dropping msg from trwd running as uid 65534: only root or uid 0 is trusted";
      ASSERT_TRUE(logs.capture().waitForLine("trw", dropped));
      EXPECT_EQ(trwd.next(), "closed");  // let go: nothing more is sent to it
      for (int i = 0; i < 3; ++i) push->getQueue()->sync([] {});
      EXPECT_TRUE(a->messages().empty());
      EXPECT_TRUE(a->tokens().empty());
      EXPECT_EQ(logs.count("trw", dropped), 1u);
      EXPECT_EQ(logs.capture().count("Incoming push message"), 0u);
    }
    push.reset();
    push::PushController::resetForTesting();
  }
}

}  // namespace
