// The REST server in the test process, reached by in-process modules and by outside processes
// (restctl) over its real listener.

#include "Source/Rest/WdRestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Rest/RestMessage.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/DaemonUtilities.h"
#include "Source/Rest/PlistResource.h"
#include "Source/Rest/RestBindings.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/ChildProcess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using wdtest::queryNode;
using wdtest::setNode;

namespace {

// The domain stored under "/wd/prefs-nb". The tests set values through that node and read them
// back through this name, so the two must name the same domain or the checks on stored values look
// in the wrong place.
constexpr const char* kPrefsDomain = "com.vorlane.wendmire.device_specific_nobackup";

// restctl knows only the names the daemon's code gives: the tests' properties borrow some.
struct counter {
  // The publisher test repeats this path as text, both in the log line it waits for and in the
  // restctl command, so a change here has to be made there too.
  static constexpr const char* kPath = "/wd/props/cipher_domain";
  using value_type = int64_t;
};

// The fixture gives each test a new log capture, so counts of log lines start at zero, while the
// REST server and its node values last as long as the process. Tests that expect an unset node
// therefore need a path that no other test sets.
class RestServer : public wdtest::RestFixture {
 protected:
  // A raw peer of the listener, as an outside process has one; its events are recorded.
  vemo::connection rawPeer() {
    vemo::connection c(WdRestServer::getEndpoint());
    EXPECT_FALSE(c.isNull());
    c.setEventHandler([](vemo::object) {});
    c.setTargetQueue(fQueue);
    c.resume();
    return c;
  }
  std::string prefsFile() const {
    return fRoot(TsPreferencesFilePath(TSSTR(kPrefsDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  }
  // The domain as a new process would read it.
  vemo::object storedPreference(const char* key) {
    // Without the reset the read could be answered from this process's cache and would prove
    // nothing about what was stored.
    ts::testing::resetPreferencesCache();
    // Both the created key string and the copied value belong to the caller, and adopt takes over
    // those references so that they are released on return.
    auto v = hvu::ts::TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
        hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(key)), TSSTR(kPrefsDomain),
        kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    // A key that is not stored comes out as the null object, which the removal and refusal tests
    // rely on.
    return hvu::ts_to_vemo(v.get());
  }

  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.peer");
};

// Whole lists are compared, names and order alike, so a node added to the tree or moved in it has
// to be changed here too. RestServerInternalBuild holds the counterpart with "internal" at the
// end.
TEST_F(RestServer, TheTreeHasItsNodesInOrderAndNoInternalNodeOnACustomerBuild) {
  EXPECT_EQ(vemo::toJson(queryNode("")), R"(["connections","wd"])");
  EXPECT_EQ(vemo::toJson(queryNode("/wd")),
            R"(["device_info","props","events","triggers","requests","prefs-nb"])");
  EXPECT_TRUE(queryNode("/wd/internal/anything").isNull());
}

TEST_F(RestServer, InternalQueriesAndSetsAnswerWhatTheNodeReplied) {
  EXPECT_TRUE(queryNode("/wd/props/never_set").isNull());
  EXPECT_TRUE(fLines->waitFor("Querying internal node (/wd/props/never_set) and got: null"));
  EXPECT_TRUE(setNode("/wd/props/t1", vemo::makeInt64(7)).isNull());  // a set answers nothing
  EXPECT_TRUE(fLines->waitFor("Setting internal node: /wd/props/t1"));
  // Since the set itself answers null, only this query shows that the value was kept.
  EXPECT_EQ(queryNode("/wd/props/t1").int64Value(), 7);
  EXPECT_TRUE(fLines->waitFor("Setting reply value: 7"));
  EXPECT_TRUE(setNode("/wd/events/e1", vemo::makeInt64(1)).isNull());
  EXPECT_TRUE(queryNode("/wd/events/e1").isNull());  // events keep nothing
}

// The two messages differ only in what matters here: the first has no "r" at all, the second has
// one of the wrong type, the integer 5. The first is dropped without an answer, the second is
// served as if its path were empty.
TEST_F(RestServer, PeerMessagesNeedAnRButAnyRWillDo) {
  vemo::connection peer = rawPeer();
  dispatch::Semaphore firstAnswered;
  vemo::object firstAnswer;
  vemo::dict noPath;
  noPath.set_value("o", vemo::makeString("get"));
  noPath.set_value("a", vemo::makeString("peer"));
  peer.sendWithReply(noPath, fQueue, [&](vemo::object r) {
    firstAnswer = r;
    firstAnswered.signal();
  });
  // Built with an empty path and then overwritten, so that everything but "r" is well formed.
  vemo::dict oddPath = hvu::rest::createRestMessage("get", "peer", "", vemo::object());
  oddPath.set_value("r", vemo::makeInt64(5));
  vemo::object reply = peer.sendWithReplySync(oddPath, 20s);
  // Served at the empty path: the root's children.
  EXPECT_EQ(vemo::toJson(hvu::rest::getReplyValue(reply)), R"(["connections","wd"])");
  // The message without "r" was before it on the same connection and got nothing.
  EXPECT_EQ(logged("Got REST message"), 1u);
  // Nothing will ever answer the first message, so its reply callback runs only once the
  // connection is cancelled, and then with an error object. The wait below also keeps the locals
  // that the callback captures by reference alive until it has run.
  peer.cancel();
  ASSERT_TRUE(firstAnswered.wait(dispatch::Time::after(20s)));
  EXPECT_TRUE(firstAnswer.isError());
}

// Forwards every message it gets to its own path again, counting.
class LoopResource : public hvu::RestResource {
 public:
  // The forward comes back into this method before the outer call returns, so arrivals are counted
  // on the way down and results are added on the way up. The refused forward returns false without
  // another arrival.
  bool handleMessage(hvu::DictRestResourceContext& context, const std::string&) override {
    ++fArrivals;
    bool result = context.forward("/wd/loop");
    fResults.push_back(result);
    return result;
  }
  // Atomic because the test thread reads it directly; fResults is a plain vector and is read
  // inside executeSync instead.
  std::atomic<int> fArrivals{0};
  std::vector<bool> fResults;  // innermost first
};

TEST_F(RestServer, TheEleventhForwardOfOneMessageAnswersFalse) {
  auto loop = std::make_shared<LoopResource>();
  fRest->installResource("/wd/loop", loop);
  vemo::connection peer = rawPeer();
  peer.send(hvu::rest::createRestMessage("set", "peer", "/wd/loop", vemo::makeInt64(1)));
  ASSERT_TRUE(fLines->waitFor("Got REST message"));
  // The log line only shows that the message came in. This empty block gets its turn on the
  // server's queue after the handling, so the counts below are final.
  fRest->executeSync([] {});
  EXPECT_EQ(loop->fArrivals.load(), 11);  // the message and ten forwards
  fRest->executeSync([&] {
    ASSERT_EQ(loop->fResults.size(), 11u);
    for (bool r : loop->fResults) EXPECT_FALSE(r);  // the refusal is handed all the way up
  });
  // The daemon's own queries have the same bound.
  queryNode("/wd/loop");
  // The count runs on from the peer's message: 11 arrivals before, and 11 more for the query and
  // its ten forwards.
  EXPECT_EQ(loop->fArrivals.load(), 22);
  peer.cancel();
}

TEST_F(RestServer, ASetReachesEveryObserverAndAClosedOneIsDropped) {
  // Both modules call back on this one serial queue, so the two vectors need no lock as long as
  // the test reads them through q->sync.
  auto q = dispatch::createSerialQueue("test.observers");
  hvu::RestModule a(q, "observer-a");
  hvu::RestModule b(q, "observer-b");
  std::vector<int64_t> seenA, seenB;  // on q
  dispatch::Semaphore arrived;
  ASSERT_TRUE(a.connect(WdRestServer::getEndpoint()));
  ASSERT_TRUE(b.connect(WdRestServer::getEndpoint()));
  a.observeProperty("/wd/props/shared", [&](const vemo::object& v) {
    seenA.push_back(v.int64Value());
    arrived.signal();
  });
  b.observeProperty("/wd/props/shared", [&](const vemo::object& v) {
    seenB.push_back(v.int64Value());
    arrived.signal();
  });
  // Both registrations must be in place before the first set, or an observer could miss it and the
  // count of four arrivals would not be reached.
  ASSERT_TRUE(fLines->waitFor("Observer observer-b added for /wd/props/shared"));
  ASSERT_TRUE(fLines->waitFor("Observer observer-a added for /wd/props/shared"));
  setNode("/wd/props/shared", vemo::makeInt64(1));
  setNode("/wd/props/shared", vemo::makeInt64(1));  // unchanged: delivered again
  // Two sets times two observers make four signals. Using them all up here also means that the
  // next wait can only be met by a later delivery.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(arrived.wait(dispatch::Time::after(20s)));
  q->sync([&] {
    EXPECT_EQ(seenA, (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(seenB, (std::vector<int64_t>{1, 1}));
  });
  EXPECT_EQ(vemo::toJson(queryNode("/connections")), R"(["observer-a","observer-b"])");

  a.disconnect();
  // The drop happens some time after disconnect returns. Setting the value earlier could still
  // send observer-a a NOTIFY and spoil the comparison of counts.
  ASSERT_TRUE(fLines->waitFor("Observer observer-a dropped from shared"));
  // The earlier sets have already logged such lines, so the check is that the number stays the
  // same, not that it is zero.
  size_t notifiesToA = logged("Sending NOTIFY to observer-a");
  setNode("/wd/props/shared", vemo::makeInt64(2));
  ASSERT_TRUE(arrived.wait(dispatch::Time::after(20s)));
  q->sync([&] {
    EXPECT_EQ(seenB.back(), 2);
    EXPECT_EQ(seenA.size(), 2u);
  });
  EXPECT_EQ(logged("Sending NOTIFY to observer-a"), notifiesToA);
  EXPECT_EQ(vemo::toJson(queryNode("/connections")), R"(["observer-b"])");
}

TEST_F(RestServer, ANotifyToAVanishedPeerIsLoggedAndAnswersFalse) {
  vemo::connection peer = rawPeer();
  // A "push" registers its sender as an observer, under the author name given in the message.
  peer.send(hvu::rest::createRestMessage("push", "vanishing", "/wd/props/v", vemo::object()));
  ASSERT_TRUE(fLines->waitFor("Observer vanishing added for /wd/props/v"));
  peer.cancel();
  ASSERT_TRUE(fLines->waitFor("Observer vanishing dropped from v"));
  // The tree forgot the peer: a set notifies nobody.
  setNode("/wd/props/v", vemo::makeInt64(2));
  EXPECT_EQ(logged("Sending NOTIFY to vanishing"), 0u);

  // A record kept past its connection's close, as by a NOTIFY or GET on its way.
  auto kept = std::make_shared<hvu::RestConnection>(hvu::RestConnection{vemo::connection(), "vanishing"});
  EXPECT_FALSE(fRest->executeSync([&] { return fRest->sendNotify(kept, "internal", "/wd/props/v", vemo::makeInt64(1)); }));
  EXPECT_TRUE(fLines->waitFor("[conn <unknown>] Sending NOTIFY failed due to missing connection"));
  auto slot = std::make_shared<vemo::object>(vemo::makeString("kept"));
  EXPECT_FALSE(fRest->executeSync([&] { return fRest->sendGet(kept, "internal", "/x", vemo::object(), slot); }));
  EXPECT_TRUE(fLines->waitFor("[conn <unknown>] Sending GET failed due to missing connection"));
  // A GET that could not be sent leaves the slot as it was, so a caller cannot take the old
  // content for a reply.
  EXPECT_EQ(slot->stringValue(), "kept");
  EXPECT_EQ(fRest->executeSync([&] { return fRest->connectionRecordFor(vemo::connection(), "x"); }), nullptr);
}

// A resource backed by a peer: on a push it asks the pushing module for a value.
class AskingResource : public hvu::RestResource {
 public:
  // Starts with a text that differs from the expected answer, so a slot that was never filled
  // fails the test.
  hvu::RestAnswerSlot fSlot = std::make_shared<vemo::object>(vemo::makeString("unanswered"));

 protected:
  // The result tells only whether the GET went out; the reply reaches fSlot later, after this
  // method has returned.
  bool handlePush(hvu::DictRestResourceContext& context, const std::string&) override {
    return context.sendGet(context.getAuthorRecord(), "internal", "/wd/props/answer", vemo::object(), fSlot);
  }
};

TEST_F(RestServer, AGetSentToAPeerFillsTheAnswerSlot) {
  auto asking = std::make_shared<AskingResource>();
  fRest->installResource("/wd/ask", asking);
  auto q = dispatch::createSerialQueue("test.answerer");
  hvu::RestModule m(q, "answerer");
  ASSERT_TRUE(m.connect(WdRestServer::getEndpoint()));
  // Set before observing, because the push sent by observeProperty makes the server ask for this
  // value at once.
  m.setProperty("/wd/props/answer", vemo::makeString("forty-two"));
  m.observeProperty("/wd/ask", [](const vemo::object&) {});
  ASSERT_TRUE(fLines->waitFor("Sending GET to answerer"));
  ASSERT_TRUE(fLines->waitFor("reply to GET was received"));
  // Read on the server's queue, since the slot is filled by the server and not by this thread.
  EXPECT_EQ(fRest->executeSync([&] { return asking->fSlot->stringValue(); }), "forty-two");
}

// Each step is checked at three places: the node's answer, the domain read afresh and the text of
// the file. A value held only in the node's memory would pass the first alone.
TEST_F(RestServer, APrefsNodeSetIsStoredAndTheNullObjectRemovesIt) {
  setNode("/wd/prefs-nb/Greeting", vemo::makeString("hello"));
  EXPECT_EQ(queryNode("/wd/prefs-nb/Greeting").stringValue(), "hello");
  EXPECT_EQ(storedPreference("Greeting").stringValue(), "hello");
  std::string onDisk = wdtest::readFile(prefsFile());
  EXPECT_NE(onDisk.find("Greeting"), std::string::npos);

  // A new node over the domain (as after a restart) starts with what is stored.
  auto fresh = std::make_shared<PlistResource>(kPrefsDomain);
  // The resource is called directly, without the tree, so the path is relative to the node:
  // "/Greeting" and not "/wd/prefs-nb/Greeting".
  SimpleSetterRestContext read(hvu::rest::createRestMessage("get", "internal", "/Greeting", vemo::object()));
  fresh->handleMessage(read, "/Greeting");
  EXPECT_EQ(read.getReplyValue().stringValue(), "hello");

  setNode("/wd/prefs-nb/Greeting", vemo::object());
  EXPECT_TRUE(queryNode("/wd/prefs-nb/Greeting").isNull());
  EXPECT_TRUE(storedPreference("Greeting").isNull());
  EXPECT_EQ(wdtest::readFile(prefsFile()).find("Greeting"), std::string::npos);
}

TEST_F(RestServer, APrefsNodeSetTheDomainCannotTakeIsAnsweredFalseAndNotKept) {
  // A stored set answers nothing here (the internal context asks for no acknowledgement).
  EXPECT_TRUE(setNode("/wd/prefs-nb/Greeting", vemo::makeString("hello")).isNull());
  // Close to the most a domain file may hold; the next large value would pass it.
  EXPECT_TRUE(setNode("/wd/prefs-nb/Filler", vemo::makeString(std::string(kTsPreferencesMaxDomainBytes - 100000, 'a')))
                  .isNull());
  // The filler left less than 100000 bytes free, so these 200000 bytes go past the limit by at
  // least 100000. The refusal is an explicit false, which differs from the null answer of a set
  // that was stored.
  vemo::object answer = setNode("/wd/prefs-nb/Big", vemo::makeString(std::string(200000, 'b')));
  EXPECT_TRUE(answer.isBool() && !answer.boolValue()) << answer.description();
  EXPECT_TRUE(queryNode("/wd/prefs-nb/Big").isNull());  // not kept by the node either
  EXPECT_TRUE(storedPreference("Big").isNull());
  EXPECT_EQ(storedPreference("Greeting").stringValue(), "hello");
  // The refused value must not block the domain: a small one still fits in the room that is left.
  EXPECT_TRUE(setNode("/wd/prefs-nb/Later", vemo::makeString("stored")).isNull());
  EXPECT_EQ(storedPreference("Later").stringValue(), "stored");
}

TEST_F(RestServer, AnOutsideProcessSeesEveryChangeOfAModulesPropertyInOrder) {
  auto q = dispatch::createSerialQueue("test.publisher");
  hvu::RestModule publisher(q, "publisher");
  ASSERT_TRUE(publisher.connect(WdRestServer::getEndpoint()));
  rest::property_source_t<counter> source;
  auto publish = source.bind(publisher);
  publish(0);
  // The 0 has to be at the server before restctl registers, since the first line expected in the
  // file is the value current at that moment.
  ASSERT_TRUE(fLines->waitFor("\"r\": \"/wd/props/cipher_domain\", \"v\": 0"));

  std::string out = fRoot("/observed.txt");
  constexpr int kChanges = 25;
  // The count is 26: the current value 0 and then the 25 changes. With exec the shell is replaced
  // by restctl, so the status waited for is that of restctl itself.
  wdtest::ChildProcess observer({"/bin/sh", "-c",
                                 "exec " + restctl() + " observe /wd/props/cipher_domain --count " +
                                     std::to_string(kChanges + 1) + " --timeout 60 > " + out});
  // Publishing before this line appears could let changes pass before the observer is registered,
  // and the file would then start with a later value.
  ASSERT_TRUE(wdtest::waitForText(out, "0\n"));  // registered: the current value came first
  std::string expected = "0\n";
  for (int i = 1; i <= kChanges; ++i) {
    publish(i);
    expected += std::to_string(i) + "\n";
  }
  EXPECT_EQ(observer.wait(60s), 0);
  // The whole text is compared, so a lost, doubled, merged or reordered change fails.
  EXPECT_EQ(wdtest::readFile(out), expected);
}

TEST_F(RestServer, RestctlGetsAndSetsThroughTheEndpoint) {
  // Gives the exit status, a space and the output in one string, so one comparison covers both: "0
  // true\n" is status 0 with the line "true", and "5 " is status 5 with nothing printed.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), restctl());
    wdtest::ChildProcess c(args);
    int status = c.wait(40s);
    std::string o = c.output();
    return std::to_string(status) + " " + o;
  };
  EXPECT_EQ(run({"set", "/wd/props/auto_answer", R"({"a":[1,"x"]})"}), "0 true\n");
  EXPECT_EQ(run({"get", "/wd/props/auto_answer"}), "0 {\"a\":[1,\"x\"]}\n");
  EXPECT_EQ(vemo::toJson(queryNode("/wd/props/auto_answer")), R"({"a":[1,"x"]})");
  EXPECT_EQ(run({"get", "/wd/no/such/node"}), "5 ");  // "no resource at …" on standard error
  // A property whose name is known but which has no value is a success that prints null, unlike
  // the missing node above, which ends with 5.
  EXPECT_EQ(run({"get", "/wd/props/emergency_callback_mode"}), "0 null\n");
  EXPECT_EQ(run({"get", "/wd/props/never_set"}), "5 ");  // a name the daemon does not give
  // Only the status is compared, as the text that follows is left open. The space belongs to the
  // check: a status of 22 would give "22" and fail.
  EXPECT_EQ(run({"set", "/wd/props/x", "{not json"}).substr(0, 2), "2 ");
  // Without "internal" there is no endpoint.
  wdtest::ChildProcess refused({restctl("plain-client"), "get", "/wd"});
  // The policy written by the fixture has no entry for /usr/bin/plain-client, so this copy of the
  // same program is refused with status 4.
  EXPECT_EQ(refused.wait(40s), 4);
}

// A module of the daemon that starts before the server gets no endpoint and stays silent.
TEST(RestServerLifeCycle, GetEndpointBeforeTheServerExistsIsTheNullObject) {
  // peekInstance looks without creating the server, which getInstance would do. For the same
  // reason this test does not use the fixture, whose SetUp starts one.
  if (WdRestServer::peekInstance()) GTEST_SKIP() << "the server of this process exists already";
  EXPECT_TRUE(WdRestServer::getEndpoint().isNull());
  auto q = dispatch::createSerialQueue("test.early");
  hvu::RestModule early(q, "early");
  EXPECT_FALSE(early.connect(WdRestServer::getEndpoint()));
  EXPECT_FALSE(early.isConnected());
  early.setProperty("/wd/props/x", vemo::makeInt64(1));  // silent
  dispatch::Semaphore done;
  // Starts as 5 so that the null object checked below must have come from the callback, which runs
  // even though the module has no connection.
  vemo::object got = vemo::makeInt64(5);
  early.getProperty("/wd/props/x", [&](const vemo::object& v) {
    got = v;
    done.signal();
  });
  ASSERT_TRUE(done.wait(dispatch::Time::after(10s)));
  EXPECT_TRUE(got.isNull());
  // None of the calls above may have created the server as a side effect.
  EXPECT_EQ(WdRestServer::peekInstance(), nullptr);
}

// Internal and carrier builds have "/wd/internal".
class RestServerInternalBuild : public RestServer {
 protected:
  // SetUp calls this before it makes the servers, so the description file is in the root by the
  // time the build type is first read, unless an earlier test of the process has already fixed it.
  void prepareRoot() override {
    fs::create_directories(fRoot("/etc/quiddle"));
    std::ofstream(fRoot("/etc/quiddle/DeviceDescription.plist"))
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>InternalBuild</key><true/></dict></plist>)";
  }
};

TEST_F(RestServerInternalBuild, HasTheInternalNode) {
  if (!_IsInternalOrCarrierBuild()) GTEST_SKIP() << "build type fixed earlier in this process";
  EXPECT_EQ(vemo::toJson(queryNode("/wd")),
            R"(["device_info","props","events","triggers","requests","prefs-nb","internal"])");
  setNode("/wd/internal/x", vemo::makeBool(true));
  EXPECT_TRUE(queryNode("/wd/internal/x").boolValue());
}

}  // namespace
