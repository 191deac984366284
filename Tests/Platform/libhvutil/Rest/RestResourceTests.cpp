// The resource model on its own: what each resource answers, whom it notifies and what a
// closed connection leaves behind, seen through a context that records everything.

#include "Platform/libhvutil/Rest/RestResource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Rest/RestMessage.h"
#include "Platform/libhvutil/Rest/RestResourceContextDelegater.h"

namespace {

using hvu::RestConnectionRef;

struct Notify {
  RestConnectionRef record;
  std::string author;
  std::string path;
  std::string value;  // JSON
};

class RecordingContext : public hvu::DictRestResourceContext {
 public:
  RecordingContext(const char* op, const std::string& path, const vemo::object& value = vemo::object(),
                   RestConnectionRef author = nullptr, bool expectsReply = false)
      : DictRestResourceContext(hvu::rest::createRestMessage(op, author ? author->fName : "internal", path, value)),
        fAuthor(std::move(author)),
        fExpectsReply(expectsReply) {}

  bool reply(const vemo::object& value) override {
    fReplies.push_back(vemo::toJson(value));
    return true;
  }
  bool replyError(const std::string& text) override {
    fReplies.push_back("error: " + text);
    return true;
  }
  vemo::object makeAutoReplyValue() override { return fExpectsReply ? vemo::makeBool(true) : vemo::object(); }
  bool sendNotify(const RestConnectionRef& record, const std::string& author, const std::string& path,
                  const vemo::object& value) override {
    fNotifies.push_back({record, author, path, vemo::toJson(value)});
    return true;
  }
  bool sendGet(const RestConnectionRef&, const std::string&, const std::string&, const vemo::object&,
               const hvu::RestAnswerSlot&) override {
    return true;
  }
  bool forward(const std::string&) override { return false; }
  RestConnectionRef getAuthorRecord() override { return fAuthor; }

  std::vector<std::string> fReplies;
  std::vector<Notify> fNotifies;

 private:
  RestConnectionRef fAuthor;
  bool fExpectsReply;
};

RestConnectionRef peer(const std::string& name) {
  return std::make_shared<hvu::RestConnection>(hvu::RestConnection{vemo::connection(), name});
}

std::vector<std::string> replies(hvu::RestResourceBase& r, const char* op, const std::string& path,
                                 const vemo::object& value = vemo::object(), bool expectsReply = false) {
  RecordingContext c(op, path, value, nullptr, expectsReply);
  r.handleMessage(c, path);
  return c.fReplies;
}

TEST(RestResource, PathsAreSplitAtTheFirstSegment) {
  struct Case {
    const char* path;
    const char* head;
    const char* tail;
  };
  const Case cases[] = {{"/wd/props/x", "wd", "/props/x"}, {"wd", "wd", ""}, {"//wd//x", "wd", "//x"},
                        {"", "", ""},                       {"/", "", ""},   {"/x/", "x", "/"}};
  for (const auto& c : cases) {
    std::string head, tail;
    hvu::rest::splitPath(c.path, head, tail);
    EXPECT_EQ(head, c.head) << c.path;
    EXPECT_EQ(tail, c.tail) << c.path;
  }
  EXPECT_EQ(hvu::rest::keyForPath("//a/b"), "a/b");
}

TEST(RestResource, ATreeRoutesByNameAndAnswersWhatReachesNothing) {
  hvu::TreeRestResource root;
  auto props = std::make_shared<hvu::PropertyRestResource>(true);
  ASSERT_TRUE(root.installSubResource("/connections", std::make_shared<hvu::ConnectionRestResource>()));
  ASSERT_TRUE(root.installSubResource("/wd/props", props));  // "/wd" made on the way
  ASSERT_TRUE(root.installSubResource("/wd/events", std::make_shared<hvu::PropertyRestResource>(false)));
  EXPECT_EQ(root.childNames(), (std::vector<std::string>{"connections", "wd"}));
  EXPECT_EQ(replies(root, "get", "/wd"), std::vector<std::string>{R"(["props","events"])"});
  EXPECT_EQ(replies(root, "get", ""), std::vector<std::string>{R"(["connections","wd"])"});

  replies(root, "set", "/wd/props/a", vemo::makeInt64(5));
  EXPECT_EQ(props->copyValue("/a").int64Value(), 5);
  EXPECT_EQ(replies(root, "get", "/wd/props/a"), std::vector<std::string>{"5"});
  // Nothing there: a question and a waiting set or push get the error, a one-way set nothing.
  const std::vector<std::string> noResource{"error: no resource at '/wd/nothing/a'"};
  EXPECT_EQ(replies(root, "get", "/wd/nothing/a"), noResource);
  EXPECT_TRUE(replies(root, "set", "/wd/nothing/a", vemo::makeInt64(1)).empty());
  EXPECT_EQ(replies(root, "set", "/wd/nothing/a", vemo::makeInt64(1), true), noResource);
  EXPECT_EQ(replies(root, "push", "/wd/nothing/a", vemo::object(), true), noResource);
  EXPECT_EQ(replies(root, "get", "/nothing"), std::vector<std::string>{"error: no resource at '/nothing'"});
  // A resource without a value answers the null object; an operation nobody serves too.
  EXPECT_EQ(replies(root, "get", "/wd/props/unset"), std::vector<std::string>{"null"});
  EXPECT_EQ(replies(root, "frobnicate", "/wd/props/a", vemo::object(), true), std::vector<std::string>{"null"});
  EXPECT_FALSE(root.installSubResource("/", props));
}

TEST(RestResource, ASetReachesEveryObserverEvenWhenTheValueIsTheSame) {
  hvu::PropertyRestResource props(true);
  auto a = peer("a");
  auto b = peer("b");
  RecordingContext pushA("push", "/wd/props/x", vemo::object(), a);
  props.handleMessage(pushA, "/x");
  RecordingContext pushB("push", "/wd/props/x", vemo::object(), b, true);
  props.handleMessage(pushB, "x");
  EXPECT_TRUE(pushA.fNotifies.empty());  // nothing stored yet
  EXPECT_EQ(pushB.fReplies, std::vector<std::string>{"true"});
  EXPECT_EQ(props.observerCount("/x"), 2u);

  for (int round = 0; round < 2; ++round) {
    RecordingContext set("set", "/wd/props/x", vemo::makeString("on"));
    ASSERT_TRUE(props.handleMessage(set, "/x"));
    ASSERT_EQ(set.fNotifies.size(), 2u) << round;
    EXPECT_EQ(set.fNotifies[0].record, a);
    EXPECT_EQ(set.fNotifies[1].record, b);
    for (const auto& n : set.fNotifies) {
      EXPECT_EQ(n.path, "/wd/props/x");
      EXPECT_EQ(n.value, "\"on\"");
      EXPECT_EQ(n.author, "internal");
    }
  }
  // A new observer of a value-keeping path starts with the value; a second push adds nothing.
  RecordingContext again("push", "/wd/props/x", vemo::object(), a);
  props.handleMessage(again, "/x");
  ASSERT_EQ(again.fNotifies.size(), 1u);
  EXPECT_EQ(again.fNotifies[0].value, "\"on\"");
  EXPECT_EQ(props.observerCount("/x"), 2u);

  RecordingContext pop("pop", "/wd/props/x", vemo::object(), a);
  props.handleMessage(pop, "/x");
  RecordingContext set("set", "/wd/props/x", vemo::makeString("off"));
  props.handleMessage(set, "/x");
  ASSERT_EQ(set.fNotifies.size(), 1u);
  EXPECT_EQ(set.fNotifies[0].record, b);
}

TEST(RestResource, EventsKeepNothingAndTheNullObjectClearsAProperty) {
  hvu::PropertyRestResource events(false);
  auto a = peer("a");
  RecordingContext push("push", "/wd/events/e", vemo::object(), a);
  events.handleMessage(push, "/e");
  RecordingContext fire("set", "/wd/events/e", vemo::makeInt64(3));
  events.handleMessage(fire, "/e");
  ASSERT_EQ(fire.fNotifies.size(), 1u);
  EXPECT_EQ(fire.fNotifies[0].value, "3");
  EXPECT_EQ(replies(events, "get", "/e"), std::vector<std::string>{"null"});
  RecordingContext late("push", "/wd/events/e", vemo::object(), peer("late"));
  events.handleMessage(late, "/e");
  EXPECT_TRUE(late.fNotifies.empty());

  hvu::PropertyRestResource props(true);
  replies(props, "set", "/a", vemo::makeInt64(1));
  replies(props, "set", "/b", vemo::makeBool(true));
  EXPECT_EQ(replies(props, "get", ""), std::vector<std::string>{R"({"a":1,"b":true})"});
  replies(props, "set", "/a", vemo::object());
  EXPECT_EQ(replies(props, "get", "/"), std::vector<std::string>{R"({"b":true})"});
}

TEST(RestResource, AClosedConnectionLosesItsObserversOnly) {
  hvu::TreeRestResource root;
  auto connections = std::make_shared<hvu::ConnectionRestResource>();
  auto props = std::make_shared<hvu::PropertyRestResource>(true);
  root.installSubResource("/connections", connections);
  root.installSubResource("/wd/props", props);
  auto listener = vemo::connection::createAnonymousListener();
  auto conn = vemo::connection::createFromEndpoint(listener.createEndpoint());
  RestConnectionRef gone = connections->recordFor(conn, "gone");
  EXPECT_EQ(connections->recordFor(conn, "other name"), gone);
  EXPECT_EQ(connections->findRecord(vemo::connection()), nullptr);
  RestConnectionRef stays = peer("stays");
  for (const auto& r : {gone, stays}) {
    RecordingContext push("push", "/wd/props/x", vemo::object(), r);
    root.handleMessage(push, "/wd/props/x");
  }
  EXPECT_EQ(replies(root, "get", "/connections"), std::vector<std::string>{R"(["gone"])"});

  root.connectionClosed(gone);
  EXPECT_TRUE(gone->fConnection.isNull());
  EXPECT_EQ(connections->size(), 0u);
  RecordingContext set("set", "/wd/props/x", vemo::makeInt64(1));
  root.handleMessage(set, "/wd/props/x");
  ASSERT_EQ(set.fNotifies.size(), 1u);
  EXPECT_EQ(set.fNotifies[0].record, stays);
  conn.cancel();
  listener.cancel();
}

TEST(RestResource, RequestsAnswerWithTheirHandler) {
  hvu::RequestRestResource requests;
  requests.bindRequest("/double", [](const vemo::object& v) { return vemo::makeInt64(v.int64Value() * 2); });
  EXPECT_EQ(replies(requests, "set", "/double", vemo::makeInt64(21)), std::vector<std::string>{"42"});
  EXPECT_EQ(replies(requests, "get", "/double"), std::vector<std::string>{"0"});
  EXPECT_EQ(replies(requests, "get", "/other"), std::vector<std::string>{"error: no resource at '/other'"});
}

// A server that forwards through the delegater, to count how far one message gets.
struct ForwardingServer {
  bool sendReply(const vemo::dict&, const vemo::object&) { return true; }
  bool sendErrorReply(const vemo::dict&, const std::string&) { return true; }
  bool sendNotify(const RestConnectionRef&, const std::string&, const std::string&, const vemo::object&) {
    return true;
  }
  bool sendGet(const RestConnectionRef&, const std::string&, const std::string&, const vemo::object&,
               const hvu::RestAnswerSlot&) {
    return true;
  }
  bool forwardMessage(hvu::DictRestResourceContext& context, const std::string& path) {
    ++fArrivals;
    bool result = context.forward(path);
    fResults.push_back(result);
    return result;
  }
  RestConnectionRef connectionRecordFor(const vemo::connection&, const std::string&) { return nullptr; }

  int fArrivals = 0;
  std::vector<bool> fResults;
};

TEST(RestResource, TheEleventhForwardOfOneMessageAnswersFalse) {
  ForwardingServer server;
  hvu::RestResourceContextDelegater<ForwardingServer> context(
      server, hvu::rest::createRestMessage("get", "peer", "/loop", vemo::object()), 10);
  EXPECT_FALSE(context.forward("/loop"));
  EXPECT_EQ(server.fArrivals, 10);
  EXPECT_EQ(context.forwardsUsed(), 10);
  ASSERT_FALSE(server.fResults.empty());
  EXPECT_FALSE(server.fResults.front());  // the innermost: the eleventh call was refused
}

}  // namespace
