// The data and registration assertions: what each tells the packet-data service, the radio
// module and the named events as clients take and release it, over a recording radio module;
// and a real client killed while it holds "suspend dormancy" and a PDP context.

#include "Source/Assertions/DataAssertions.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/Assertions/ProcessLogServer.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

namespace {

class DataAssertions : public ::testing::Test {
 protected:
  void SetUp() override {
    fLog = wdtest::processLogServer();
    // The named events the assertions fire, recorded among the data service's calls.
    static const bool kRecorded = [] {
      static auto* radio = &wdtest::FakeRadioModule::installed();
      event::hscdAssertionAdded.connect([] { radio->record.add("event hscdAssertionAdded"); });
      event::hscdAssertionAllRemoved.connect([] { radio->record.add("event hscdAssertionAllRemoved"); });
      event::otaActivationAssertionChanged.connect([](bool on) {
        radio->record.add(std::string("event otaActivationAssertionChanged ") + (on ? "true" : "false"));
      });
      return true;
    }();
    (void)kRecorded;
    fLog->addWriter(fLines);
    getRadioModule();  // started: its "start" is not among a case's calls
    fRadio.reset();
  }
  void TearDown() override {
    fRadio.reset();
    fLog->removeWriter(fLines);
  }

  vemo::connection connectionOf(const std::string& client) {
    if (fListener.isNull()) fListener = vemo::connection::createAnonymousListener();
    auto it = fConnections.find(client);
    if (it == fConnections.end()) {
      it = fConnections.emplace(client, vemo::connection::createFromEndpoint(fListener.createEndpoint())).first;
    }
    return it->second;
  }
  // The lines of the log domain since the last clear, without the base's bookkeeping lines.
  std::vector<std::string> hookLines(const std::shared_ptr<WdVemoAssertionBase>& a, const std::string& domain) {
    a->copyHolders();  // everything posted before has run
    fLog->flush()->wait(std::chrono::seconds(10));
    std::vector<std::string> out;
    for (const auto& t : fLines->textsOf(domain)) {
      if (t.rfind("Assertion ", 0) != 0) out.push_back(t);
    }
    return out;
  }

  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  std::shared_ptr<hvu::LogServer> fLog;
  std::shared_ptr<wdtest::LogCapture> fLines = std::make_shared<wdtest::LogCapture>();
  vemo::connection fListener;
  std::map<std::string, vemo::connection> fConnections;
};

// "+A" takes the assertion for client A's connection, "-A" releases one of its entries.
struct Case {
  const char* name;
  const char* domain;
  std::function<std::shared_ptr<WdVemoAssertionBase>()> create;
  std::vector<std::string> steps;
  Calls calls;                      // everything the radio module recorded, creation included
  std::vector<std::string> lines;   // the hooks' lines
};

TEST_F(DataAssertions, EachAssertionTellsItsOwnersAsClientsComeAndGo) {
  const Case cases[] = {
      {"tethering held by two clients", "pkt", [] { return TetheringAssertion::create(); }, {"+A", "+B", "-A", "-B"},
       {"assertionUpdate 16 false", "reactivateAsserted TetheringAssertion::create", "setTetheringAssertion true",
        "setTetheringAssertion true", "setTetheringAssertion false", "assertionUpdate 16 true"},
       {"A is releasing its tethering assertion.", "B is releasing its tethering assertion.",
        "No more tethering assertion. Taking it down."}},
      // The data service always holds the list as it stands after the change.
      {"pdp 1 held by two clients", "pkt", [] { return PDPAssertion::create(1); }, {"+A", "+B", "-B", "-A"},
       {"setAssertionHolders 1 [A]", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "reactivateAsserted PDPAssertion::onAddition_sync",
        "setAssertionHolders 1 [A, B]", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "reactivateAsserted PDPAssertion::onAddition_sync",
        "setAssertionHolders 1 [A]", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "setAssertionHolders 1 []", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "setAssertionHolders 1 []", "assertionUpdate 16 false", "assertionUpdate 1 false"},
       {"B is releasing its assertion on PDP context 1.", "A is releasing its assertion on PDP context 1."}},
      // One client twice: each release names the list without the entry it erases.
      {"pdp 0 held twice by one client beside another", "pkt", [] { return PDPAssertion::create(0); },
       {"+A", "+B", "+A", "-A"},
       {"setAssertionHolders 0 [A]", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "reactivateAsserted PDPAssertion::onAddition_sync",
        "setAssertionHolders 0 [A, B]", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "reactivateAsserted PDPAssertion::onAddition_sync",
        "setAssertionHolders 0 [A, B, A]", "assertionUpdate 16 false", "assertionUpdate 1 false",
        "reactivateAsserted PDPAssertion::onAddition_sync",
        "setAssertionHolders 0 [B, A]", "assertionUpdate 16 false", "assertionUpdate 1 false"},
       {"A is releasing its assertion on PDP context 0."}},
      {"reg held by two clients", "reg", [] { return RegNotificationAssertion::create(); }, {"+A", "+B", "-A", "-B"},
       {"setRegNotificationStatus true", "setRegNotificationStatus true", "setRegNotificationStatus false"},
       {"A is releasing its registration notification assertion.",
        "B is releasing its registration notification assertion."}},
      {"high priority cellular data taken twice", "pkt", [] { return HighPriorityCellularDataAssertion::create(); },
       {"+A", "+B", "-A", "-B"},
       {"setHighPriorityCellularDataAssertion true", "setHighPriorityCellularDataAssertion false"},
       {"A is releasing its high priority cellular data assertion.",
        "B is releasing its high priority cellular data assertion.", "No more high priority cellular data assertions."}},
      {"high speed cellular data taken twice", "pkt", [] { return HighSpeedCellularDataAssertion::create(); },
       {"+A", "+B", "-A", "-B"},
       {"event hscdAssertionAdded", "event hscdAssertionAdded", "event hscdAssertionAllRemoved"},
       {"A is releasing its high speed cellular data assertion.",
        "B is releasing its high speed cellular data assertion.", "No more high speed cellular data assertions."}},
      {"ota activation taken twice", "pkt", [] { return OTAActivationAssertion::create(); }, {"+A", "+B", "-B", "-A"},
       {"event otaActivationAssertionChanged true", "event otaActivationAssertionChanged true",
        "event otaActivationAssertionChanged false", "setConnectionActive 512 inactive OTA Activation assertion released"},
       {"B is releasing its OTA activation assertion.", "A is releasing its OTA activation assertion.",
        "No more OTA Activation assertion. Taking it down"}},
      {"suspend dormancy released by its holder", "pkt", [] { return SuspendDormancyAssertion::create(); }, {"+A", "-A"},
       {"suspendFastDormancy true", "suspendFastDormancy false", "restartFastDormancyTimer"},
       {"A is releasing its suspend dormancy assertion.",
        "No more Fast Dormancy assertions are held, re-starting dormancy timer"}},
      {"popup-suppression only logs", "pkt", [] { return DataActivationPopupAssertion::create(); }, {"+A", "-A"},
       {},
       {"Add DataActivationPopupAssertion assertion for app A", "Remove DataActivationPopupAssertion assertion for app A",
        "No more DataActivationPopupAssertion assertion. Taking it down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fRadio.record.clear();
    fLines->clear();
    std::shared_ptr<WdVemoAssertionBase> a = c.create();
    for (const std::string& step : c.steps) {
      if (step[0] == '+') {
        a->add(connectionOf(step.substr(1)), step.substr(1));
      } else {
        a->remove(connectionOf(step.substr(1)));
      }
    }
    EXPECT_EQ(hookLines(a, c.domain), c.lines);
    EXPECT_EQ(fRadio.record.calls(), c.calls);
  }
}

TEST_F(DataAssertions, WithoutADataServiceTheCallsAreSkippedAndAdditionsAccepted) {
  fRadio.withDataService = false;
  auto tethering = TetheringAssertion::create();
  auto pdp = PDPAssertion::create(1);
  auto priority = HighPriorityCellularDataAssertion::create();
  auto ota = OTAActivationAssertion::create();
  for (const auto& a : std::vector<std::shared_ptr<WdVemoAssertionBase>>{tethering, pdp, priority, ota}) {
    a->add(connectionOf("A"), "A");
    EXPECT_EQ(a->copyHolders(), std::vector<std::string>{"A"}) << a->getName();
    a->remove(connectionOf("A"));
    EXPECT_TRUE(a->copyHolders().empty()) << a->getName();
  }
  // Only the named events of "ota activation" remain.
  EXPECT_EQ(fRadio.record.calls(),
            (Calls{"event otaActivationAssertionChanged true", "event otaActivationAssertionChanged false"}));
  EXPECT_EQ(fLines->count("No more tethering assertion. Taking it down."), 1u);
}

TEST(DataAssertionNames, EachClassAnswersItsName) {
  EXPECT_STREQ(RegNotificationAssertion::getName(), "reg");
  EXPECT_STREQ(TetheringAssertion::getName(), "tethering");
  EXPECT_STREQ(SuspendDormancyAssertion::getName(), "suspend dormancy");
  EXPECT_STREQ(OTAActivationAssertion::getName(), "ota activation");
  EXPECT_STREQ(DataActivationPopupAssertion::getName(), "popup-suppression");
  EXPECT_EQ(PDPAssertion::getName(0), "pdp 0");
  EXPECT_EQ(PDPAssertion::getName(12), "pdp 12");
  EXPECT_STREQ(HighSpeedCellularDataAssertion::getName(), "high speed cellular data");
  EXPECT_STREQ(HighPriorityCellularDataAssertion::getName(), "high priority cellular data");
}

// Plain request of the test client: takes the assertion named by "kName" for its connection.
void handleTestTake(const vemo::dict& request) {
  WdVemoServer::addAssertion(request.getString("kName"), request.remoteConnection(), "child");
}
void installTestHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestTake", &handleTestTake, kPermissionNone);
}
const bool kInstalled = WdVemoServer::registerInstaller(&installTestHandlers);

TEST_F(DataAssertions, AKilledLastHolderReleasesDormancyAndItsPdpContext) {
  wdtest::TempRoot root;
  fs::create_directories(root("/usr/bin"));
  const std::string program = root("/usr/bin/holder-client");
  fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::shared_ptr<WdVemoServer> server = WdVemoServer::create(false);
  WdVemoServer::start();
  ASSERT_TRUE(fLines->waitFor("Hv server handlers installed"));
  WdVemoServer::registerAssertion(SuspendDormancyAssertion::create());
  WdVemoServer::registerAssertion(PDPAssertion::create(1));
  server->executeSync([] {});  // registered

  wdtest::ChildProcess holder({program, "listen", kWdVemoServiceName,
                               R"({"kRequest":"kTestTake","kName":"suspend dormancy"})",
                               R"({"kRequest":"kTestTake","kName":"pdp 1"})", "--timeout", "120"});
  ASSERT_TRUE(fLines->waitFor("Assertion 'child' added=1; total assertion count is now 1", 2));
  EXPECT_EQ(PDPAssertion::copyHolders(1), std::vector<std::string>{"child"});
  EXPECT_TRUE(PDPAssertion::copyHolders(0).empty());  // no such assertion here

  ::kill(holder.pid(), SIGKILL);
  ASSERT_TRUE(fLines->waitFor("No more Fast Dormancy assertions are held, re-starting dormancy timer"));
  ASSERT_TRUE(fLines->waitFor("child is releasing its assertion on PDP context 1."));
  EXPECT_TRUE(PDPAssertion::copyHolders(1).empty());
  // The line comes just before the timer's restart and the context's last removal: wait for them.
  ASSERT_TRUE(fRadio.record.waitFor("restartFastDormancyTimer"));
  ASSERT_TRUE(fRadio.record.waitFor("setAssertionHolders 1 []", 2));
  Calls calls = fRadio.record.calls();
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call); };
  ASSERT_NE(at("suspendFastDormancy false"), calls.end());
  // The PDP context's release runs beside it and may record its calls in between.
  ASSERT_NE(at("restartFastDormancyTimer"), calls.end());
  EXPECT_LT(at("suspendFastDormancy false"), at("restartFastDormancyTimer"));
  EXPECT_EQ(fRadio.record.count("setAssertionHolders 1 [child]"), 1u);
  EXPECT_EQ(fRadio.record.count("setAssertionHolders 1 []"), 2u);  // the release, then the last removal
}

}  // namespace
