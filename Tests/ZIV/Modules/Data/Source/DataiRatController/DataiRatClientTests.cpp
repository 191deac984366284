// The inter-RAT client against a real coexistence manager: a listener of "com.vorlane.Quavet" in
// a child process (irat_manager_peer) under a temporary platform root. The entries' wire form is
// a table over the codec.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/Support/OtherUser.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatClient.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatController.h"
#include "ZIV/Modules/Data/Source/DataiRatController/IRatMessage.h"

namespace {

using namespace std::chrono_literals;

std::string peerPath() { return std::string(WD_BINARY_DIR) + "/bin/irat_manager_peer"; }

// The manager: started with the messages it sends after each register; waits until it listens.
// `runAs` prefixes the command (a user switch).
class Manager {
 public:
  // The child's argument list is `runAs`, then the peer program, the service name and the
  // messages. With an empty `runAs` the peer is launched directly.
  explicit Manager(std::vector<std::string> onRegister = {}, std::vector<std::string> runAs = {}) {
    std::vector<std::string> argv = runAs;
    argv.insert(argv.end(), {peerPath(), kIRatManagerService});
    argv.insert(argv.end(), onRegister.begin(), onRegister.end());
    fChild = std::make_unique<wdtest::ChildProcess>(argv, wdtest::ChildOptions{{}, false, true});
    std::string line;
    // The "ready" line is consumed here, so the first next() already returns something a client
    // sent. ADD_FAILURE is used because a fatal assertion cannot return from a constructor; the
    // test goes on after it.
    if (!fChild->readLine(line) || line.rfind("ready ", 0) != 0) ADD_FAILURE() << "manager did not start: " << line;
  }
  // The next message a client sent (or "closed"); "" after 20 s.
  std::string next() {
    std::string line;
    return fChild->readLine(line) ? line : "";
  }
  // Meant for lines that hold JSON. Where the connection's end is expected, tests read "closed"
  // through next() instead.
  vemo::dict nextMessage() { return vemo::dict(vemo::fromJson(next())); }
  void kill() {
    // SIGKILL cannot be caught, so the peer gets no chance to say goodbye, and the wait makes sure
    // the process is gone before this returns.
    fChild->kill(SIGKILL);
    fChild->wait();
  }
  std::string output() { return fChild->output(); }

 private:
  std::unique_ptr<wdtest::ChildProcess> fChild;
};

// The controller's side: what the client reports. With `replay` it answers each registration
// as the controller does, with a subscription list and a status list.
class Handler final : public DataiRatClientHandler {
 public:
  // The count and the weak pointer are read under the lock, but the waiters are woken and the
  // lists sent after it is released, so no client call runs while the handler's lock is held.
  void handleVEMORegistered() override {
    std::shared_ptr<DataiRatClient> client;
    {
      std::lock_guard<std::mutex> lock(fLock);
      ++fRegistered;
      client = fReplayTo.lock();
    }
    fChanged.notify_all();
    if (client) {
      auto entry = std::make_shared<IRatMessage>();
      entry->fAppType = 1;
      // The subscription goes before the status, and the tests rely on it: they read 400 and then
      // 401 from the manager. Both lists share the one entry, of which only the type is set.
      client->sendSubscriptionMsg(std::make_shared<const IRatMessageList>(IRatMessageList{entry}));
      client->sendStatusMsg(std::make_shared<const IRatMessageList>(IRatMessageList{entry}));
    }
  }
  // Empty lists are stored too, so waitForLists counts notifications and not entries.
  void handleiRatPrefNotification(IRatMessageListRef list) override {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fLists.push_back(list);
    }
    fChanged.notify_all();
  }
  // True as soon as the total reaches `n`, even if it did so before the call; false when 20 s pass
  // first.
  bool waitForRegistrations(int n) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, 20s, [&] { return fRegistered >= n; });
  }
  bool waitForLists(size_t n) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, 20s, [&] { return fLists.size() >= n; });
  }
  std::vector<IRatMessageListRef> lists() {
    std::lock_guard<std::mutex> lock(fLock);
    return fLists;
  }
  int registered() {
    std::lock_guard<std::mutex> lock(fLock);
    return fRegistered;
  }
  // Call it before the client starts. A registration that arrives while no client is set is
  // counted but answered with nothing.
  void replayTo(const std::shared_ptr<DataiRatClient>& client) {
    std::lock_guard<std::mutex> lock(fLock);
    fReplayTo = client;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  int fRegistered = 0;
  std::vector<IRatMessageListRef> fLists;
  // Weak, so the handler never keeps the client alive; the fixture's fClient owns it.
  std::weak_ptr<DataiRatClient> fReplayTo;
};

IRatMessage ofType(int32_t app) {
  IRatMessage m;
  m.fAppType = app;
  return m;
}

// The fallback is an id that no test expects, so a message without an id fails the comparison.
uint64_t idOf(const vemo::dict& message) { return message.getUInt64("kMessageId", 999999); }

// Every entry is copied into its own object, so the list shares nothing with the caller's values.
IRatMessageListRef listOf(std::initializer_list<IRatMessage> entries) {
  auto list = std::make_shared<IRatMessageList>();
  for (const IRatMessage& m : entries) list->push_back(std::make_shared<IRatMessage>(m));
  return list;
}

// The texts of the client's lines, in order.
std::vector<std::string> clientLines(wdtest::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.name.rfind("DATA:iRatClient:", 0) == 0) out.push_back(l.text);
  return out;
}

// Index of the first line starting with `prefix` at or after `from`; npos when none.
size_t find(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
  // When `from` is npos the loop does not run and the result is npos again. A chain of searches
  // that starts with a miss therefore ends with one.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

class DataiRatClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A Manager in a test body is already destroyed when this runs, so the client may have lost
    // its peer by now. After the shutdown test this is the second shutdown of the same client.
    if (fClient) fClient->shutdown();
  }
  std::shared_ptr<DataiRatClient> makeClient() {
    fClient = std::make_shared<DataiRatClient>(fHandler);
    return fClient;
  }
  // The root comes first among the members, so it exists before any client or Manager and outlasts
  // the client. The handler is also declared before the client that reports to it.
  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  Handler fHandler;
  std::shared_ptr<DataiRatClient> fClient;
};

TEST_F(DataiRatClientTest, StartRegistersAsProcessSevenThenSendsTheListsInOrder) {
  Manager manager;
  // The handler learns of the client before start(), so the first registration is already answered
  // with both lists.
  fHandler.replayTo(makeClient());
  fClient->start();
  vemo::dict registration = manager.nextMessage();
  EXPECT_TRUE(registration.get_value("kMessageId").isUInt64());
  EXPECT_EQ(idOf(registration), 1u);
  // The process id is the constant 7 and not the real pid, it must be an unsigned number, and it
  // is the only argument.
  vemo::object pid = registration.getDict("kMessageArgs").get_value("kQvtRegisterProcess_ProcessId");
  EXPECT_TRUE(pid.isUInt64());
  EXPECT_EQ(pid.uint64Value(), 7u);
  EXPECT_EQ(registration.getDict("kMessageArgs").size(), 1u);
  EXPECT_EQ(idOf(manager.nextMessage()), 400u);
  EXPECT_EQ(idOf(manager.nextMessage()), 401u);
  ASSERT_TRUE(fHandler.waitForRegistrations(1));
  // The log is copied once below, so the test waits for the last expected line before taking the
  // copy.
  ASSERT_TRUE(fLog->waitFor("Send msg 401 to server: "));
  const std::vector<std::string> lines = clientLines(*fLog);
  // Each search begins at the previous hit, which checks the order of the lines and not just their
  // presence.
  const size_t start = find(lines, "Starting iRat Client");
  const size_t reg = find(lines, "register with server: {", start);
  const size_t sub = find(lines, "Send msg 400 to server: {", reg);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(reg, std::string::npos);
  ASSERT_NE(sub, std::string::npos);
  EXPECT_NE(find(lines, "Send msg 401 to server: {", sub), std::string::npos);
}

TEST(IRatMessageCodec, OutgoingEntriesCarryOnlyTheFieldsThatAreSet) {
  // In the expected JSON a number inside "$uint64" is unsigned and a bare one is not. The
  // algorithm type is the one number that goes out bare.
  struct Case {
    const char* name;
    IRatMessage message;
    const char* entry;  // JSON; null: left out of the list
  } cases[] = {
      {"nothing set but the type", ofType(0), R"({"kZbrApplicationType":{"$uint64":0}})"},
      {"negative type is left out", IRatMessage{-1, 1, "c1", 1, 1, 1, 1, 1, -1}, nullptr},
      {"status entry",
       [] {
         IRatMessage m;
         m.fAppType = 1;
         // 0 is a real value and is sent. Only negative numbers count as unset, so a test for
         // non-zero would lose this link type.
         m.fLinkeType = 0;
         m.fConnIdentifier = "ims.apn";
         m.fServiceStatus = 1;
         return m;
       }(),
       R"({"kZbrApplicationType":{"$uint64":1},"kZbrLinkType":{"$uint64":0},"kZbrConnIdentifier":"ims.apn",)"
       R"("kZbrServiceStatus":{"$uint64":1}})"},
      {"every field",
       IRatMessage{2, 1, "x", 3, 4, 0, 2, 1, -1},
       R"({"kZbrApplicationType":{"$uint64":2},"kZbrLinkType":{"$uint64":1},"kZbrConnIdentifier":"x",)"
       R"("kZbrDesiredLinkQoS":{"$uint64":3},"kZbrDesiredBandwidth":{"$uint64":4},"kZbrServiceStatus":{"$uint64":0},)"
       R"("kZbrPolicyInfo":{"kZbrPolicyInfoHoAlgorithmType":2,"kZbrPolicyInfoServiceType":{"$uint64":1}}})"},
      {"an unknown algorithm is sent as 0",
       [] {
         IRatMessage m;
         m.fAppType = 1;
         // 5 is replaced by 0, while the 2 in the case above passes unchanged. The policy service
         // type of 0 below is sent as well, because it is not negative.
         m.fHoAlgorithmType = 5;
         m.fPolicyServiceType = 0;
         return m;
       }(),
       R"({"kZbrApplicationType":{"$uint64":1},)"
       R"("kZbrPolicyInfo":{"kZbrPolicyInfoHoAlgorithmType":0,"kZbrPolicyInfoServiceType":{"$uint64":0}}})"},
      {"no algorithm: only the service type",
       [] {
         IRatMessage m;
         m.fAppType = 0;
         m.fPolicyServiceType = 1;
         return m;
       }(),
       R"({"kZbrApplicationType":{"$uint64":0},"kZbrPolicyInfo":{"kZbrPolicyInfoServiceType":{"$uint64":1}}})"},
      {"empty identifier is not sent",
       [] {
         IRatMessage m;
         m.fAppType = 1;
         m.fLinkeType = 2;
         return m;
       }(),
       R"({"kZbrApplicationType":{"$uint64":1},"kZbrLinkType":{"$uint64":2}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sends a list of one entry, so an entry that is left out shows as an empty array
    // and not as a missing argument.
    IRatMessageList list{std::make_shared<IRatMessage>(c.message)};
    vemo::dict message = irat::makeAppTypeListMessage(401, list);
    EXPECT_TRUE(message.get_value("kMessageId").isUInt64());
    EXPECT_EQ(idOf(message), 401u);
    vemo::array entries = message.getDict("kMessageArgs").getArray("kZbrApplicationTypeList");
    ASSERT_TRUE(entries);
    if (!c.entry) {
      EXPECT_EQ(entries.size(), 0u);
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    // The expected text is parsed and printed again, so both sides have the same formatting and
    // only the content is compared.
    EXPECT_EQ(vemo::toJson(entries.at(0)), vemo::toJson(vemo::fromJson(c.entry)));
  }
  // A list of only negative types is still sent, as an empty array.
  IRatMessageList negatives{std::make_shared<IRatMessage>(), std::make_shared<IRatMessage>()};
  EXPECT_EQ(vemo::toJson(irat::makeAppTypeListMessage(400, negatives)),
            R"({"kMessageId":{"$uint64":400},"kMessageArgs":{"kZbrApplicationTypeList":[]}})");
}

TEST_F(DataiRatClientTest, OnlyLinkPreferenceNotificationsReachTheHandlerAndDegradeToZeros) {
  // Six messages follow the register. 1299 and 1301 sit on either side of the one accepted id, and
  // the other four each produce a list.
  Manager manager({
      R"({"kMessageId":{"$uint64":1299},"kMessageArgs":{"kZbrApplicationTypeList":[{"kZbrApplicationType":1}]}})",
      R"({"kMessageId":{"$uint64":1301},"kMessageArgs":{"kZbrApplicationTypeList":[{"kZbrApplicationType":1}]}})",
      R"({"kMessageId":{"$uint64":1300},"kMessageArgs":{"kZbrApplicationTypeList":[)"
      R"({"kZbrApplicationType":{"$uint64":0},"kZbrLinkType":{"$uint64":1},"kZbrLinkTypeChangeReasonCode":{"$uint64":4}}]}})",
      // no link type; signed numbers; a string; one beyond int32; elements that are no dictionaries
      R"({"kMessageId":1300,"kMessageArgs":{"kZbrApplicationTypeList":[)"
      R"({"kZbrApplicationType":1,"kZbrLinkTypeChangeReasonCode":9}, 5, "x", [1],)"
      R"({"kZbrApplicationType":"one","kZbrLinkType":{"$uint64":4294967297},"kZbrLinkTypeChangeReasonCode":-3}]}})",
      R"({"kMessageId":{"$uint64":1300},"kMessageArgs":{"kZbrApplicationTypeList":{"kZbrApplicationType":1}}})",
      R"({"kMessageId":{"$uint64":1300}})",
  });
  makeClient()->start();
  ASSERT_TRUE(fHandler.waitForLists(4));
  const std::vector<IRatMessageListRef> lists = fHandler.lists();
  ASSERT_EQ(lists.size(), 4u);  // 1299 and 1301 came first and did nothing
  ASSERT_EQ(lists[0]->size(), 1u);
  EXPECT_EQ((*lists[0])[0]->fAppType, 0);
  EXPECT_EQ((*lists[0])[0]->fLinkeType, 1);
  EXPECT_EQ((*lists[0])[0]->fReasonCode, 4);
  EXPECT_EQ((*lists[0])[0]->fServiceStatus, -1);  // what is not read stays unset
  // The array had five elements: the 5, the "x" and the nested array are skipped, and the two
  // dictionaries remain.
  ASSERT_EQ(lists[1]->size(), 2u);
  EXPECT_EQ((*lists[1])[0]->fAppType, 1);
  EXPECT_EQ((*lists[1])[0]->fLinkeType, 0);  // missing: cellular
  EXPECT_EQ((*lists[1])[0]->fReasonCode, 9);
  EXPECT_EQ((*lists[1])[1]->fAppType, 0);     // another type reads as 0
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a valid link type, so the value must
  // be rejected before it is narrowed.
  EXPECT_EQ((*lists[1])[1]->fLinkeType, -1);  // beyond int32: out of every range
  EXPECT_EQ((*lists[1])[1]->fReasonCode, -3);
  EXPECT_TRUE(lists[2]->empty());  // a list that is not an array
  EXPECT_TRUE(lists[3]->empty());  // no arguments at all
  EXPECT_EQ(fLog->count("Received new Link Preference Notification"), 4u);
  // All six messages are logged on arrival, before the id decides whether a list is made; hence
  // six lines here and four above.
  EXPECT_EQ(fLog->count("Received msg from server: "), 6u);
}

TEST_F(DataiRatClientTest, AReplacedManagerHearsExactlyOneRegisterThenTheReplayInOrder) {
  auto first = std::make_unique<Manager>();
  fHandler.replayTo(makeClient());
  fClient->start();
  EXPECT_EQ(idOf(first->nextMessage()), 1u);
  EXPECT_EQ(idOf(first->nextMessage()), 400u);
  EXPECT_EQ(idOf(first->nextMessage()), 401u);
  ASSERT_TRUE(fHandler.waitForRegistrations(1));
  // Held, the client handles the interruption only once the new manager listens.
  std::promise<void> release;
  std::promise<void> holding;
  // This block occupies the client's queue until `release` is set. It refers to both promises on
  // the stack, so it has to be let go before the test leaves this scope; no step in between
  // returns early.
  fClient->getQueue()->async([&] {
    holding.set_value();
    release.get_future().wait();
  });
  // Without this wait the old manager could die, and the interruption be handled, before the queue
  // is really held.
  holding.get_future().wait();
  first->kill();
  Manager second;
  release.set_value();
  // A second register would show up here: the next message would have id 1 instead of 400.
  EXPECT_EQ(idOf(second.nextMessage()), 1u);
  EXPECT_EQ(idOf(second.nextMessage()), 400u);
  EXPECT_EQ(idOf(second.nextMessage()), 401u);
  ASSERT_TRUE(fHandler.waitForRegistrations(2));
  const std::vector<std::string> lines = clientLines(*fLog);
  const size_t error = find(lines, "Received error from server: ");
  ASSERT_NE(error, std::string::npos);
  ASSERT_LT(error + 1, lines.size());
  EXPECT_EQ(lines[error + 1], "Connection interrupted");
  EXPECT_NE(find(lines, "register with server: ", error), std::string::npos);
  EXPECT_EQ(fHandler.registered(), 2);
}

TEST_F(DataiRatClientTest, WithoutAManagerAtStartTheClientStaysWithoutAConnection) {
  makeClient()->start();
  ASSERT_TRUE(fLog->waitFor("Received error from server: "));
  std::vector<std::string> lines = clientLines(*fLog);
  const size_t reg = find(lines, "register with server: ");
  ASSERT_NE(reg, std::string::npos);
  EXPECT_NE(find(lines, "Received error from server: ", reg), std::string::npos);
  // An interruption is logged when a working connection is lost. Here there never was one, so the
  // error line must stand without it.
  EXPECT_EQ(fLog->count("Connection interrupted"), 0u);
  // A manager started later is not heard from in this run; sends are refused and logged.
  Manager late;
  fClient->sendStatusMsg(listOf({ofType(1)}));
  fClient->sendSubscriptionMsg(listOf({ofType(1)}));
  // The status was sent first, so once the refusal of 400 is logged the refusal of 401 is already
  // there and can be counted without another wait.
  ASSERT_TRUE(fLog->waitFor("Invalid VEMO connection. Failed to send msg 400 to server"));
  EXPECT_EQ(fLog->count("Invalid VEMO connection. Failed to send msg 401 to server"), 1u);
  const std::string heard = late.output();  // its own "ready" line alone
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(heard.find('\n'), heard.size() - 1) << heard;
}

TEST_F(DataiRatClientTest, ShutdownLogsWaitsAndDropsTheConnection) {
  Manager manager;
  makeClient()->start();
  EXPECT_EQ(idOf(manager.nextMessage()), 1u);
  fClient->shutdown();
  EXPECT_EQ(fLog->count("Shuting down iRat Client"), 1u);  // written before shutdown returned
  // No client was given to replayTo, so nothing was sent after the register and the close is the
  // very next thing the manager reports.
  EXPECT_EQ(manager.next(), "closed");
  fClient->sendStatusMsg(listOf({ofType(1)}));
  EXPECT_TRUE(fLog->waitFor("Invalid VEMO connection. Failed to send msg 401 to server"));
  EXPECT_EQ(fLog->count("Received error from server"), 0u);  // the dropped connection says nothing
}

// Anyone may take the manager's name: only a listener the kernel reports as root (or the
// daemon's own user) has its link preferences heard.
TEST(DataiRatClientTrust, OnlyAManagerRunningAsRootOrTheDaemonsUserReachesTheHandler) {
  if (const std::string why = wdtest::whyNoOtherUser("the manager"); !why.empty()) GTEST_SKIP() << why;
  const std::string preference =
      R"({"kMessageId":{"$uint64":1300},"kMessageArgs":{"kZbrApplicationTypeList":[)"
      R"({"kZbrApplicationType":0,"kZbrLinkType":1,"kZbrLinkTypeChangeReasonCode":4}]}})";
  for (const auto& c : wdtest::kOtherUserCases) {
    SCOPED_TRACE(c.user);
    wdtest::TempRoot root;
    wdtest::ScopedLogCapture log;
    // This has to come before the Manager, whose process runs as another user and must listen
    // below this root.
    ASSERT_TRUE(wdtest::openServiceFoldersToOtherUsers(root));
    Handler handler;
    // Two preferences: an untrusted manager gets one line in all, not one per message.
    Manager manager({preference, preference}, wdtest::asOtherUser(c.user));
    auto client = std::make_shared<DataiRatClient>(handler);
    client->start();
    // The register goes out in every case. Trust is decided when a message comes in, not when the
    // client connects.
    EXPECT_EQ(idOf(manager.nextMessage()), 1u);
    if (c.heard) {
      ASSERT_TRUE(handler.waitForLists(1));
      EXPECT_EQ((*handler.lists()[0])[0]->fLinkeType, 1);
      EXPECT_EQ(log->count("Dropping msg from server"), 0u);
    } else {
      // The text names uid 0 as the daemon's own user, so this expects the test itself to run as
      // root.
      const std::string dropped =
          "Dropping msg from server running as uid 65534: only root or uid 0 is trusted";
      ASSERT_TRUE(log->waitForLine("DATA:iRatClient:handleMessage_sync", dropped));
      client->getQueue()->sync([] {});  // anything after the drop has been handled too
      EXPECT_TRUE(handler.lists().empty());
      EXPECT_EQ(log->count("Received msg from server: "), 0u);
      EXPECT_EQ(log->count("Received new Link Preference Notification"), 0u);
      size_t warnings = 0;  // one line at level 80: the client let that manager go
      for (const auto& l : log->lines()) warnings += l.text == dropped && l.level == 80;
      EXPECT_EQ(warnings, 1u);
    }
    client->shutdown();
  }
}

TEST(DataiRatEndToEnd, TheControllerRegistersReplaysAndFiresTheManagersPreference) {
  wdtest::TempRoot root;
  wdtest::ScopedLogCapture log;
  Manager manager({R"({"kMessageId":{"$uint64":1300},"kMessageArgs":{"kZbrApplicationTypeList":[)"
                   R"({"kZbrApplicationType":0,"kZbrLinkType":1,"kZbrLinkTypeChangeReasonCode":4}]}})"});
  hvu::concurrency::Monitor parent("DataServiceInterface");
  wdtest::NoOpDataService service;
  std::shared_ptr<DataiRatController> controller;
  // The controller's queue targets the parent's, so work it posts waits for this block to end. The
  // subscription is therefore refused once, as counted below, and reaches the manager only through
  // the replay after the register.
  parent.getQueue()->sync([&] {
    controller = std::make_shared<DataiRatController>(service, &parent);
    controller->subscribeLineTypes({{1, 1}});  // before the client has a connection
  });
  EXPECT_EQ(idOf(manager.nextMessage()), 1u);
  vemo::dict replay = manager.nextMessage();
  EXPECT_EQ(idOf(replay), 400u);
  EXPECT_EQ(replay.getDict("kMessageArgs").getArray("kZbrApplicationTypeList").size(), 1u);
  // The three values are the application type, link type and reason code from the manager's JSON,
  // in that order.
  ASSERT_TRUE(log->waitFor("Firing event 'iRatChange': with params= 0, 1, 4"));
  EXPECT_EQ(log->count("Received new Link Preference Notification"), 1u);
  EXPECT_EQ(log->count("Invalid VEMO connection. Failed to send msg 400 to server"), 1u);
  EXPECT_EQ(parent.getQueue()->syncResult([&] { return controller->getiRatAppLinkType(0); }), kDataContextTech);
  // The last reference is dropped on the parent's queue and the call waits for it, so the shutdown
  // line is already written when it is counted.
  parent.getQueue()->sync([&] { controller.reset(); });
  EXPECT_EQ(log->count("Shuting down iRat Client"), 1u);
  EXPECT_EQ(manager.next(), "closed");
}

}  // namespace
