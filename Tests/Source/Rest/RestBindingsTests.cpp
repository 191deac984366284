// The binding templates: conversions of the tags, and sinks, derived sinks and events bound to
// a module that follows what another module publishes through the real server.

#include "Source/Base/UpwardFacades.h"
#include "Source/Rest/RestBindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Rest/RestTags.h"
#include "Tests/Source/Rest/RestTestSupport.h"

using namespace std::chrono_literals;

namespace {

vemo::object json(const char* text) {
  std::string why;
  vemo::object v = vemo::fromJson(text, &why);
  EXPECT_TRUE(why.empty()) << why << ": " << text;
  return v;
}

TEST(RestConversions, IntegerTagsReadAnythingElseAsZero) {
  struct Case {
    const char* value;
    int64_t expected;
  };
  const Case cases[] = {{"7", 7}, {"-3", -3}, {"\"7\"", 0}, {"true", 0}, {"1.5", 0}, {"null", 0}, {"[1]", 0}};
  for (const auto& c : cases) {
    int64_t stored = 99;
    rest::from_vemo(stored, json(c.value));
    EXPECT_EQ(stored, c.expected) << c.value;
    RadioSimMode mode = RadioSimMode::kModeTwo;
    rest::from_vemo(mode, json(c.value));
    EXPECT_EQ(static_cast<int>(mode), static_cast<int>(static_cast<uint8_t>(c.expected))) << c.value;
  }
  RadioSimMode wide{};
  rest::from_vemo(wide, json("258"));  // low 8 bits
  EXPECT_EQ(wide, RadioSimMode::kModeTwo);
  EXPECT_EQ(vemo::toJson(rest::to_vemo(RadioSimMode::kModeOne)), "1");
}

TEST(RestConversions, ThePureModeIgnoresZeroAndNonIntegers) {
  using radio_sim_mode::pure;
  EXPECT_EQ(pure::derive(json("0"), RadioSimMode::kModeOne), RadioSimMode::kModeOne);
  EXPECT_EQ(pure::derive(json("\"2\""), RadioSimMode::kModeOne), RadioSimMode::kModeOne);
  EXPECT_EQ(pure::derive(json("2"), RadioSimMode::kModeOne), RadioSimMode::kModeTwo);
  EXPECT_EQ(pure::derive(json("1"), RadioSimMode::kUnknown), RadioSimMode::kModeOne);
}

TEST(RestConversions, StatusDictionariesKeepTheirValueOnABadForm) {
  struct Case {
    const char* value;
    uint8_t expected;
  };
  const Case cases[] = {{R"({"status":"0"})", 0},  {R"({"status":"3"})", 3},  {R"({"status":"259"})", 3},
                        {R"({"other":"1"})", 9},   {R"({"status":"x"})", 9},  {R"({"status":4})", 9},
                        {R"("status")", 9},        {"null", 9}};
  for (const auto& c : cases) {
    rest::data_usage_status usage{9};
    rest::from_vemo(usage, json(c.value));
    EXPECT_EQ(usage.fStatus, c.expected) << c.value;
    rest::wifi_status wifi{9};
    rest::from_vemo(wifi, json(c.value));
    EXPECT_EQ(wifi.fStatus, c.expected) << c.value;
  }
  EXPECT_EQ(vemo::toJson(rest::to_vemo(rest::data_usage_status{5})), R"({"status":"5"})");
  // The Wi-Fi status carries its name; reading takes the number before it.
  for (uint8_t v : {0, 1, 7}) {
    const char* name = v == 0 ? "kUnavailable" : v == 1 ? "kAvailable" : "???";
    const vemo::object written = rest::to_vemo(rest::wifi_status{v});
    EXPECT_EQ(vemo::toJson(written), std::string(R"({"status":")") + std::to_string(v) + ":" + name + R"("})");
    rest::wifi_status back{9};
    rest::from_vemo(back, written);
    EXPECT_EQ(back.fStatus, v);
  }
}

TEST(RestConversions, TheSimListTakesItsDefaultsAndSkipsNullNumbers) {
  rest::sims list(3);
  list[0].fIccid = "stale";
  rest::from_vemo(list, json(R"([
      {"id":"a","state":2,"types":[1,"x",3],"np":[{"$data":"AQI="},null,"text"],"is_pellack":true,
       "has_pin":true,"retries":3,"puk_retries":10,"iccid":"8901","imsi":"310","gid1":"g1","gid2":"g2"},
      {"id":"b"},
      5])"));
  ASSERT_EQ(list.size(), 3u);
  const rest::sim_record& a = list[0];
  EXPECT_EQ(a.fId, "a");
  EXPECT_EQ(a.fState, 2u);
  EXPECT_EQ(a.fTypes, (std::vector<uint32_t>{1, 0, 3}));
  ASSERT_EQ(a.fNp.size(), 2u);  // the null element gives no entry
  EXPECT_EQ(a.fNp[0].fBytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(a.fNp[1].fBytes.empty());
  EXPECT_EQ(a.fIsPellack, 1);
  EXPECT_EQ(a.fHasPin, 1);
  EXPECT_EQ(a.fRetries, 3);
  EXPECT_EQ(a.fPukRetries, 10);
  EXPECT_EQ(a.fIccid, "8901");
  EXPECT_EQ(a.fImsi, "310");
  EXPECT_EQ(a.fGid1, "g1");
  EXPECT_EQ(a.fGid2, "g2");
  // A record without "iccid" has an empty one; a non-dictionary element an empty record.
  rest::sim_record b;
  b.fId = "b";
  EXPECT_EQ(list[1], b);
  EXPECT_EQ(list[2], rest::sim_record());

  rest::sims back;
  rest::from_vemo(back, rest::to_vemo(list));
  EXPECT_EQ(back, list);
  rest::from_vemo(back, json(R"({"id":"a"})"));  // not a list
  EXPECT_TRUE(back.empty());
}

TEST(RestConversions, BlacklistedAppsReadMissingKeysAsEmptyAndFalse) {
  struct Case {
    const char* value;
    rest::blacklisted_apps expected;
  };
  const Case cases[] = {
      {R"([{"bundleID":"Com.Vorlane.VistaCall","dataAllowed":false},{"bundleID":"b","dataAllowed":true}])",
       {{"Com.Vorlane.VistaCall", false}, {"b", true}}},
      {R"([{"dataAllowed":true},{"bundleID":"c"}])", {{"", true}, {"c", false}}},
      {R"([7,"x",{"bundleID":3,"dataAllowed":"yes"}])", {{}, {}, {}}},
      {R"({"bundleID":"a","dataAllowed":true})", {}},
      {R"("com.vorlane.vistacall")", {}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    rest::blacklisted_apps list{{"left", true}};
    rest::from_vemo(list, json(c.value));
    EXPECT_EQ(list, c.expected) << c.value;
  }
}

// A module that follows what the test publishes with another module.
class Follower {
 public:
  explicit Follower(dispatch::QueueRef q) : fRest(q, "follower") {}

  void bind() {
    fStatus.bind_impl(fRest, this, &Follower::statusChanged_sync, std::true_type{});
    fMode.bind_impl(fRest, this, &Follower::modeChanged_sync);
    fRegistration.bind(fRest);
    fDump.bind_impl(fRest, this, &Follower::dumped_sync);
    fCount.bind_impl(fRest, this, &Follower::counted_sync);
  }
  void statusChanged_sync() { record("status " + std::to_string(fStatus.get().fStatus)); }
  void modeChanged_sync() { record("mode " + std::to_string(static_cast<int>(fMode.get()))); }
  void dumped_sync() { record("dump"); }
  void counted_sync(int64_t n) { record("count " + std::to_string(n)); }

  void record(const std::string& what) {
    fCalls.push_back(what);
    fArrived.signal();
  }
  bool waitCalls(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!fArrived.wait(dispatch::Time::after(20s))) return false;
    }
    return true;
  }

  struct count_event {
    static constexpr const char* kPath = "/wd/events/test_count";
    using value_type = int64_t;
  };

  hvu::RestModule fRest;
  rest::property_sink_t<rest::data_usage_status> fStatus;
  rest::property_derived_sink_t<radio_sim_mode::pure> fMode;
  rest::property_sink_t<rest::registration_status> fRegistration;
  rest::event_t<rest::dump_state, void> fDump;
  rest::event_t<count_event, int64_t> fCount;
  std::vector<std::string> fCalls;  // on the module's queue
  dispatch::Semaphore fArrived;
};

class RestBindings : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    // Nothing left over from an earlier test of this process.
    for (const char* p : {"/wd/props/data_usage_status", "/wd/props/rs_mode", "/wd/props/registration_status"}) {
      wdtest::setNode(p, vemo::object());
    }
    ASSERT_TRUE(fPublisher.connect(WdRestServer::getEndpoint()));
    ASSERT_TRUE(fFollower.fRest.connect(restEndpoint()));  // through the seam the REST server binds
    fFollower.bind();
    ASSERT_TRUE(fLines->waitFor("Observer follower added for /wd/events/test_count"));
  }
  void TearDown() override {
    fFollower.fRest.disconnect();
    fQueue->sync([] {});  // no handler of the follower runs after this
    RestFixture::TearDown();
  }
  std::vector<std::string> calls() {
    return fQueue->syncResult([&] { return fFollower.fCalls; });
  }

  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.follower");
  hvu::RestModule fPublisher{dispatch::createSerialQueue("test.publisher"), "publisher"};
  Follower fFollower{fQueue};
};

TEST_F(RestBindings, ASinkRunsItsHandlerOnEveryUpdateChangedOrNot) {
  for (const char* v : {R"({"status":"2"})", R"({"status":"2"})", R"({"status":"0"})", R"({"nostatus":1})"}) {
    fPublisher.setProperty("/wd/props/data_usage_status", json(v));
  }
  ASSERT_TRUE(fFollower.waitCalls(4));
  // "status" missing: the value stays, the handler still runs.
  EXPECT_EQ(calls(), (std::vector<std::string>{"status 2", "status 2", "status 0", "status 0"}));
}

TEST_F(RestBindings, ADerivedSinkRunsOnlyWhenTheDerivedValueChanges) {
  for (int64_t v : {0, 1, 1, 0, 2, 0}) fPublisher.setProperty("/wd/props/rs_mode", vemo::makeInt64(v));
  fPublisher.setProperty("/wd/props/data_usage_status", json(R"({"status":"1"})"));  // a marker
  ASSERT_TRUE(fFollower.waitCalls(3));
  EXPECT_EQ(calls(), (std::vector<std::string>{"mode 1", "mode 2", "status 1"}));
  EXPECT_EQ(fQueue->syncResult([&] { return fFollower.fMode.get(); }), RadioSimMode::kModeTwo);
}

TEST_F(RestBindings, EventsCallTheirMemberWithTheConvertedValue) {
  fPublisher.setProperty("/wd/events/dump_state", vemo::object());
  fPublisher.setProperty("/wd/events/test_count", vemo::makeInt64(4));
  fPublisher.setProperty("/wd/events/test_count", vemo::makeString("four"));
  ASSERT_TRUE(fFollower.waitCalls(3));
  EXPECT_EQ(calls(), (std::vector<std::string>{"dump", "count 4", "count 0"}));
}

TEST_F(RestBindings, ASourcePublishesTheConvertedValueAndAPlainSinkKeepsIt) {
  rest::property_source_t<rest::registration_status> source;
  auto publish = source.bind(fPublisher);
  publish(5);
  rest::property_source_t<rest::radio_mode_toggle> toggle;
  toggle.bind(fPublisher);
  toggle.publish(RadioSimMode::kModeTwo);
  fPublisher.setProperty("/wd/props/data_usage_status", json(R"({"status":"1"})"));  // a marker
  ASSERT_TRUE(fFollower.waitCalls(1));
  EXPECT_EQ(fQueue->syncResult([&] { return fFollower.fRegistration.get(); }), 5);
  EXPECT_EQ(vemo::toJson(wdtest::queryNode("/wd/props/rs_mode_toggle")), "2");
  EXPECT_EQ(toggle.get(), RadioSimMode::kModeTwo);
}

}  // namespace
