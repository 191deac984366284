// The refused-request tracker behind the real request server, with real client connections
// (this process's and vemoctl's).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementsTracker.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using Tracker = WdVemoServerEntitlementsTracker;

class EntitlementsTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    fLog = hvu::LogServer::create("test");
    fLog->addWriter(fLines);
    hvu::LogServer::setDefault(fLog);
    fLog->start();
    kmd::metrics::initKmdMetrics(8);
    fServer = WdVemoServer::create(false);
    WdVemoServer::start();
    ASSERT_TRUE(fLines->waitFor("Hv server handlers installed", 1, 30s));
    fTracker = fServer->executeSync([&] { return fServer->trackerForTesting(); });
    ASSERT_TRUE(fTracker);
  }
  void TearDown() override {
    for (auto& c : fClients) c.cancel();
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    kmd::LocalService::shared()->drain();
  }
  void gatherByLogLevel() {
    fTracker->setInheritedLogLevel(hvu::LogLevel(20));
    fServer->executeSync([] {});
  }
  vemo::connection connect(const char* progName = nullptr) {
    vemo::connection c = vemo::connection::createClient(kWdVemoServiceName, dispatch::createSerialQueue("client"));
    c.setEventHandler([](vemo::object) {});
    c.resume();
    if (progName) name(c, progName);
    fClients.push_back(c);
    return c;
  }
  // Names the client's program, and waits until the server has taken the name (the answer to a
  // "kPing" sent after it).
  static void name(const vemo::connection& c, const std::string& progName) {
    vemo::dict whois;
    whois.set_value("kRequest", vemo::makeString("kWhois"));
    whois.set_value("kName", vemo::makeString("t"));
    whois.set_value("kProgName", vemo::makeString(progName));
    c.send(whois);
    vemo::dict ping;
    ping.set_value("kRequest", vemo::makeString("kPing"));
    EXPECT_TRUE(c.sendWithReplySync(ping, 30s).isDictionary());
  }
  static void request(const vemo::connection& c, const std::string& name) {
    vemo::dict m;
    m.set_value("kRequest", vemo::makeString(name));
    c.send(m);
  }
  void waitForRefusals(size_t api, size_t notifications = 0) {
    for (int i = 0; i < 6000; ++i) {
      auto [a, n] = fServer->executeSync([&] { return std::pair(fTracker->failedApiCalls(), fTracker->failedNotifications()); });
      if (a >= api && n >= notifications) return;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "refusals never counted";
  }
  std::vector<std::string> dump() {
    fLines->clear();
    event::dumpState();
    fServer->executeSync([] {});
    std::vector<std::string> out;
    for (const auto& l : fLines->textsOf("vemo.tracker"))
      if (l.rfind("Pending", 0) == 0 || l.rfind("Stats", 0) == 0 || l.rfind(" - ", 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<kmd::metrics::WendmireDebugVemoEntitlementsReport> reports() {
    std::vector<kmd::metrics::WendmireDebugVemoEntitlementsReport> out;
    for (auto& r : metrictest::recordsOf(Tracker::kMetricId))
      out.push_back(metrictest::decode<kmd::metrics::WendmireDebugVemoEntitlementsReport>(r));
    return out;
  }

  wdtest::TempRoot fRoot;
  std::shared_ptr<hvu::LogServer> fLog;
  std::shared_ptr<wdtest::LogCapture> fLines = std::make_shared<wdtest::LogCapture>();
  std::shared_ptr<WdVemoServer> fServer;
  std::shared_ptr<Tracker> fTracker;
  std::vector<vemo::connection> fClients;
};

TEST_F(EntitlementsTracker, RefusalsBeforeANameWaitForTheProcessToGo) {
  gatherByLogLevel();
  const std::string self = std::to_string(::getpid());
  // Another process that never names itself: one refused request and one refused registration.
  wdtest::ChildProcess other({std::string(WD_BINARY_DIR) + "/bin/vemoctl", "listen", kWdVemoServiceName,
                              R"({"kRequest":"kNoSuchA"})", R"({"kRequest":"kRegisterNotification","kEvent":500})",
                              "--timeout", "60"},
                             {.captureStderr = true});
  vemo::connection mine = connect();
  request(mine, "kNoSuchB");
  waitForRefusals(2, 1);
  const std::string otherPid = std::to_string(other.pid());
  EXPECT_TRUE(fLines->waitFor("Failed API Call Report: pending (kNoSuchA, " + otherPid + ")", 1, 30s));
  EXPECT_TRUE(fLines->waitFor("Failed Notification Report: pending (?, " + otherPid + ")", 1, 30s));
  EXPECT_TRUE(fLines->waitFor("Failed API Call Report: pending (kNoSuchB, " + self + ")", 1, 30s));
  auto d = dump();
  EXPECT_NE(std::find(d.begin(), d.end(), "Pending notifications: " + otherPid + ":?"), d.end());

  other.kill(SIGKILL);
  other.wait(30s);
  ASSERT_TRUE(fLines->waitFor("Failed API Call Report: reporting kNoSuchA for " + otherPid + "[pid-" + otherPid + "]", 1, 30s));
  ASSERT_TRUE(fLines->waitFor("Failed Notification Report: reporting ? for " + otherPid + "[pid-" + otherPid + "]", 1, 30s));
  fServer->executeSync([] {});
  // This process's entry stays; the other's are counted under "unknown".
  EXPECT_EQ(dump(), (std::vector<std::string>{"Pending requests: " + self + ":kNoSuchB", "Stats:",
                                               " - unknown: requests=[kNoSuchA], events=[500]"}));
  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].reports(0).program(), "pid-" + otherPid);
  EXPECT_EQ(sent[0].reports(0).request(), "kNoSuchA");
  EXPECT_EQ(sent[1].reports(0).event(), "?");
}

TEST_F(EntitlementsTracker, ANamedProgramIsCountedOnceButSentEachTime) {
  gatherByLogLevel();
  vemo::connection c = connect("prog");
  request(c, "kNoSuch");
  request(c, "kNoSuch");
  waitForRefusals(2);
  EXPECT_EQ(dump(), (std::vector<std::string>{"Stats:", " - prog: requests=[kNoSuch], events=[]"}));
  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    ASSERT_EQ(r.reports_size(), 1);
    EXPECT_EQ(r.reports(0).program(), "prog");
    EXPECT_EQ(r.reports(0).request(), "kNoSuch");
    EXPECT_FALSE(r.reports(0).has_event());
  }
  // The full report on the service's query empties the stats.
  fLines->clear();
  ASSERT_TRUE(kmd::LocalService::shared()->query(Tracker::kMetricId));
  kmd::LocalService::shared()->drain();
  fServer->executeSync([] {});
  EXPECT_TRUE(fLines->waitFor("Full report submitted=1; gathered=1; sent=1", 1, 30s));
  EXPECT_EQ(reports().size(), 3u);
  EXPECT_EQ(reports().back().reports(0).program(), "prog");
  EXPECT_EQ(dump(), std::vector<std::string>{"Stats: empty"});
}

TEST_F(EntitlementsTracker, GatheringFollowsTheLevelAndTheConfiguration) {
  fTracker->setInheritedLogLevel(hvu::LogLevel(40));  // below 20: not gathering by the level
  fServer->executeSync([] {});
  EXPECT_TRUE(fLines->waitFor("Tracker gathering stats = 0(logged=0, queriable=0)", 1, 30s));
  EXPECT_EQ(dump(), std::vector<std::string>{"Stats: disabled"});
  vemo::connection c = connect("prog");
  request(c, "kNoSuch");
  waitForRefusals(1);
  EXPECT_EQ(dump(), std::vector<std::string>{"Stats: disabled"});
  EXPECT_EQ(reports().size(), 1u);  // sent all the same

  kmd::LocalService::shared()->setConfiguration({Tracker::kMetricId});
  kmd::LocalService::shared()->drain();
  ASSERT_TRUE(fLines->waitFor("Tracker gathering stats = 1(logged=0, queriable=1)", 1, 30s));
  request(c, "kNoSuch2");
  waitForRefusals(2);
  EXPECT_EQ(dump(), (std::vector<std::string>{"Stats:", " - prog: requests=[kNoSuch2], events=[]"}));

  kmd::LocalService::shared()->setConfiguration({});
  kmd::LocalService::shared()->drain();
  ASSERT_TRUE(fLines->waitFor("Tracker gathering stats = 0(logged=0, queriable=0)", 1, 30s));
  EXPECT_EQ(dump(), std::vector<std::string>{"Stats: disabled"});
}

TEST_F(EntitlementsTracker, ClientNamesAreHeldWithinCaps) {
  gatherByLogLevel();
  const std::string self = std::to_string(::getpid());
  const size_t extra = 10;
  // Pending refusals of one pid: past the cap, each is reported at once.
  vemo::connection unnamed = connect();
  for (size_t i = 0; i < Tracker::kMaxPendingPerPid + extra; ++i) request(unnamed, "kP" + std::to_string(i));
  waitForRefusals(Tracker::kMaxPendingPerPid + extra);
  EXPECT_EQ(fLines->count("holds 256 pending refusals"), 1u);
  EXPECT_EQ(reports().size(), extra);
  EXPECT_EQ(reports().front().reports(0).program(), "pid-" + self);
  EXPECT_EQ(reports().front().reports(0).request(), "kP256");

  // Request names of one program, and programs.
  vemo::connection named = connect("many");
  const size_t before = Tracker::kMaxPendingPerPid + extra;
  for (size_t i = 0; i < Tracker::kMaxNamesPerProgram + extra; ++i) request(named, "kN" + std::to_string(i));
  waitForRefusals(before + Tracker::kMaxNamesPerProgram + extra);
  EXPECT_EQ(fLines->count("many reached 256 request names"), 1u);
  for (size_t i = 0; i < Tracker::kMaxPrograms + extra; ++i) {
    name(named, "prog" + std::to_string(i));
    request(named, "kX");
  }
  waitForRefusals(before + Tracker::kMaxNamesPerProgram + 2 * extra + Tracker::kMaxPrograms);
  EXPECT_EQ(fServer->executeSync([&] { return fTracker->programsGathered(); }), Tracker::kMaxPrograms);
  EXPECT_EQ(fLines->count("programs gathered; not gathering new ones"), 1u);
  // Every refusal was sent, gathered or not.
  EXPECT_EQ(reports().size(), extra + Tracker::kMaxNamesPerProgram + extra + Tracker::kMaxPrograms + extra);
}

}  // namespace
